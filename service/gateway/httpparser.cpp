/*
 * Turns the bytes a client sends into HttpRequest values and an HttpReply back into bytes. feed()
 * is a state machine: it waits for a whole head, checks it in parseHead(), then gathers the body
 * by its length or chunk by chunk, removing what it used from the caller's buffer. Bytes behind a
 * finished request stay there, so the caller must collect it with takeRequest() before feed() will
 * go on to the next one. A refusal sticks: fail() records what to answer, and further calls to
 * feed() return Failed without reading on.
 */
#include "httpparser.h"

namespace ostrel::gateway {

namespace {

// Compared by range, since std::isalnum depends on the locale and is undefined for negative char
// values.
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(const QByteArray& s) {
    return !s.isEmpty() && std::all_of(s.cbegin(), s.cend(), isTokenChar);
}

// Field values: visible characters, spaces and tabs, and bytes of UTF-8 text; no other control.
bool isFieldValue(const QByteArray& s) {
    return std::none_of(s.cbegin(), s.cend(), [](char c) {
        // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed,
        // count as below 0x20 and be refused.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// Stricter than a field value: space and tab are refused too, while bytes from 0x80 up pass.
bool isTarget(const QByteArray& s) {
    return !s.isEmpty() && std::none_of(s.cbegin(), s.cend(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

// Strips only spaces and tabs. QByteArray::trimmed() would also drop a stray CR, which
// isFieldValue() has to see: a line ending in CR CR LF keeps one CR and is refused.
QByteArray trimmedOws(const QByteArray& s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.mid(b, e - b);
}

// A non-negative decimal number of at most 18 digits (so it fits), or -1.
qint64 decimal(const QByteArray& s) {
    // Eighteen nines stay below the qint64 limit of about 9.2e18, so the sum below cannot
    // overflow. Checking digit by digit also refuses signs and inner blanks.
    if (s.isEmpty() || s.size() > 18)
        return -1;
    qint64 n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Where the head ends (just past its blank line), or -1. Lines may end in CRLF or a bare LF.
qsizetype headEnd(const QByteArray& b, qsizetype from) {
    // Each LF is tested for a blank line right behind it. In "A\r\n\r\n" the LF at 2 is followed
    // by CR and LF, so the result is 5, the index of the first byte after the head.
    for (qsizetype i = b.indexOf('\n', from); i >= 0; i = b.indexOf('\n', i + 1)) {
        if (i + 1 < b.size() && b[i + 1] == '\n')
            return i + 2;
        if (i + 2 < b.size() && b[i + 1] == '\r' && b[i + 2] == '\n')
            return i + 3;
    }
    return -1;
}

QList<QByteArray> headLines(const QByteArray& head) {
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& l : lines) {
        if (l.endsWith('\r'))
            l.chop(1);
    }
    // The blank line and the empty piece that split() yields after the last LF go away here,
    // leaving the request line and the fields.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

QByteArray HttpRequest::header(const QByteArray& name) const {
    QByteArray out;
    for (const HttpHeader& h : headers) {
        if (h.name != name)
            continue;
        // Tests the text so far, not the count of fields, so an empty first value adds no
        // separator: "" and "a" give "a".
        if (!out.isEmpty())
            out += ", ";
        out += h.value;
    }
    return out;
}

bool HttpRequest::hasHeader(const QByteArray& name) const {
    return std::any_of(headers.cbegin(), headers.cend(), [&](const HttpHeader& h) { return h.name == name; });
}

bool HttpRequest::keepAlive() const {
    // Connection is a comma-separated list, so "Keep-Alive, Upgrade" has to match "keep-alive" as
    // one whole, trimmed option.
    const QList<QByteArray> options = header("connection").toLower().split(',');
    const auto has = [&](const char* o) {
        return std::any_of(options.cbegin(), options.cend(),
                           [&](const QByteArray& x) { return trimmedOws(x) == o; });
    };
    return minorVersion >= 1 ? !has("close") : has("keep-alive");
}

bool HttpRequest::expectsContinue() const {
    // HTTP/1.0 has no interim 100 reply, so an Expect header from such a client counts for
    // nothing.
    return minorVersion >= 1 && header("expect").toLower() == "100-continue";
}

// Returns Failed so that a check can record the error and leave in one statement.
RequestParser::Status RequestParser::fail(int status, const QString& message, qint64 discard) {
    m_state = State::Failed;
    m_error = {status, message, discard};
    return Status::Failed;
}

RequestParser::Status RequestParser::feed(QByteArray& buffer) {
    switch (m_state) {
    case State::Failed:
        return Status::Failed;
    case State::Done:
        return Status::Complete;
    case State::Idle: {
        // Empty lines before a request line are ignored.
        qsizetype skip = 0;
        while (skip < buffer.size() && (buffer[skip] == '\r' || buffer[skip] == '\n'))
            ++skip;
        // If only line ends had come, the buffer is now empty and the state stays Idle, so
        // inProgress() does not report a request that has not begun.
        buffer.remove(0, skip);
        if (buffer.isEmpty())
            return Status::NeedMore;
        m_state = State::Head;
        [[fallthrough]];
    }
    case State::Head: {
        const qsizetype end = headEnd(buffer, m_headScanned);
        // Going back three bytes is enough, because the longest ending searched for is LF CR LF.
        // After 100 bytes without an end, the next search starts at 97.
        if (end < 0) {
            // A head trickling in is not searched from its start again each time.
            m_headScanned = std::max<qsizetype>(0, buffer.size() - 3);
            if (buffer.size() > maxHead)
                return fail(431, QStringLiteral("The request's header fields are too large."));
            return Status::NeedMore;
        }
        // A head that arrives whole never met the check above, so its length is tested here too.
        // Only the head counts, not the body or next request behind it.
        if (end > maxHead)
            return fail(431, QStringLiteral("The request's header fields are too large."));
        m_headScanned = 0;
        const QByteArray head = buffer.left(end);
        // Removed before parsing, so that the buffer starts with the body or the next request when
        // the state moves on.
        buffer.remove(0, end);
        const Status s = parseHead(head);
        // NeedMore from parseHead() means the head was accepted; m_state then tells whether a body
        // follows.
        if (s != Status::NeedMore)
            return s;
        if (m_state == State::Done)
            return Status::Complete;
        // Body bytes may already be in the buffer. The state is now Body or Chunks, so this call
        // goes one level deep and no further.
        return feed(buffer);
    }
    case State::Body: {
        if (!takeBody(buffer))
            return Status::NeedMore;
        m_state = State::Done;
        return Status::Complete;
    }
    case State::Chunks:
        return feedChunks(buffer);
    }
    return Status::NeedMore;
}

RequestParser::Status RequestParser::parseHead(const QByteArray& head) {
    const QList<QByteArray> lines = headLines(head);
    if (lines.isEmpty())
        return fail(400, QStringLiteral("The request line is missing."));

    // Splitting at every space makes the form strict: "GET  / HTTP/1.1" with two spaces gives four
    // parts and is refused.
    const QList<QByteArray> parts = lines[0].split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || !isTarget(parts[1]))
        return fail(400, QStringLiteral("The request line is malformed."));
    const QByteArray& version = parts[2];
    if (version == "HTTP/1.1" || version == "HTTP/1.0") {
        m_request.minorVersion = version.back() - '0';
    } else if (version.size() == 8 && version.startsWith("HTTP/") && version[6] == '.') {
        // "HTTP/2.0" has the right shape and ends here; "HTTP/2" is too short for it and gets the
        // 400 below.
        return fail(505, QStringLiteral("Only HTTP/1.0 and HTTP/1.1 are served here."));
    } else {
        return fail(400, QStringLiteral("The request line is malformed."));
    }
    m_request.method = parts[0];
    m_request.target = parts[1];

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.startsWith(' ') || line.startsWith('\t'))
            return fail(400, QStringLiteral("Folded header lines are not accepted."));
        // The first colon divides the line, so "Host: a:8080" keeps its port in the value. The
        // test below covers both a missing colon (-1) and an empty name (0).
        const qsizetype colon = line.indexOf(':');
        // No whitespace between a field name and its colon.
        if (colon <= 0 || !isToken(line.left(colon)))
            return fail(400, QStringLiteral("Header line %1 is malformed.").arg(i));
        const QByteArray value = trimmedOws(line.mid(colon + 1));
        if (!isFieldValue(value))
            return fail(400, QStringLiteral("Header line %1 holds a control character.").arg(i));
        // Lower-cased once here, because header() and hasHeader() compare names byte for byte.
        m_request.headers.append({line.left(colon).toLower(), value});
    }
    if (m_request.minorVersion == 1 && !m_request.hasHeader("host"))
        return fail(400, QStringLiteral("The Host header is missing."));

    // The body's length: chunked, one Content-Length, or none. Both at once could be read two ways by
    // two servers, so that is refused.
    const bool hasLength = m_request.hasHeader("content-length");
    if (m_request.hasHeader("transfer-encoding")) {
        if (hasLength)
            return fail(400, QStringLiteral("Content-Length and Transfer-Encoding cannot both be given."));
        // header() joins repeated fields, so "gzip, chunked" is refused whether it came on one
        // line or on two.
        if (trimmedOws(m_request.header("transfer-encoding")).toLower() != "chunked")
            return fail(501, QStringLiteral("Only the chunked transfer coding is understood."));
        m_state = State::Chunks;
        m_chunkState = ChunkState::Size;
        return Status::NeedMore;
    }
    qint64 length = 0;
    if (hasLength) {
        // -1 stands for no value seen yet. Repeated lengths must agree: "5, 5" counts as 5, while
        // "5, 6" or an empty item is refused.
        length = -1;
        for (const HttpHeader& h : m_request.headers) {
            if (h.name != "content-length")
                continue;
            for (const QByteArray& v : h.value.split(',')) {
                const qint64 n = decimal(trimmedOws(v));
                if (n < 0 || (length >= 0 && n != length))
                    return fail(400, QStringLiteral("The Content-Length header is malformed."));
                length = n;
            }
        }
    }
    // Refused before any of the body is taken in. The length goes along as the discard count, so
    // the caller knows how many bytes are still to come.
    if (length > m_maxBody)
        return fail(413, QStringLiteral("Request body is larger than %1 bytes.").arg(m_maxBody), length);
    m_bodyLeft = length;
    // A request without a body is Done already, yet NeedMore is returned; feed() looks at the
    // state to report it Complete.
    m_state = length > 0 ? State::Body : State::Done;
    return Status::NeedMore;
}

// Never takes more than the body still lacks, so a pipelined request behind it is left alone. With
// 10 bytes expected and 4 in the buffer it takes 4, leaves m_bodyLeft at 6 and returns false.
bool RequestParser::takeBody(QByteArray& buffer) {
    const qint64 take = std::min<qint64>(m_bodyLeft, buffer.size());
    m_request.body += buffer.left(take);
    buffer.remove(0, take);
    m_bodyLeft -= take;
    return m_bodyLeft == 0;
}

// Goes round Size, Data and DataEnd for each chunk until a size of 0 leads to Trailers.
// m_chunkState outlives the call, so input may break off at any byte and resume there: "5\r\nhel"
// waits in Data with 2 bytes to go.
RequestParser::Status RequestParser::feedChunks(QByteArray& buffer) {
    const qsizetype maxLine = 4096;
    for (;;) {
        switch (m_chunkState) {
        case ChunkState::Size: {
            const qsizetype nl = buffer.indexOf('\n');
            if (nl < 0) {
                if (buffer.size() > maxLine)
                    return fail(400, QStringLiteral("A chunk size line is malformed."));
                return Status::NeedMore;
            }
            QByteArray line = buffer.left(nl);
            buffer.remove(0, nl + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            const qsizetype semicolon = line.indexOf(';'); // chunk extensions are ignored
            const QByteArray hex = trimmedOws(semicolon < 0 ? line : line.left(semicolon));
            // Fifteen hex digits are 60 bits and fit a qint64. The digit test comes first because
            // toLongLong() alone would accept a sign or a 0x prefix.
            bool ok = !hex.isEmpty() && hex.size() <= 15 &&
                      std::all_of(hex.cbegin(), hex.cend(), [](char c) { return std::isxdigit(uchar(c)); });
            const qint64 size = ok ? hex.toLongLong(&ok, 16) : -1;
            if (!ok || size < 0)
                return fail(400, QStringLiteral("A chunk size line is malformed."));
            // The total is checked before the chunk's data is taken: with a limit of 100 and 80
            // bytes held, a chunk of 30 is refused and 30 becomes the discard count.
            if (m_request.body.size() + size > m_maxBody)
                return fail(413, QStringLiteral("Request body is larger than %1 bytes.").arg(m_maxBody),
                            std::min(size, m_maxBody));
            m_bodyLeft = size;
            m_chunkState = size == 0 ? ChunkState::Trailers : ChunkState::Data;
            break;
        }
        case ChunkState::Data: {
            if (!takeBody(buffer))
                return Status::NeedMore;
            m_chunkState = ChunkState::DataEnd;
            break;
        }
        case ChunkState::DataEnd: {
            // The line end after the data is not part of the chunk's size. A lone CR may be the
            // first half of a CRLF, so it waits for the next byte instead of failing.
            if (buffer.startsWith("\r\n")) {
                buffer.remove(0, 2);
            } else if (buffer.startsWith('\n')) {
                buffer.remove(0, 1);
            } else if (buffer.isEmpty() || buffer == "\r") {
                return Status::NeedMore;
            } else {
                return fail(400, QStringLiteral("A chunk does not end where its size says."));
            }
            m_chunkState = ChunkState::Size;
            break;
        }
        case ChunkState::Trailers: {
            // Trailer fields are read and dropped, up to the blank line.
            const qsizetype nl = buffer.indexOf('\n');
            if (nl < 0) {
                if (buffer.size() > maxLine)
                    return fail(400, QStringLiteral("A trailer line is malformed."));
                return Status::NeedMore;
            }
            const bool blank = nl == 0 || (nl == 1 && buffer[0] == '\r');
            // The blank line is removed as well, so that the buffer then starts with the next
            // request.
            buffer.remove(0, nl + 1);
            if (blank) {
                m_state = State::Done;
                return Status::Complete;
            }
            break;
        }
        }
    }
}

HttpRequest RequestParser::takeRequest() {
    HttpRequest r = std::move(m_request);
    // A moved-from request has no defined content, so a fresh one replaces it; otherwise old
    // headers could leak into the next request.
    m_request = HttpRequest();
    m_state = State::Idle;
    m_bodyLeft = 0;
    return r;
}

QByteArray serializeReply(const HttpReply& reply, bool headRequest, bool close) {
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    // These statuses have no body by the HTTP rules, so the type and length lines are left out
    // with it.
    const bool noContent = reply.status == 204 || reply.status == 304 || reply.status < 200;
    bool hasType = false;
    // A Content-Type set by the handler, in whatever case, keeps the JSON default from being
    // added.
    for (const auto& [name, value] : reply.headers) {
        out += name + ": " + value + "\r\n";
        hasType = hasType || name.toLower() == "content-type";
    }
    if (!noContent) {
        if (!hasType)
            out += "Content-Type: application/json; charset=utf-8\r\n";
        // On a connection that stays open, the length is how the client finds the end of this
        // reply.
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    }
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!noContent && !headRequest)
        out += reply.body;
    return out;
}

} // namespace ostrel::gateway
