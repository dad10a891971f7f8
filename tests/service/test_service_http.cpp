// The gateway's HTTP reading and writing on their own: request streams as clients send them, split
// anywhere, and the streams a server must refuse.
#include "httpparser.h"

#include <QTest>

using namespace ostrel::gateway;

namespace {

// Runs byte streams through RequestParser with no socket, and compares serializeReply's output
// byte for byte. The parse helper plays the connection: it hands over a stream in pieces, collects
// finished requests and stops at the first refusal, leaving the outcome in this struct for the
// tests to check. After a refusal, requests finished earlier stay in the list and inProgress keeps
// its default of false. The tables of accepted and refused streams are replayed with several piece
// sizes, because the result must not depend on where the network splits the data.
struct Parsed {
    QList<HttpRequest> requests;
    int errorStatus = 0; // 0: no error
    qint64 discard = 0;
    bool inProgress = false;
};

// Feeds the stream in pieces of `step` bytes (0: all at once).
Parsed parse(const QByteArray& stream, qsizetype step, qint64 maxBody = 1000) {
    RequestParser parser(maxBody);
    Parsed out;
    QByteArray buffer;
    qsizetype given = 0;
    // The second condition matters once the whole stream is given: leftover bytes bring the loop
    // round to the break below, while an empty buffer ends it here. An empty stream never reaches
    // the parser.
    while (given < stream.size() || !buffer.isEmpty()) {
        const qsizetype n = step == 0 ? stream.size() : step;
        // mid() stops at the end of the stream, so the last piece may be short while given runs
        // past the size; hence the >= below.
        buffer += stream.mid(given, n);
        given += n;
        // One piece can finish several requests, so the parser is fed again without new bytes
        // until it asks for more. This relies on feed() removing from the buffer what it has used.
        for (;;) {
            const RequestParser::Status s = parser.feed(buffer);
            if (s == RequestParser::Status::Failed) {
                out.errorStatus = parser.error().status;
                out.discard = parser.error().discard;
                return out;
            }
            if (s == RequestParser::Status::NeedMore)
                break;
            out.requests.append(parser.takeRequest());
        }
        if (given >= stream.size() && !buffer.isEmpty())
            break; // nothing more will come
    }
    out.inProgress = parser.inProgress();
    return out;
}

} // namespace

// Qt Test runs the private slots as tests and pairs each table with its test by name:
// replies_data() supplies the rows for replies().
class ServiceHttpTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wellFormedStreams_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QByteArrayList>("bodies"); // one per request, in order
        QTest::addColumn<QByteArrayList>("targets");
        // The QByteArray wrapper is needed: Qt Test stores a bare literal as a QString, which
        // would not match the column's type.
        QTest::newRow("one") << QByteArray("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}")
                             << QByteArrayList{"{}"} << QByteArrayList{"/a"};
        // The third request also checks a lower-case header name with no space after the colon.
        QTest::newRow("pipelined") << QByteArray("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n[1]"
                                                 "GET /b HTTP/1.1\r\nHost: h\r\n\r\n"
                                                 "POST /c HTTP/1.1\r\nHost: h\r\ncontent-length:1\r\n\r\n5")
                                   << QByteArrayList{"[1]", "", "5"} << QByteArrayList{"/a", "/b", "/c"};
        QTest::newRow("bare line feeds") << QByteArray("POST /a HTTP/1.1\nHost: h\nContent-Length: 1\n\nx")
                                         << QByteArrayList{"x"} << QByteArrayList{"/a"};
        // HTTP/1.0 may omit Host; the same omission in 1.1 is refused with 400 further down.
        QTest::newRow("empty lines before")
            << QByteArray("\r\n\r\nGET /a HTTP/1.0\r\n\r\n") << QByteArrayList{""} << QByteArrayList{"/a"};
        // Chunk sizes are hexadecimal: 3 gives abc and A gives the ten digits, 13 bytes in all.
        // The GET behind it shows that the trailer is consumed and does not leak into the next
        // request.
        QTest::newRow("chunked with extension and trailer")
            << QByteArray("POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n"
                          "3;name=v\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\n"
                          "GET /b HTTP/1.1\r\nHost: h\r\n\r\n")
            << QByteArrayList{"abc0123456789", ""} << QByteArrayList{"/a", "/b"};
        // Repeated lengths are accepted when they all agree; 1 against 2 is refused below.
        QTest::newRow("same length twice")
            << QByteArray("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 1, 1\r\n"
                          "Content-Length: 1\r\n\r\nz")
            << QByteArrayList{"z"} << QByteArrayList{"/a"};
        QTest::newRow("body of exactly the limit")
            << QByteArray("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" +
                          QByteArray(1000, 'b'))
            << QByteArrayList{QByteArray(1000, 'b')} << QByteArrayList{"/a"};
    }
    void wellFormedStreams() {
        QFETCH(QByteArray, stream);
        QFETCH(QByteArrayList, bodies);
        QFETCH(QByteArrayList, targets);
        // Whole, byte by byte, and in odd pieces: the same requests.
        for (qsizetype step : {qsizetype(0), qsizetype(1), qsizetype(7)}) {
            const Parsed p = parse(stream, step);
            QCOMPARE(p.errorStatus, 0);
            // Must come before the loop: a failed QCOMPARE returns from the test, so the indexing
            // below cannot run past the list.
            QCOMPARE(p.requests.size(), bodies.size());
            for (qsizetype i = 0; i < bodies.size(); ++i) {
                QCOMPARE(p.requests[i].body, bodies[i]);
                QCOMPARE(p.requests[i].target, targets[i]);
            }
            QVERIFY(!p.inProgress);
        }
    }

    void headersAndConnection() {
        const Parsed p =
            parse("POST /a HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nx-a:  2 \r\nConnection: Keep-Alive, Close\r\n"
                  "Expect: 100-continue\r\nContent-Length: 0\r\n\r\n"
                  "GET /b HTTP/1.0\r\n\r\nGET /c HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
                  0);
        QCOMPARE(p.requests.size(), 3);
        const HttpRequest& a = p.requests[0];
        QCOMPARE(a.method, QByteArray("POST"));
        // Repeated headers are joined in order with a comma and a space, after trimming and
        // without regard to case in the name.
        QCOMPARE(a.header("x-a"), QByteArray("1, 2"));
        QCOMPARE(a.header("host"), QByteArray("h"));
        // Close wins although Keep-Alive stands before it in the same header.
        QVERIFY(!a.keepAlive());
        QVERIFY(a.expectsContinue());
        QVERIFY(!p.requests[1].keepAlive()); // HTTP/1.0 closes unless asked
        QVERIFY(p.requests[2].keepAlive());
    }

    void unfinishedRequestIsInProgress() {
        QVERIFY(parse("POST /a HTTP/1.1\r\nHost: h\r\nContent-Len", 0).inProgress);
        QVERIFY(parse("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nab", 0).inProgress);
        // A lone empty line is skipped and does not count as the start of a request.
        QVERIFY(!parse("\r\n", 0).inProgress);
    }

    void refusedStreams_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("status");
        // Ends after the Host line, so a row adds its own headers and the empty line that closes
        // the head.
        const QByteArray start = "POST /a HTTP/1.1\r\nHost: h\r\n";
        QTest::newRow("no colon") << QByteArray(start + "Bad header\r\n\r\n") << 400;
        QTest::newRow("space before colon") << QByteArray(start + "Name : v\r\n\r\n") << 400;
        QTest::newRow("empty name") << QByteArray(start + ": v\r\n\r\n") << 400;
        QTest::newRow("folded line") << QByteArray(start + "A: 1\r\n  more\r\n\r\n") << 400;
        QTest::newRow("control in value") << QByteArray(start + "A: x\x01y\r\n\r\n") << 400;
        QTest::newRow("request line of two words") << QByteArray("GET /a\r\nHost: h\r\n\r\n") << 400;
        QTest::newRow("space in target") << QByteArray("GET /a b HTTP/1.1\r\nHost: h\r\n\r\n") << 400;
        QTest::newRow("not HTTP") << QByteArray("\x16\x03\x01\x02\x05 hello\r\n\r\n") << 400;
        QTest::newRow("HTTP/2.0") << QByteArray("GET /a HTTP/2.0\r\nHost: h\r\n\r\n") << 505;
        QTest::newRow("no Host in 1.1") << QByteArray("GET /a HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("length not a number") << QByteArray(start + "Content-Length: 1e3\r\n\r\n") << 400;
        QTest::newRow("negative length") << QByteArray(start + "Content-Length: -1\r\n\r\n") << 400;
        QTest::newRow("two lengths") << QByteArray(start + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab")
                                     << 400;
        QTest::newRow("length and chunked")
            << QByteArray(start + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n") << 400;
        // 501 even though chunked comes last: the coding before it is not supported.
        QTest::newRow("other coding")
            << QByteArray(start + "Transfer-Encoding: gzip, chunked\r\n\r\n") << 501;
        QTest::newRow("bad chunk size")
            << QByteArray(start + "Transfer-Encoding: chunked\r\n\r\nxyz\r\n") << 400;
        // Size 2 takes ab, and then c stands where the line end must be.
        QTest::newRow("chunk longer than said")
            << QByteArray(start + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n") << 400;
        // 3e8 is 1000, exactly the default limit, so the first chunk fits. The next size line
        // announces one byte more and is refused before that byte arrives.
        QTest::newRow("chunks over the limit")
            << QByteArray(start + "Transfer-Encoding: chunked\r\n\r\n3e8\r\n" + QByteArray(1000, 'a') +
                          "\r\n1\r\n")
            << 413;
        QTest::newRow("head over 64 KiB")
            << QByteArray(start + "A: " + QByteArray(70 * 1024, 'a') + "\r\n\r\n") << 431;
        // No line end ever comes, so the refusal has to rest on size alone; a parser waiting for
        // the line to finish would report no error.
        QTest::newRow("endless head") << QByteArray(start + QByteArray(70 * 1024, 'a')) << 431;
    }
    void refusedStreams() {
        QFETCH(QByteArray, stream);
        QFETCH(int, status);
        QCOMPARE(parse(stream, 0).errorStatus, status);
        QCOMPARE(parse(stream, 5).errorStatus, status);
    }

    // A declared body over the limit is refused from its head, and what of it is still coming is known.
    void declaredBodyOverTheLimit() {
        const Parsed p = parse("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 5000\r\n\r\nabc", 0);
        QCOMPARE(p.errorStatus, 413);
        // The full declared length, including the three body bytes already in the buffer.
        QCOMPARE(p.discard, 5000);
        QVERIFY(p.requests.isEmpty());
    }

    void replies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("head");
        QTest::addColumn<bool>("close");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("json") << 200 << false << false
                              << QByteArray("HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Type: application/json; "
                                            "charset=utf-8\r\nContent-Length: 2\r\n\r\n{}");
        QTest::newRow("to HEAD: length, no body")
            << 405 << true << false
            << QByteArray("HTTP/1.1 405 Method Not Allowed\r\nX-A: 1\r\nContent-Type: application/json; "
                          "charset=utf-8\r\nContent-Length: 2\r\n\r\n");
        // A 204 carries neither Content-Type nor Content-Length.
        QTest::newRow("no content, closing")
            << 204 << false << true
            << QByteArray("HTTP/1.1 204 No Content\r\nX-A: 1\r\nConnection: close\r\n\r\n");
    }
    void replies() {
        QFETCH(int, status);
        QFETCH(bool, head);
        QFETCH(bool, close);
        QFETCH(QByteArray, expected);
        HttpReply r{status, status == 204 ? QByteArray() : QByteArray("{}")};
        r.headers.emplace_back("X-A", "1");
        // Compares whole replies, so header order is fixed too: the reply's own headers come
        // before the generated ones.
        QCOMPARE(serializeReply(r, head, close), expected);
    }
};

QTEST_GUILESS_MAIN(ServiceHttpTest)
#include "test_service_http.moc"
