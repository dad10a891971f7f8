#include "platform/localline.h"

#include "platform/privatesocket.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>
#include <memory>
#include <unistd.h>

namespace LocalLine {

QString socketPath(const QString& folder, QString* error) {
    return PrivateSocket::path(QStringLiteral("line"), folder, error);
}

QByteArray encode(const Request& request) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    const LocalLine::Content none;
    const LocalLine::Content& content = request.content ? *request.content : none;
    out << qint32(request.kind) << request.arguments << request.workingDirectory
        << request.content.has_value() << content.text.toUtf8() << content.richText.has_value()
        << content.richText.value_or(QByteArray()) << content.image.has_value()
        << content.image.value_or(QByteArray());
    return bytes;
}

namespace {
// Length-prefixed fields are read only when the length fits in what is left: a forged length never
// makes the reader allocate more than the record's own size.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : m_bytes(bytes), m_in(bytes) {
        m_in.setVersion(QDataStream::Qt_6_4);
    }
    template <class T> Reader& operator>>(T& value) {
        if (m_ok)
            m_in >> value;
        return *this;
    }
    Reader& operator>>(QByteArray& value) { return field(value); }
    Reader& operator>>(QString& value) { return field(value); }
    Reader& operator>>(QStringList& list) {
        quint32 count = 0;
        if (!m_ok || !fits(4))
            return *this;
        m_in >> count;
        if (count > left() / 4) // every element takes four bytes at least
            m_ok = false;
        for (quint32 i = 0; m_ok && i < count; ++i) {
            QString text;
            field(text);
            list << text;
        }
        return *this;
    }
    bool whole() const { return m_ok && m_in.status() == QDataStream::Ok && m_in.atEnd(); }

private:
    qint64 left() const { return m_bytes.size() - m_in.device()->pos(); }
    bool fits(qint64 size) {
        m_ok = m_ok && left() >= size;
        return m_ok;
    }
    template <class T> Reader& field(T& value) {
        if (!m_ok || !fits(4))
            return *this;
        const quint32 length = qFromBigEndian<quint32>(m_bytes.constData() + m_in.device()->pos());
        if (length != 0xffffffffu && !fits(4 + qint64(length)))
            return *this;
        m_in >> value;
        return *this;
    }

    const QByteArray& m_bytes;
    QDataStream m_in;
    bool m_ok = true;
};
} // namespace

std::optional<Request> decodeRequest(const QByteArray& bytes) {
    Reader in(bytes);
    qint32 kind = 0;
    bool hasContent = false, hasRich = false, hasImage = false;
    QByteArray text, rich, image;
    Request request;
    in >> kind >> request.arguments >> request.workingDirectory >> hasContent >> text >> hasRich >> rich >>
        hasImage >> image;
    if (!in.whole() || (kind != Request::Open && kind != Request::Command))
        return std::nullopt;
    request.kind = Request::Kind(kind);
    if (hasContent) {
        request.content = Content{QString::fromUtf8(text), std::nullopt, std::nullopt};
        if (hasRich)
            request.content->richText = rich;
        if (hasImage)
            request.content->image = image;
    }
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
    Reader in(bytes);
    Reply reply;
    in >> reply.exitCode >> reply.out >> reply.err;
    if (!in.whole())
        return std::nullopt;
    return reply;
}

Answer send(const QString& folder, const Request& request) {
    Answer answer;
    int fd = -1;
    const QString path = socketPath(folder);
    switch (PrivateSocket::connect(&fd, path, 2000, &answer.error)) {
    case PrivateSocket::Connect::Absent:
        answer.error.clear();
        return answer;
    case PrivateSocket::Connect::Foreign:
        answer.status = Answer::Refused;
        answer.reply.exitCode = 1;
        return answer;
    case PrivateSocket::Connect::Connected:
        break;
    }
    const std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* d) { ::close(*d); });
    const QByteArray payload = encode(request);
    QByteArray frame;
    QDataStream(&frame, QIODevice::WriteOnly) << quint32(payload.size());
    frame += payload;
    const auto fail = [&](const QString& why) {
        answer.status = Answer::Broken;
        answer.reply = Reply{1, {}, {}};
        answer.error = why;
        return answer;
    };
    // A peer that closes early may still have answered (a refusal): the answer is read either way.
    PrivateSocket::writeAll(fd, frame.constData(), frame.size());
    quint32 length = 0;
    char head[4];
    if (!PrivateSocket::readExactly(fd, head, 4))
        return fail(QStringLiteral("the running Ostrel closed the connection without an answer"));
    QDataStream(QByteArray(head, 4)) >> length;
    if (length > MaxReply)
        return fail(QStringLiteral("the running Ostrel sent an answer that cannot be read"));
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    if (!PrivateSocket::readExactly(fd, body.data(), length))
        return fail(QStringLiteral("the running Ostrel closed the connection without an answer"));
    std::optional<Reply> reply = decodeReply(body);
    if (!reply)
        return fail(QStringLiteral("the running Ostrel sent an answer that cannot be read"));
    answer.status = Answer::Answered;
    answer.reply = std::move(*reply);
    return answer;
}

} // namespace LocalLine
