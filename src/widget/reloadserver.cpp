/*
 * Reads newline-ended requests from local connections and answers them through one single-shot
 * timer, whose timeout is the reload signal. Control passes from the server's newConnection to
 * accept(), then to readFrom() whenever bytes arrive.
 */
#include "widget/reloadserver.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcReload, "ostrel.widget.reload")

namespace {
// A request is one short line; anything longer is not ours and is dropped with its connection.
constexpr qint64 maxLine = 64;
} // namespace

ReloadServer::ReloadServer(QObject* parent) : QObject(parent), m_server(new QLocalServer(this)) {
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(coalesceMs);
    connect(&m_coalesce, &QTimer::timeout, this, &ReloadServer::reloadRequested);
    connect(m_server, &QLocalServer::newConnection, this, &ReloadServer::accept);
}

bool ReloadServer::listen(const QString& name) {
    // Socket options take effect only when set before listening starts.
    m_server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (!m_server->listen(name)) {
        m_error = m_server->errorString();
        return false;
    }
    m_error.clear();
    return true;
}

void ReloadServer::accept() {
    // One newConnection signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may have arrived with the connection, before readyRead could be connected.
        readFrom(socket);
    }
}

void ReloadServer::readFrom(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        // The extra byte leaves room for the newline: a line of 64 bytes comes back whole, a
        // longer one without its end.
        const QByteArray raw = socket->readLine(maxLine + 1);
        if (!raw.endsWith('\n')) {
            qCWarning(lcReload) << "dropped a connection sending an overlong request";
            socket->abort();
            return;
        }
        const QByteArray line = raw.trimmed();
        if (line == "reload") {
            // A running timer is not restarted: requests at 0, 20 and 45 ms give one signal at
            // about 50 ms, and a steady stream cannot postpone it.
            if (!m_coalesce.isActive())
                m_coalesce.start();
        } else {
            qCWarning(lcReload) << "ignored a request that is not a reload:" << line.left(maxLine);
        }
    }
    // An unfinished line may wait for its rest only up to the limit.
    if (socket->bytesAvailable() > maxLine) {
        qCWarning(lcReload) << "dropped a connection sending an overlong request";
        socket->abort();
    }
}
