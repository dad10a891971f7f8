#include "widget/reloadserver.h"

#include "platform/privatesocket.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <utility>

Q_LOGGING_CATEGORY(lcReload, "ostrel.widget.reload")

namespace {
// A request is one short line; anything longer is not ours and is dropped with its connection.
constexpr qint64 maxLine = 64;
} // namespace

ReloadServer::ReloadServer(QObject* parent) : QObject(parent), m_server(new QLocalServer(this)) {
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(coalesceMs);
    connect(&m_coalesce, &QTimer::timeout, this, [this] {
        if (!std::exchange(m_pending, false))
            return;
        // What arrived during the window: one reload for all of it, and a new window after it.
        m_coalesce.start();
        Q_EMIT reloadRequested();
    });
    connect(m_server, &QLocalServer::newConnection, this, &ReloadServer::accept);
}

ReloadServer::Listen ReloadServer::listen(const QString& path) {
    m_error.clear();
    switch (PrivateSocket::listen(*m_server, path, &m_error)) {
    case PrivateSocket::Listen::Listening:
        return Listen::Listening;
    case PrivateSocket::Listen::Taken:
        return Listen::Taken;
    case PrivateSocket::Listen::Foreign:
    case PrivateSocket::Listen::Failed:
        break;
    }
    return Listen::Unavailable;
}

void ReloadServer::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!PrivateSocket::admit(*socket, "the widget's reload line"))
            continue;
        if (m_open >= maxOpen) {
            qCWarning(lcReload) << "refused a connection: too many are open";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        // A request is one short line: a connection that has not sent it soon is not ours to keep.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, &QLocalSocket::abort);
        deadline->start(deadlineMs);
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may have arrived with the connection, before readyRead could be connected.
        readFrom(socket);
    }
}

void ReloadServer::readFrom(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        const QByteArray raw = socket->readLine(maxLine + 1);
        if (!raw.endsWith('\n')) {
            qCWarning(lcReload) << "dropped a connection sending an overlong request";
            socket->abort();
            return;
        }
        const QByteArray line = raw.trimmed();
        if (line == "reload") {
            if (m_coalesce.isActive()) {
                m_pending = true;
            } else {
                m_coalesce.start();
                Q_EMIT reloadRequested();
            }
        } else {
            qCWarning(lcReload) << "ignored a request that is not a reload:" << line.left(maxLine);
        }
    }
    if (socket->bytesAvailable() > maxLine) {
        qCWarning(lcReload) << "dropped a connection sending an overlong request";
        socket->abort();
    }
}
