/*
 * Speaks HTTP/1.1 by hand over one TLS socket, so that tests decide exactly which bytes go out and
 * when. Everything received is gathered in a single buffer, from which read cuts one reply at a
 * time; bytes beyond that reply stay for the next call, which is what makes pipelining work.
 */
#include "rawhttp.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSslConfiguration>

// The name must be given in lower case, as stored. The first match wins, and a missing header
// gives an empty value.
QByteArray RawReply::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers) {
        if (n == name)
            return v;
    }
    return {};
}

RawHttp::RawHttp(const QString& host, quint16 port, const QString& caFile) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (caFile.isEmpty()) {
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    } else {
        QFile ca(caFile);
        if (ca.open(QIODevice::ReadOnly))
            tls.addCaCertificates(QSslCertificate::fromData(ca.readAll(), QSsl::Pem));
    }
    // The TLS settings have to be in place before the handshake starts.
    m_socket.setSslConfiguration(tls);
    m_socket.connectToHostEncrypted(host, port);
    // Waits up to ten seconds; a failed handshake shows only through connected() and error().
    m_socket.waitForEncrypted(10000);
}

bool RawHttp::connected() const {
    return m_socket.isEncrypted() && m_socket.state() == QAbstractSocket::ConnectedState;
}

void RawHttp::send(const QByteArray& bytes) {
    m_socket.write(bytes);
    m_socket.flush();
    // Push it out now, so that a test can pause between pieces.
    m_socket.waitForBytesWritten(1000);
}

std::optional<RawReply> RawHttp::read(int timeoutMs, bool headRequest) {
    QElapsedTimer t;
    t.start();
    // Waits at most 100 ms so the caller can recheck its deadline. It gives up only when the
    // connection is gone and nothing is left to read.
    const auto fill = [&] {
        if (!m_socket.waitForReadyRead(100) && m_socket.state() != QAbstractSocket::ConnectedState &&
            m_socket.bytesAvailable() == 0)
            return false;
        m_buffer += m_socket.readAll();
        return true;
    };
    qsizetype end = -1;
    while ((end = m_buffer.indexOf("\r\n\r\n")) < 0) {
        if (t.elapsed() > timeoutMs || !fill())
            return std::nullopt;
    }
    RawReply r;
    // Splitting at the line feed leaves a carriage return that trimmed() removes. "HTTP/1.1 200
    // OK" splits at spaces, and part 1 gives 200.
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    r.status = statusLine.value(1).toInt();
    qint64 length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        r.headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
        if (r.headers.last().first == "content-length")
            length = r.headers.last().second.toLongLong();
    }
    m_buffer.remove(0, end + 4);
    // These replies carry no body even if they state a length; waiting for one would run into the
    // timeout or swallow the next reply.
    if (headRequest || r.status == 204 || r.status == 304 || r.status < 200)
        length = 0;
    while (m_buffer.size() < length) {
        if (t.elapsed() > timeoutMs || !fill())
            return std::nullopt;
    }
    r.body = m_buffer.left(length);
    m_buffer.remove(0, length);
    return r;
}

// Bytes arriving meanwhile go into the buffer, where pending() shows them.
bool RawHttp::closedWithin(int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return true;
        m_socket.waitForReadyRead(50);
        m_buffer += m_socket.readAll();
    }
    return m_socket.state() != QAbstractSocket::ConnectedState;
}

// Each extra header line must bring its own CRLF, because the blank line ending the head follows
// directly.
QByteArray rpcRequest(const QString& host, const QByteArray& apikey, const QString& function,
                      const QByteArray& body, const QByteArray& extraHeaders) {
    return "POST /rest/v1/rpc/" + function.toUtf8() + " HTTP/1.1\r\nHost: " + host.toUtf8() +
           "\r\napikey: " + apikey +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n" + extraHeaders + "\r\n" + body;
}
