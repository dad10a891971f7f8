// HTTP/1.1 requests read from a byte stream, one after the other (pipelined requests included), and
// replies written for them. Nothing here touches a socket, so every byte a client can send is tested
// and fuzzed on its own.
#pragma once

#include "rpcmapping.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace ostrel::gateway {

struct HttpHeader {
    QByteArray name; // lower case
    QByteArray value;
};

struct HttpRequest {
    QByteArray method;
    QByteArray target;
    int minorVersion = 1; // HTTP/1.<minorVersion>
    QList<HttpHeader> headers;
    QByteArray body;

    // Every value of that header (lower-case name), joined by ", " as HTTP allows; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // Whether the connection stays open after the reply.
    bool keepAlive() const;
    bool expectsContinue() const;
};

class RequestParser {
public:
    static constexpr qsizetype maxHead = 64 * 1024;

    explicit RequestParser(qint64 maxBody) : m_maxBody(maxBody) {}

    enum class Status {
        NeedMore, // everything given was used; more bytes are needed
        Complete, // one request is whole: take it with takeRequest()
        Failed,   // the stream is no HTTP request: error() says what to answer, then close
    };
    // Consumes bytes from the front of `buffer`, at most up to the end of one request.
    Status feed(QByteArray& buffer);
    HttpRequest takeRequest();

    // True once the current request's head was read, until the request is taken.
    bool headComplete() const { return m_state == State::Body || m_state == State::Chunks; }
    // Some bytes of a request were read and the request is not whole yet.
    bool inProgress() const { return m_state != State::Idle; }
    const HttpRequest& current() const { return m_request; }

    struct Error {
        int status = 400;
        QString message;
        // Bytes of the refused body still on their way, read and dropped before closing, so that a
        // client still sending gets to read the answer.
        qint64 discard = 0;
    };
    const Error& error() const { return m_error; }

private:
    enum class State { Idle, Head, Body, Chunks, Done, Failed };
    enum class ChunkState { Size, Data, DataEnd, Trailers };

    Status fail(int status, const QString& message, qint64 discard = 0);
    Status parseHead(const QByteArray& head);
    Status feedChunks(QByteArray& buffer);
    // Moves what the buffer holds of the body bytes still expected into the request; true once
    // they have all come.
    bool takeBody(QByteArray& buffer);

    qint64 m_maxBody;
    State m_state = State::Idle;
    HttpRequest m_request;
    qsizetype m_headScanned = 0;
    qint64 m_bodyLeft = 0;
    ChunkState m_chunkState = ChunkState::Size;
    Error m_error;
};

// The bytes of one reply. A reply to HEAD carries the headers a GET would, without the body.
QByteArray serializeReply(const HttpReply& reply, bool headRequest, bool close);

} // namespace ostrel::gateway
