/*
 * Turns short text lines from local connections into a rate-limited signal, all on the event loop
 * of the server's thread. The listening notifier calls accept(), which gives each admitted
 * connection its own Client, read notifier and deadline. readFrom() gathers the bytes in that
 * Client, cuts them into lines, and either emits at once or marks m_pending while m_coalesce runs.
 * A connection ends in drop(), and the deferred deletion then closes its descriptor and lowers
 * m_open.
 */
#include "widget/reloadserver.h"

#include "platform/privatesocket.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

Q_LOGGING_CATEGORY(lcReload, "ostrel.widget.reload")

namespace {
// A request is one short line; anything longer is not ours and is dropped with its connection.
constexpr qint64 maxLine = 64;
} // namespace

// Owns the descriptor: deleting the object closes it, and the connection's timer and notifier,
// being children, go too.
struct ReloadServer::Client : QObject {
    int fd = -1;
    QByteArray pending;
    ~Client() override { ::close(fd); }
};

ReloadServer::ReloadServer(QObject* parent) : QObject(parent) {
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(coalesceMs);
    // With requests at 0, 10 and 30 ms, the first reloads at 0 and this reloads once at 50,
    // opening a window to 100. If nothing comes in that one, the timer stays stopped and the next
    // request is answered at once.
    connect(&m_coalesce, &QTimer::timeout, this, [this] {
        if (!std::exchange(m_pending, false))
            return;
        // What arrived during the window: one reload for all of it, and a new window after it.
        m_coalesce.start();
        Q_EMIT reloadRequested();
    });
}

ReloadServer::~ReloadServer() {
    // The clients (children) close their descriptors as they go.
    if (m_listening >= 0)
        ::close(m_listening);
}

ReloadServer::Listen ReloadServer::listen(const QString& path) {
    m_error.clear();
    int fd = -1;
    switch (PrivateSocket::listen(&fd, path, &m_error)) {
    case PrivateSocket::Listen::Listening:
        break;
    case PrivateSocket::Listen::Taken:
        return Listen::Taken;
    case PrivateSocket::Listen::Foreign:
    case PrivateSocket::Listen::Failed:
        return Listen::Unavailable;
    }
    // A former socket is given up only here, once the new one listens; a failed call leaves it
    // working.
    if (m_listening >= 0)
        ::close(m_listening);
    delete m_notifier;
    m_listening = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ReloadServer::accept);
    return Listen::Listening;
}

void ReloadServer::accept() {
    // Takes every waiting connection and ends on an error, normally EAGAIN. The listening
    // descriptor must therefore be non-blocking, as SOCK_NONBLOCK below covers only the accepted
    // one.
    for (;;) {
        const int fd = ::accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                qCWarning(lcReload) << "cannot accept a connection:" << std::strerror(errno);
            return;
        }
        // The Client takes the descriptor before any check, so that deleting it is enough to
        // refuse the connection.
        auto* client = new Client;
        client->fd = fd;
        if (!PrivateSocket::admit(fd, "the widget's reload line")) {
            delete client;
            continue;
        }
        if (m_open >= maxOpen) {
            qCWarning(lcReload) << "refused a connection: too many are open";
            delete client;
            continue;
        }
        client->setParent(this);
        ++m_open;
        connect(client, &QObject::destroyed, this, [this] { --m_open; });
        // A request is one short line: a connection that has not sent it soon is not ours to keep.
        auto* deadline = new QTimer(client);
        deadline->setSingleShot(true);
        // Counted from the accept and not restarted by traffic, so a connection that sends
        // requests ends then too.
        connect(deadline, &QTimer::timeout, this, [this, client] { drop(client); });
        deadline->start(deadlineMs);
        auto* readable = new QSocketNotifier(fd, QSocketNotifier::Read, client);
        connect(readable, &QSocketNotifier::activated, this, [this, client] { readFrom(client); });
        // Bytes may have arrived with the connection.
        readFrom(client);
    }
}

void ReloadServer::drop(Client* client) {
    // Later, not now: the call may come from one of the client's own notifiers.
    for (QSocketNotifier* n : client->findChildren<QSocketNotifier*>())
        n->setEnabled(false);
    client->deleteLater();
}

void ReloadServer::readFrom(Client* client) {
    char chunk[256];
    bool closed = false;
    for (;;) {
        const ssize_t n = ::recv(client->fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            client->pending.append(chunk, qsizetype(n));
            // Bounds the memory: at most 256 bytes kept plus a chunk of 256.
            if (client->pending.size() > 4 * maxLine)
                break; // judged below: overlong
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Lines received before the close are still handled below, so a peer may send its request
        // and hang up at once.
        closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    for (qsizetype end; (end = client->pending.indexOf('\n')) >= 0;) {
        if (end > maxLine) {
            qCWarning(lcReload) << "dropped a connection sending an overlong request";
            drop(client);
            return;
        }
        const QByteArray line = client->pending.left(end).trimmed();
        client->pending.remove(0, end + 1);
        if (line == "reload") {
            if (m_coalesce.isActive()) {
                m_pending = true;
            } else {
                // Started before the signal, so the window is already open while the receivers
                // run.
                m_coalesce.start();
                Q_EMIT reloadRequested();
            }
        } else {
            qCWarning(lcReload) << "ignored a request that is not a reload:" << line.left(maxLine);
        }
    }
    // The rest has no newline yet. Up to 64 bytes may wait for one; a final "reload" without it is
    // discarded at the close.
    if (client->pending.size() > maxLine) {
        qCWarning(lcReload) << "dropped a connection sending an overlong request";
        drop(client);
    } else if (closed) {
        drop(client);
    }
}
