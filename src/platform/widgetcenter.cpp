/*
 * Sends the line "reload" to the widget's local socket, with at most one asynchronous request in
 * flight. reloadAllTimelines() opens a short window, its end calls send(), and finished() clears
 * the socket and sends once more if asked meanwhile. flush() replaces this with a blocking send
 * for a process that will not return to its event loop.
 */
#include "platform/widgetcenter.h"

#include "platform/log.h"
#include "platform/privatesocket.h"

#include <QLocalSocket>
#include <unistd.h>

namespace {
const QByteArray reloadLine = "reload\n";

// The widget on the other side is this user's: another user's server is told nothing.
bool ours(QLocalSocket& socket, const QString& path) {
    const std::optional<uid_t> uid = PrivateSocket::peerUid(socket.socketDescriptor());
    // An owner that cannot be determined counts as foreign.
    if (uid && *uid == ::geteuid())
        return true;
    qCWarning(lcPlatform).noquote() << "widget reload request not sent:"
                                    << PrivateSocket::foreignServer(path, uid);
    socket.abort();
    return false;
}
} // namespace

LocalWidgetCenter::LocalWidgetCenter(const QString& folder, QObject* parent)
    : WidgetCenter(parent), m_serverPath(serverPath(folder)) {
    m_window.setSingleShot(true);
    m_window.setInterval(coalesceWindow);
    connect(&m_window, &QTimer::timeout, this, &LocalWidgetCenter::send);
    m_giveUp.setSingleShot(true);
    m_giveUp.setInterval(giveUpAfter);
    connect(&m_giveUp, &QTimer::timeout, this, [this] {
        if (m_socket)
            m_socket->abort(); // ends in finished() through disconnected or errorOccurred
    });
}

LocalWidgetCenter::~LocalWidgetCenter() = default;

void LocalWidgetCenter::reloadAllTimelines() {
    // A running window is not restarted: calls at 0, 20 and 40 ms give one send at about 50 ms,
    // and a steady stream cannot put it off forever.
    if (!m_window.isActive())
        m_window.start();
}

void LocalWidgetCenter::send() {
    if (m_socket) {
        m_again = true;
        return;
    }
    if (m_serverPath.isEmpty())
        return;
    m_socket = new QLocalSocket(this);
    QLocalSocket* socket = m_socket;
    connect(socket, &QLocalSocket::connected, this, [this, socket] {
        if (!ours(*socket, m_serverPath))
            return; // the abort ends in finished()
        socket->write(reloadLine);
        socket->disconnectFromServer(); // after the bytes are written
    });
    connect(socket, &QLocalSocket::disconnected, this, &LocalWidgetCenter::finished);
    connect(socket, &QLocalSocket::errorOccurred, this, [this, socket](QLocalSocket::LocalSocketError error) {
        // No widget running is the ordinary case; anything else is worth a line.
        if (error != QLocalSocket::ServerNotFoundError && error != QLocalSocket::ConnectionRefusedError &&
            error != QLocalSocket::PeerClosedError)
            qCInfo(lcPlatform) << "widget reload request failed:" << socket->errorString();
        finished();
    });
    // Started before connecting, because a refusal can be reported inside connectToServer() and
    // finished() must then find the timer to stop.
    m_giveUp.start();
    socket->connectToServer(m_serverPath, QIODevice::WriteOnly);
}

void LocalWidgetCenter::finished() {
    // One failure can raise both errorOccurred and disconnected; a second call finds no socket and
    // returns.
    if (!m_socket)
        return;
    m_giveUp.stop();
    m_socket->disconnect(this);
    // Deferred, as this can run inside one of the socket's own signals.
    m_socket->deleteLater();
    m_socket = nullptr;
    if (m_again) {
        m_again = false;
        send();
    }
}

void LocalWidgetCenter::flush(std::chrono::milliseconds limit) {
    // Taken before the state is cleared. m_again must be false before finished() runs, or that
    // would start a new asynchronous send; the aborted request is sent again below.
    const bool waiting = m_window.isActive() || m_again || m_socket;
    m_window.stop();
    m_again = false;
    if (m_socket) {
        m_socket->abort();
        finished();
    }
    if (!waiting || m_serverPath.isEmpty())
        return;
    QLocalSocket socket;
    socket.connectToServer(m_serverPath, QIODevice::WriteOnly);
    if (!socket.waitForConnected(int(limit.count())) || !ours(socket, m_serverPath))
        return;
    socket.write(reloadLine);
    socket.waitForBytesWritten(int(limit.count()));
    socket.disconnectFromServer();
}

#include "moc_widgetcenter.cpp" // in this object: a program takes only the classes it uses
