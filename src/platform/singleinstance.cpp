#include "platform/singleinstance.h"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>
#include <qcoro/qcorolocalsocket.h>

Q_LOGGING_CATEGORY(lcInstance, "ostrel.platform.instance")

SingleInstance::SingleInstance(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen(QString* error) {
    if (m_server->listen(LocalLine::socketName()))
        return true;
    if (error)
        *error = m_server->errorString();
    return false;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        serve(socket);
    }
}

namespace {
// Reads exactly `size` bytes; false when the client went away first.
QCoro::Task<bool> readExactly(QPointer<QLocalSocket> socket, qint64 size, QByteArray& into) {
    into.clear();
    while (socket && into.size() < size) {
        if (socket->bytesAvailable() == 0) {
            if (socket->state() != QLocalSocket::ConnectedState)
                co_return false;
            // A client that sends nothing for this long has gone astray.
            if (!co_await qCoro(socket.data()).waitForReadyRead(30000))
                co_return false;
            if (!socket || (socket->bytesAvailable() == 0 && socket->state() != QLocalSocket::ConnectedState))
                co_return false;
        }
        into += socket->read(size - into.size());
    }
    co_return socket&& into.size() == size;
}
} // namespace

QCoro::Task<void> SingleInstance::serve(QLocalSocket* rawSocket) {
    QPointer<QLocalSocket> socket(rawSocket);
    // Deleted when this exchange ends, however it ends.
    const auto release = qScopeGuard([socket] {
        if (socket) {
            socket->disconnectFromServer();
            socket->deleteLater();
        }
    });
    QByteArray head;
    if (!co_await readExactly(socket, 4, head))
        co_return;
    quint32 length = 0;
    QDataStream(head) >> length;
    QByteArray body;
    std::optional<LocalLine::Request> request;
    if (length <= LocalLine::MaxRecord && co_await readExactly(socket, length, body))
        request = LocalLine::decodeRequest(body);
    if (!socket)
        co_return;
    LocalLine::Reply reply;
    if (!request) {
        qCWarning(lcInstance) << "refused an unreadable request on the local line";
        reply = {2, {}, QByteArrayLiteral("ostrel: the running Ostrel could not read the request\n")};
    } else {
        reply = co_await m_handler(std::move(*request));
    }
    if (!socket)
        co_return; // the client gave up waiting
    const QByteArray payload = LocalLine::encode(reply);
    QByteArray frame;
    QDataStream(&frame, QIODevice::WriteOnly) << quint32(payload.size());
    socket->write(frame + payload);
    socket->flush();
}
