/*
 * Takes one framed request per connection from a local socket, hands it to the handler and writes
 * back one framed reply. accept() admits a connection, counts it in m_pending and gathers bytes
 * until the frame is whole; serve() then decodes, awaits the handler and answers. A frame, either
 * way, is a four-byte length followed by that many bytes. A connection leaves the count once: when
 * its request is whole, refused, late or cut off.
 */
#include "platform/singleinstance.h"

#include "platform/privatesocket.h"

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
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen(const QString& folder, QString* error) {
    QString why;
    const QString path = LocalLine::socketPath(folder, &why);
    if (!path.isEmpty() && PrivateSocket::listen(*m_server, path, &why) == PrivateSocket::Listen::Listening)
        return true;
    if (error)
        *error = why;
    return false;
}

void SingleInstance::drop(QLocalSocket* socket, const char* why) {
    qCWarning(lcInstance) << why;
    // For a counted connection release() must come first: this cuts the release tied to
    // `disconnected`, so the signal abort() raises no longer reaches it.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!PrivateSocket::admit(*socket, "the local line"))
            continue;
        // Checked before counting: with eight still arriving, the ninth is dropped.
        if (m_pending >= maxPending) {
            drop(socket, "refused a connection on the local line: too many requests are still arriving");
            continue;
        }
        ++m_pending;
        // Counted until its request is whole or the connection goes, whichever comes first.
        auto counted = std::make_shared<bool>(true);
        // Shared by the deadline, the read and the disconnect; the flag lets only the first of
        // them lower m_pending.
        const auto release = [this, counted] {
            if (*counted) {
                *counted = false;
                --m_pending;
            }
        };
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, socket, release] {
            release();
            drop(socket, "dropped a request on the local line that did not arrive in time");
        });
        deadline->start(requestDeadline);
        // The request is gathered with plain signals; the handler starts only once it is whole, from
        // the event loop, so that a command finishing at once never ends inside the socket's signal.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::disconnected, this, release);
        // The socket is its own receiver here, so disconnect(this) leaves this connection standing
        // and the socket is still deleted after serve() answers.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto read = [this, socket, buffer, deadline, release] {
            *buffer += socket->read(4 + LocalLine::MaxRequest - buffer->size());
            if (buffer->size() < 4)
                return;
            quint32 length = 0;
            QDataStream(buffer->left(4)) >> length;
            // The read above stops at the largest frame allowed, so the announced length, not the
            // byte count, shows an oversized request.
            if (length > LocalLine::MaxRequest) {
                release();
                drop(socket, "refused an oversized request on the local line");
                return;
            }
            // Reads may split a frame anywhere: length 5 arrives as 00 00 00 05, and nothing is
            // served until 9 bytes are gathered.
            if (buffer->size() < 4 + qsizetype(length))
                return;
            release();
            deadline->stop();
            socket->disconnect(this); // one request per connection
            const QByteArray body = buffer->mid(4, length);
            QTimer::singleShot(
                0, this, [this, socket = QPointer<QLocalSocket>(socket), body] { serve(socket, body); });
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        // Bytes that came before the connection to readyRead raise no signal for it.
        if (socket->bytesAvailable() > 0)
            read();
    }
}

QCoro::Task<void> SingleInstance::serve(QPointer<QLocalSocket> socket, QByteArray body) {
    std::optional<LocalLine::Request> request = LocalLine::decodeRequest(body);
    // The raw bytes are not held here while the handler runs.
    body.clear();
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
    socket->disconnectFromServer(); // after the pending bytes are written
}

#include "moc_singleinstance.cpp" // in this object: a program takes only the classes it uses
