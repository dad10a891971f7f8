/*
 * Answers framed requests on a local socket: a client sends a 4-byte length and that many bytes,
 * and gets a reply framed the same way. accept() gathers the bytes of each connection, and once a
 * request is whole it queues serve(), which decodes it, awaits the handler and writes the answer.
 * No connection arrives until listen() has succeeded.
 */
#include "platform/singleinstance.h"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <memory>

Q_LOGGING_CATEGORY(lcInstance, "ostrel.platform.instance")

SingleInstance::SingleInstance(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_server(new QLocalServer(this)) {
    // Must be set before listen(). An abstract name has no file behind it, so a crashed instance
    // leaves nothing that would block the next one.
    m_server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen(const QString& folder, QString* error) {
    if (m_server->listen(LocalLine::socketName(folder)))
        return true;
    if (error)
        *error = m_server->errorString();
    return false;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // The request is gathered with plain signals; the handler starts only once it is whole, from
        // the event loop, so that a command finishing at once never ends inside the socket's signal.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            // readyRead can bring any part of the frame, so both size checks just wait for more: a
            // 10-byte body is served once 14 bytes are there.
            if (buffer->size() < 4)
                return;
            quint32 length = 0;
            QDataStream(buffer->left(4)) >> length;
            // Judged on the announced length alone, before the body is waited for, so the buffer
            // never grows toward a huge one.
            if (length > LocalLine::MaxRecord) {
                qCWarning(lcInstance) << "refused an oversized request on the local line";
                socket->disconnect(this);
                socket->disconnectFromServer();
                return;
            }
            if (buffer->size() < 4 + qsizetype(length))
                return;
            socket->disconnect(this); // one request per connection
            const QByteArray body = buffer->mid(4, length);
            QTimer::singleShot(
                0, this, [this, socket = QPointer<QLocalSocket>(socket), body] { serve(socket, body); });
        });
    }
}

QCoro::Task<void> SingleInstance::serve(QPointer<QLocalSocket> socket, QByteArray body) {
    std::optional<LocalLine::Request> request = LocalLine::decodeRequest(body);
    LocalLine::Reply reply;
    // An undecodable request still gets a reply, so the client is not left waiting.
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
    socket->disconnectFromServer(); // after the pending bytes are written
}
