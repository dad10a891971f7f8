/*
 * Defines the record format of the line and its client side. send() encodes a Request, writes it
 * behind a length prefix and blocks until one record of the same shape comes back as a Reply. Each
 * encode() and its decoder must agree on field order and stream version, since the stream carries
 * no field names.
 */
#include "platform/localline.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QLocalSocket>
#include <unistd.h>

namespace LocalLine {

QString socketName(const QString& folder) {
    // 16 hex digits keep the name short and free of slashes however long the path is. The text is
    // hashed as given, so "/a" and "/a/" are two different lines.
    const QByteArray digest =
        QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("ostrel-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest));
}

QByteArray encode(const Request& request) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Pinned, so that programs running on different Qt releases read the same layout.
    out.setVersion(QDataStream::Qt_6_4);
    // The flag travels beside the bytes so that empty input stays distinct from no input. The byte
    // array is written in both cases, which keeps the number of fields fixed.
    out << qint32(request.kind) << request.arguments << request.workingDirectory << request.input.has_value()
        << request.input.value_or(QByteArray());
    return bytes;
}

std::optional<Request> decodeRequest(const QByteArray& bytes) {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_4);
    qint32 kind = 0;
    bool hasInput = false;
    QByteArray input;
    Request request;
    in >> kind >> request.arguments >> request.workingDirectory >> hasInput >> input;
    // A record that ends too early sets the stream status. The kind is checked as a plain number
    // before it is cast to the enum.
    if (in.status() != QDataStream::Ok || (kind != Request::Open && kind != Request::Command))
        return std::nullopt;
    request.kind = Request::Kind(kind);
    if (hasInput)
        request.input = input;
    return request;
}

QByteArray encode(const Reply& reply) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << reply.exitCode << reply.out << reply.err;
    return bytes;
}

std::optional<Reply> decodeReply(const QByteArray& bytes) {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_4);
    Reply reply;
    in >> reply.exitCode >> reply.out >> reply.err;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    return reply;
}

namespace {
bool readExactly(QLocalSocket& socket, char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        // The answer may arrive together with the close: read what came before giving up.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(-1) && socket.bytesAvailable() == 0)
            return false;
        const qint64 n = socket.read(data + done, size - done);
        if (n < 0)
            return false;
        // A read may return fewer bytes than asked for: a 4-byte head can come as 3 and then 1.
        done += n;
    }
    return true;
}
} // namespace

std::optional<Reply> send(const QString& folder, const Request& request, QString* error) {
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(socketName(folder));
    if (!socket.waitForConnected(2000))
        return std::nullopt;
    // From here on an instance is known to be there, so no later failure returns nullopt, which
    // means that none is running.
    const QByteArray payload = encode(request);
    QByteArray frame;
    // Four bytes, big-endian: a payload of 300 bytes is preceded by 00 00 01 2C.
    QDataStream(&frame, QIODevice::WriteOnly) << quint32(payload.size());
    frame += payload;
    socket.write(frame);
    // No time limit, as the input can be large. If the peer goes away the loop ends, and the read
    // below reports the failure.
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(-1))
            break;
    const auto fail = [&](const QString& why) -> std::optional<Reply> {
        if (error)
            *error = why;
        // Exit code 1 with empty output; the reason travels only through `error`.
        return Reply{1, {}, {}};
    };
    quint32 length = 0;
    char head[4];
    // Waits without a limit, since the command may run for long before it answers.
    if (!readExactly(socket, head, 4))
        return fail(QStringLiteral("the running Ostrel closed the connection without an answer"));
    QDataStream(QByteArray(head, 4)) >> length;
    // Checked before the allocation: a garbage prefix could otherwise ask for almost 4 GiB.
    if (length > MaxRecord)
        return fail(QStringLiteral("the running Ostrel sent an answer that cannot be read"));
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    if (!readExactly(socket, body.data(), length))
        return fail(QStringLiteral("the running Ostrel closed the connection without an answer"));
    std::optional<Reply> reply = decodeReply(body);
    if (!reply)
        return fail(QStringLiteral("the running Ostrel sent an answer that cannot be read"));
    return reply;
}

} // namespace LocalLine
