/*
 * Sends the line "reload" to the widget host's local socket without blocking the caller.
 * reloadAllTimelines() starts a short timer, send() opens a socket when it fires, and finished()
 * clears up however the attempt ends. One such request is in flight at a time; m_again remembers
 * that another is due. flush() replaces this with a blocking send that needs no event loop.
 */
#include "platform/widgetcenter.h"

#include "platform/log.h"

#include <QCryptographicHash>
#include <QLocalSocket>
#include <unistd.h>

namespace {
const QByteArray reloadLine = "reload\n";

QLocalSocket* newSocket(QObject* parent) {
    auto* socket = new QLocalSocket(parent);
    socket->setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    return socket;
}
} // namespace

QString WidgetCenter::serverName(const QString& folder) {
    // The folder is hashed as spelled, so "/a" and "/a/" give different names; 16 hex digits keep
    // the name short for any path.
    const QByteArray folderHash =
        QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("ostrel-widget-%1-%2").arg(::getuid()).arg(QString::fromLatin1(folderHash));
}

LocalWidgetCenter::LocalWidgetCenter(const QString& folder, QObject* parent)
    : WidgetCenter(parent), m_serverName(serverName(folder)) {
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
    // A running window is not restarted, so a steady stream of calls cannot put the request off:
    // it goes out 50 ms after the first.
    if (!m_window.isActive())
        m_window.start();
}

void LocalWidgetCenter::send() {
    if (m_socket) {
        // A flag is enough, not a count: the line carries no details, so one more request covers
        // all that were asked meanwhile.
        m_again = true;
        return;
    }
    m_socket = newSocket(this);
    QLocalSocket* socket = m_socket;
    connect(socket, &QLocalSocket::connected, this, [socket] {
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
    // Started before connecting, because connectToServer() may report an error at once, and
    // finished() must then find the timer running to stop it.
    m_giveUp.start();
    socket->connectToServer(m_serverName, QIODevice::WriteOnly);
}

// One failure can raise both errorOccurred and disconnected; the null check makes the second call
// do nothing.
void LocalWidgetCenter::finished() {
    if (!m_socket)
        return;
    m_giveUp.stop();
    m_socket->disconnect(this);
    // This runs inside the socket's own signal, so the socket must not be deleted on the spot.
    m_socket->deleteLater();
    m_socket = nullptr;
    if (m_again) {
        m_again = false;
        send();
    }
}

void LocalWidgetCenter::flush(std::chrono::milliseconds limit) {
    const bool waiting = m_window.isActive() || m_again || m_socket;
    m_window.stop();
    // Cleared before abort(), whose signals can run finished(): a set flag would start a new
    // asynchronous request there.
    m_again = false;
    if (m_socket) {
        m_socket->abort();
        finished();
    }
    if (!waiting)
        return;
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(m_serverName, QIODevice::WriteOnly);
    if (!socket.waitForConnected(int(limit.count())))
        return;
    socket.write(reloadLine);
    socket.waitForBytesWritten(int(limit.count()));
    socket.disconnectFromServer();
}
