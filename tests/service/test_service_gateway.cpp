// The local gateway as clients see it on the wire: pipelined requests, HEAD, broken heads, slow
// clients, and the REST layer's answers to odd bodies, schemas, tokens and database errors. Through
// the real gateway over TLS in front of the real database; the stall tests start a gateway of their
// own with short timeouts.
#include "rawhttp.h"
#include "serviceclient.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

// Functions only this test calls, to make the database answer in known ways.
const QList<QByteArray> helperSql = {
    R"SQL(create or replace function public.ostrel_gw_echo(p_value integer, p_sleep_ms integer default 0)
    returns integer language sql
    as $$ select pg_catalog.pg_sleep(p_sleep_ms / 1000.0); select p_value $$;)SQL",
    R"SQL(create or replace function public.ostrel_gw_rows(p_n integer) returns setof integer language sql
    as $$ select pg_catalog.generate_series(1, p_n) $$;)SQL",
    R"SQL(create or replace function public.ostrel_gw_nothing(p_x integer default 0) returns void language sql
    as $$ select $$;)SQL",
    R"SQL(create or replace function public.ostrel_gw_request() returns json language sql
    as $$ select pg_catalog.json_build_object(
              'headers', pg_catalog.current_setting('request.headers', true)::json,
              'method', pg_catalog.current_setting('request.method', true),
              'path', pg_catalog.current_setting('request.path', true),
              'claims', pg_catalog.current_setting('request.jwt.claims', true)::json) $$;)SQL",
    R"SQL(create or replace function public.ostrel_gw_fail(p_what text) returns integer language plpgsql as $$
begin
    if p_what = 'cardinality' then
        return (select x from (values (1), (2)) v(x));
    elsif p_what = 'too large' then
        perform pg_catalog.repeat('x', 1073741824);
    end if;
    return 0;
end $$;)SQL",
    R"SQL(grant execute on function public.ostrel_gw_echo(integer, integer), public.ostrel_gw_rows(integer),
    public.ostrel_gw_nothing(integer), public.ostrel_gw_request(), public.ostrel_gw_fail(text) to anon;)SQL",
};

} // namespace

// Raw HTTP bytes go to the gateway and its replies are checked in the order they come back.
// initTestCase fills env and db and installs the helper functions, which most tests then call with
// the publishable key through call() and connect(). db is a second way in, straight to the
// database, used to watch and end the gateway's sessions while a request is under way. The tests
// share one running gateway, so a test that breaks its sessions must also show that it answers
// again. Only slowClientsAreCutOff starts its own.
class ServiceGatewayTest : public QObject {
    Q_OBJECT

    std::optional<ServiceEnvironment> env;
    // Stays null when the environment is missing, since initTestCase fails before creating it;
    // cleanupTestCase runs even then and checks for that.
    std::unique_ptr<AdminDatabase> db;

    // Hides QObject::connect inside this class, so a signal connection here would need the
    // qualified name. The caller owns the connection; a new one for each test or data row keeps
    // replies left unread by a failed check out of the next.
    std::unique_ptr<RawHttp> connect() {
        return std::make_unique<RawHttp>(env->url.host(), quint16(env->url.port()), env->caFile);
    }
    // The extra argument holds complete header lines, each with its own \r\n, as in "Prefer:
    // count=exact\r\n".
    QByteArray call(const QString& function, const QByteArray& body, const QByteArray& extra = {}) {
        return rpcRequest(env->url.host(), env->publishableKey, function, body, extra);
    }
    // Gives an empty string when the body is no JSON object or has no string under "code", so a
    // wrong kind of body shows up as a failed comparison.
    static QString code(const RawReply& r) {
        return QJsonDocument::fromJson(r.body).object().value(u"code").toString();
    }
    // Empty in the same cases as code(), so checking that it is not empty also checks that the
    // body is a JSON object with a message.
    static QString message(const RawReply& r) {
        return QJsonDocument::fromJson(r.body).object().value(u"message").toString();
    }

private Q_SLOTS:
    // A failure here keeps the tests from running. The helpers are made with "create or replace",
    // so those left by an interrupted run do no harm, and the grant comes last because it names
    // functions that must exist by then.
    void initTestCase() {
        QString problem;
        env = ServiceEnvironment::fromEnvironment(&problem);
        if (!env)
            QFAIL(qPrintable(problem));
        // QFAIL returns from the slot, so env is set from here on.
        db = std::make_unique<AdminDatabase>(env->databaseUrl);
        QVERIFY2(db->isOpen(), qPrintable(db->error()));
        for (const QByteArray& sql : helperSql)
            QVERIFY2(db->exec(sql), qPrintable(db->lastError));
    }

    void cleanupTestCase() {
        // A function is dropped by its argument types, so this list has to follow the signatures
        // in helperSql. "if exists" lets the drop work when only some of them were created.
        if (db)
            db->exec("drop function if exists public.ostrel_gw_echo(integer, integer), "
                     "public.ostrel_gw_rows(integer),"
                     " public.ostrel_gw_nothing(integer), public.ostrel_gw_request(), "
                     "public.ostrel_gw_fail(text)");
    }

    // Requests sent back to back on one connection are answered in the order they came, however long
    // each takes, and more of them than the gateway reads ahead.
    void pipelinedRequestsAreAnsweredInOrder() {
        auto c = connect();
        QVERIFY2(c->connected(), qPrintable(c->error()));
        QByteArray stream;
        QList<QByteArray> expected;
        // In each group of five the first request is refused, the second sleeps and the other
        // three return at once. Request 6 sleeps 300 ms while 7, 8 and 9 are quick and 10 needs no
        // database, so a reply sent as soon as it is ready would overtake 6 and fail the
        // comparison.
        for (int i = 0; i < 50; ++i) {
            if (i % 5 == 0) {
                // Refused at once, before the database, while the slower ones before it still run.
                stream += "POST /rest/v1/rpc/ostrel_gw_echo HTTP/1.1\r\nHost: x\r\napikey: wrong\r\n"
                          "Content-Length: 2\r\n\r\n{}";
                // Stands for a refusal in the list. It cannot be confused with an echoed number,
                // as those stay below 50.
                expected << "401";
            } else {
                const int ms = i % 5 == 1 ? 300 : 0;
                // The function returns p_value, so the body of each successful reply names the
                // request it belongs to.
                stream += call(u"ostrel_gw_echo"_qs, "{\"p_value\":" + QByteArray::number(i) +
                                                         ",\"p_sleep_ms\":" + QByteArray::number(ms) + "}");
                expected << QByteArray::number(i);
            }
        }
        // Everything is written before the first read, so the gateway has many requests waiting on
        // one connection.
        c->send(stream);
        for (int i = 0; i < expected.size(); ++i) {
            const std::optional<RawReply> r = c->read();
            QVERIFY2(r, qPrintable(QStringLiteral("reply %1 missing").arg(i)));
            // A refusal is compared by its status, any other reply by its body; an unexpected
            // error therefore fails too, because its body is not the expected number.
            const QByteArray got = r->status == 401 ? QByteArray("401") : r->body;
            QCOMPARE(got, expected[i]);
        }
    }

    // Takes HEAD, PUT, PATCH and GET over a single connection, so each refusal must also leave the
    // stream in step for the next request.
    void headHasHeadersWithoutBody() {
        auto c = connect();
        c->send("HEAD /rest/v1/rpc/ostrel_public HTTP/1.1\r\nHost: x\r\napikey: " + env->publishableKey +
                "\r\n\r\n");
        const std::optional<RawReply> head = c->read(20000, true);
        QVERIFY(head);
        QCOMPARE(head->status, 405);
        // A reply to HEAD announces the length its body would have, though no body follows. A
        // missing header reads as 0 and fails here.
        QVERIFY(head->header("content-length").toInt() > 0);
        // Nothing of a body follows: the next reply on the connection is read cleanly.
        c->send(call(u"ostrel_gw_echo"_qs, "{\"p_value\":7}"));
        const std::optional<RawReply> next = c->read();
        QVERIFY(next);
        QCOMPARE(next->status, 200);
        QCOMPARE(next->body, QByteArray("7"));

        // PUT and PATCH: the REST layer's refusal of those methods for functions.
        for (const QByteArray& method : {QByteArray("PUT"), QByteArray("PATCH")}) {
            // Written out by hand because call() makes POST requests. Content-Length has to match
            // the two bytes of {}, or the rest would be taken for the start of the next request.
            c->send(method +
                    " /rest/v1/rpc/ostrel_gw_echo HTTP/1.1\r\nHost: x\r\napikey: " + env->publishableKey +
                    "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
            const std::optional<RawReply> r = c->read();
            QVERIFY(r);
            QCOMPARE(r->status, 405);
            QCOMPARE(code(*r), u"PGRST117"_qs);
            QCOMPARE(message(*r), u"Unsupported HTTP method: "_qs + QString::fromLatin1(method));
        }
        // The same call with GET: the REST layer's refusal for functions that change data.
        c->send("GET /rest/v1/rpc/ostrel_public HTTP/1.1\r\nHost: x\r\napikey: " + env->publishableKey +
                "\r\n\r\n");
        const std::optional<RawReply> get = c->read();
        QVERIFY(get);
        QCOMPARE(get->status, 405);
        QCOMPARE(code(*get), u"PGRST101"_qs);
        QCOMPARE(message(*get), u"Cannot use the GET method on RPC"_qs);
        // Unlike HEAD, GET does bring the body, so the announced length can be held against the
        // bytes received.
        QCOMPARE(get->header("content-length").toInt(), get->body.size());
    }

    // None of these heads carries the publishable key, yet the expected answers are 400 and 505,
    // not 401: the form of the head is judged before the key.
    void malformedHeadsAreRefused_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        QTest::newRow("line without colon")
            << QByteArray("POST /rest/v1/rpc/x HTTP/1.1\r\nHost x\r\n\r\n") << 400;
        // HTTP forbids a space between a header's name and its colon, since servers could disagree
        // on whether the name is "apikey" or something else.
        QTest::newRow("space before colon")
            << QByteArray("POST /rest/v1/rpc/x HTTP/1.1\r\nHost: x\r\napikey : k\r\n\r\n") << 400;
        // A line that begins with a space was once a continuation of the header before it. It is
        // refused, not joined on to "A: 1".
        QTest::newRow("folded line") << QByteArray(
                                            "POST /rest/v1/rpc/x HTTP/1.1\r\nHost: x\r\nA: 1\r\n 2\r\n\r\n")
                                     << 400;
        // Two headers give two different ends for the same body, so where the next request starts
        // would be a matter of opinion.
        QTest::newRow("length and chunked")
            << QByteArray("POST /rest/v1/rpc/x HTTP/1.1\r\nHost: x\r\n"
                          "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n")
            << 400;
        QTest::newRow("garbage request line") << QByteArray("HELLO\r\n\r\n") << 400;
        // The request line is well formed and only its version is not supported, hence 505 where
        // the other rows have 400.
        QTest::newRow("HTTP/3.0") << QByteArray("POST /rest/v1/rpc/x HTTP/3.0\r\nHost: x\r\n\r\n") << 505;
    }
    void malformedHeadsAreRefused() {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        auto c = connect();
        c->send(head);
        const std::optional<RawReply> r = c->read();
        QVERIFY(r);
        QCOMPARE(r->status, status);
        QVERIFY(!message(*r).isEmpty());
        // After a broken head nobody can tell where the next request begins, so the connection
        // must not be used again. Both the announcement and the actual close are checked.
        QCOMPARE(r->header("connection"), QByteArray("close"));
        QVERIFY(c->closedWithin(5000));
    }

    void chunkedBodiesAreRead() {
        auto c = connect();
        // Chunk sizes are hexadecimal byte counts: 5 for {"p_v and 9 for alue":42}, then 0 and an
        // empty line to end the body. The cut falls inside the name p_value, so the JSON can only
        // be read once the chunks are joined. A change to the text needs new sizes.
        c->send("POST /rest/v1/rpc/ostrel_gw_echo HTTP/1.1\r\nHost: x\r\napikey: " + env->publishableKey +
                "\r\nContent-Type: application/json\r\nTransfer-Encoding: "
                "chunked\r\n\r\n5\r\n{\"p_v\r\n9\r\nalue\":42}\r\n"
                "0\r\n\r\n");
        const std::optional<RawReply> r = c->read();
        QVERIFY(r);
        QCOMPARE(r->status, 200);
        QCOMPARE(r->body, QByteArray("42"));
    }

    // What the REST layer makes of bodies that are not one object of arguments.
    void bodiesAsTheRestLayerReadsThem_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // Read according to the status: the whole body for 200, the error's code for anything
        // else.
        QTest::addColumn<QString>("codeOrBody");
        // p_value has no default in ostrel_gw_echo, so a call that counts as having no arguments
        // matches no function and gets 404. The next two rows end the same way.
        QTest::newRow("empty: no arguments") << QByteArray() << 404 << u"PGRST202"_qs;
        QTest::newRow("[]: no arguments") << QByteArray("[]") << 404 << u"PGRST202"_qs;
        QTest::newRow("scalar: no arguments") << QByteArray("17") << 404 << u"PGRST202"_qs;
        QTest::newRow("array of like objects: the first")
            << QByteArray("[{\"p_value\":5},{\"p_value\":6}]") << 200 << u"5"_qs;
        // The first object alone would make a valid call, but the elements must have the same
        // keys, so the whole body is refused.
        QTest::newRow("array of unlike objects")
            << QByteArray("[{\"p_value\":5},{\"x\":6}]") << 400 << u"PGRST102"_qs;
        QTest::newRow("broken json") << QByteArray("{\"p_value\":") << 400 << u"PGRST102"_qs;
        // Beyond a double: passed on as written, and the database says what it makes of it (no integer).
        QTest::newRow("1e400") << QByteArray("{\"p_value\":1e400}") << 400 << u"22P02"_qs;
        // The number has to keep its spelling inside an array as well, capital E and plus sign
        // included. The code is the database's own SQLSTATE, which shows that the call got that
        // far.
        QTest::newRow("-1E+400 in an array")
            << QByteArray("[{\"p_value\":-1E+400,\"p_sleep_ms\":0}]") << 400 << u"22P02"_qs;
    }
    void bodiesAsTheRestLayerReadsThem() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, codeOrBody);
        auto c = connect();
        c->send(call(u"ostrel_gw_echo"_qs, body));
        const std::optional<RawReply> r = c->read();
        QVERIFY(r);
        QCOMPARE(r->status, status);
        if (status == 200)
            QCOMPARE(QString::fromUtf8(r->body), codeOrBody);
        else
            QCOMPARE(code(*r), codeOrBody);
        // Holds for the 404 rows because each counts as a call without arguments. A row with
        // unknown argument names would need a different message.
        if (status == 404)
            QCOMPARE(message(*r), u"Could not find the function public.ostrel_gw_echo without parameters in "
                                  "the schema cache"_qs);
        // A call without arguments reaches a function whose arguments all have defaults.
        if (body.isEmpty()) {
            c->send(call(u"ostrel_gw_nothing"_qs, body));
            // A void function has nothing to return, hence 204. It arrives on the connection that
            // has just carried the 404.
            const std::optional<RawReply> v = c->read();
            QVERIFY(v);
            QCOMPARE(v->status, 204);
        }
    }

    void profiles() {
        auto c = connect();
        // The function exists in public, but the header asks for another schema, and the answer is
        // about that schema (406) and not about a function that was not found (404).
        c->send(call(u"ostrel_gw_echo"_qs, "{\"p_value\":1}", "Content-Profile: ostrel_private\r\n"));
        std::optional<RawReply> r = c->read();
        QVERIFY(r);
        QCOMPARE(r->status, 406);
        QCOMPARE(code(*r), u"PGRST106"_qs);
        QCOMPARE(message(*r), u"Invalid schema: ostrel_private"_qs);
        // Sent on the same connection, so the refusal must not have closed it. The reply then
        // names the schema that was used.
        c->send(call(u"ostrel_gw_echo"_qs, "{\"p_value\":1}", "Content-Profile: public\r\n"));
        r = c->read();
        QVERIFY(r);
        QCOMPARE(r->status, 200);
        QCOMPARE(r->header("content-profile"), QByteArray("public"));
    }

    void authorization_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("status");
        // KEY is replaced by the real key in the test. The key is accepted as a bearer token
        // although it is the same value as the apikey header.
        QTest::newRow("the publishable key") << QByteArray("Bearer KEY") << 200;
        // A scheme other than Bearer is passed over and the call goes through on its apikey,
        // whereas Bearer with nothing after it, in the next row, is an error.
        QTest::newRow("another scheme") << QByteArray("Basic dXNlcjpwYXNz") << 200;
        QTest::newRow("empty bearer") << QByteArray("Bearer") << 401;
        // One character more than the real key: a check that compared only the beginning would let
        // it through.
        QTest::newRow("not a token") << QByteArray("Bearer KEYx") << 401;
        QTest::newRow("a token it cannot verify")
            << QByteArray("Bearer eyJhbGciOiJIUzI1NiJ9.e30.c2ln") << 401;
    }
    void authorization() {
        QFETCH(QByteArray, header);
        QFETCH(int, status);
        // Replaces every KEY in the row, so "Bearer KEYx" becomes the real key followed by x. A
        // new row must not contain these capitals by accident.
        header.replace("KEY", env->publishableKey);
        auto c = connect();
        c->send(call(u"ostrel_gw_echo"_qs, "{\"p_value\":3}", "Authorization: " + header + "\r\n"));
        const std::optional<RawReply> r = c->read();
        QVERIFY(r);
        QCOMPARE(r->status, status);
        if (status == 401) {
            QCOMPARE(code(*r), u"PGRST301"_qs);
            // Only the beginning is fixed, which leaves the description after it free to differ
            // between the rows.
            QVERIFY(r->header("www-authenticate").startsWith("Bearer error=\"invalid_token\""));
            const QJsonObject o = QJsonDocument::fromJson(r->body).object();
            // Both keys must be there even when their value is null; contains() is true for a null
            // value, while reading it as a string would not tell null from missing.
            QVERIFY(o.contains(u"details") && o.contains(u"hint"));
        }
    }

    // Database errors with the REST layer's statuses, its error object and its headers.
    void databaseErrors() {
        auto c = connect();
        // "cardinality" uses a subquery of two rows as a single value, which is SQLSTATE 21000.
        // "too large" asks repeat() for 1073741824 bytes, 1 GiB, more than a text value can hold,
        // which is 54000. Any other word makes the function return 0, so a misspelt case fails on
        // its status.
        const QList<std::tuple<QByteArray, int, QString>> cases = {
            {"cardinality", 500, u"21000"_qs},
            {"too large", 500, u"54000"_qs},
        };
        for (const auto& [what, status, state] : cases) {
            c->send(call(u"ostrel_gw_fail"_qs, "{\"p_what\":\"" + what + "\"}"));
            const std::optional<RawReply> r = c->read();
            QVERIFY(r);
            QCOMPARE(r->status, status);
            const QJsonObject o = QJsonDocument::fromJson(r->body).object();
            QCOMPARE(o.value(u"code").toString(), state);
            QVERIFY(!o.value(u"message").toString().isEmpty());
            QVERIFY(o.contains(u"details") && o.contains(u"hint"));
            // The header repeats the state given in the body, for example "PostgREST;
            // error=21000".
            QCOMPARE(r->header("proxy-status"), "PostgREST; error=" + state.toUtf8());
            // A range describes rows, and an error has none; successful calls do carry the header,
            // as contentRangeOnResults checks.
            QVERIFY(r->header("content-range").isEmpty());
        }
    }

    // The database ends the session under a running call (an administrator, a restart): 503, and the
    // next call gets a fresh session.
    void terminatedSessionIs503() {
        auto c = connect();
        // 30000000 ms is more than eight hours, so the call cannot finish by itself before its
        // session is ended.
        c->send(call(u"ostrel_gw_echo"_qs, "{\"p_value\":1,\"p_sleep_ms\":30000000}"));
        // The call must be seen running first, or the statement below would find nothing to end.
        // An idle session still shows its last query, so earlier echo calls would match without
        // the test for 'active'; the user name keeps out this query itself, whose text contains
        // the pattern too.
        QTRY_VERIFY_WITH_TIMEOUT(
            db->value("select count(*) from pg_stat_activity where query like "
                      "'%ostrel_gw_echo%' and usename = 'authenticator' and state = 'active'")
                    .toInt() == 1,
            10000);
        // Uses the same conditions as the wait, so it ends the one session that was counted.
        QVERIFY(db->exec("select pg_terminate_backend(pid) from pg_stat_activity where query like "
                         "'%ostrel_gw_echo%' and usename = 'authenticator' and state = 'active'"));
        const std::optional<RawReply> r = c->read();
        QVERIFY(r);
        QCOMPARE(r->status, 503);
        // The server's own error when it got to send it, else the REST layer's for a lost session.
        QVERIFY2(code(*r) == u"57P01"_qs || code(*r) == u"PGRST001"_qs, r->body.constData());
        for (int i = 0; i < 8; ++i) { // whichever worker takes it
            c->send(call(u"ostrel_gw_echo"_qs, "{\"p_value\":9}"));
            const std::optional<RawReply> next = c->read();
            QVERIFY(next);
            QCOMPARE(next->status, 200);
        }
    }

    // The database ends the gateway's idle sessions (an administrator, a restart): nothing was running,
    // so every call still succeeds, each worker taking a fresh session.
    void endedIdleSessionsAreReplaced() {
        auto c = connect();
        for (int i = 0; i < 8; ++i) { // every worker opens its session
            c->send(call(u"ostrel_gw_echo"_qs, "{\"p_value\":1}"));
            const std::optional<RawReply> r = c->read();
            QVERIFY(r);
            QCOMPARE(r->status, 200);
        }
        // Chooses by user and state alone, so it ends every idle session of that user on the
        // server, whoever opened it.
        QVERIFY(db->exec("select pg_terminate_backend(pid) from pg_stat_activity where usename = "
                         "'authenticator' and state = 'idle'"));
        // pg_terminate_backend only sends the signal and returns before the session has gone, so
        // the calls below wait until none is listed.
        QTRY_COMPARE_WITH_TIMEOUT(db->value("select count(*) from pg_stat_activity where usename = "
                                            "'authenticator' and state = 'idle'"),
                                  u"0"_qs, 10000);
        // A 503 is not acceptable here, unlike for a call cut off halfway: no statement had
        // started on the ended session, so using a fresh one cannot run anything twice.
        for (int i = 0; i < 16; ++i) {
            c->send(call(u"ostrel_gw_echo"_qs, "{\"p_value\":2}"));
            const std::optional<RawReply> r = c->read();
            QVERIFY(r);
            QVERIFY2(r->status == 200, r->body.constData());
        }
    }

    void contentRangeOnResults_data() {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("prefer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("range");
        QTest::newRow("scalar") << u"ostrel_gw_echo"_qs << QByteArray("{\"p_value\":1}") << QByteArray()
                                << 200 << QByteArray("0-0/*");
        QTest::newRow("scalar counted") << u"ostrel_gw_echo"_qs << QByteArray("{\"p_value\":1}")
                                        << QByteArray("count=exact") << 200 << QByteArray("0-0/1");
        QTest::newRow("three rows") << u"ostrel_gw_rows"_qs << QByteArray("{\"p_n\":3}") << QByteArray()
                                    << 200 << QByteArray("0-2/*");
        // Three rows have the positions 0 to 2, and count=exact turns the * into the total, 3.
        QTest::newRow("three rows counted") << u"ostrel_gw_rows"_qs << QByteArray("{\"p_n\":3}")
                                            << QByteArray("count=exact") << 200 << QByteArray("0-2/3");
        // Without rows there is no first or last position, so * stands there as well. The status
        // is still 200.
        QTest::newRow("no rows") << u"ostrel_gw_rows"_qs << QByteArray("{\"p_n\":0}") << QByteArray() << 200
                                 << QByteArray("*/*");
        // A void result counts as one row in the range although the 204 has no body.
        QTest::newRow("void") << u"ostrel_gw_nothing"_qs << QByteArray("{}") << QByteArray() << 204
                              << QByteArray("0-0/*");
    }
    void contentRangeOnResults() {
        QFETCH(QString, function);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, prefer);
        QFETCH(int, status);
        QFETCH(QByteArray, range);
        auto c = connect();
        // An empty column means that no Prefer header is sent at all, not one without a value.
        c->send(call(function, body, prefer.isEmpty() ? QByteArray() : "Prefer: " + prefer + "\r\n"));
        const std::optional<RawReply> r = c->read();
        QVERIFY(r);
        QCOMPARE(r->status, status);
        QCOMPARE(r->header("content-range"), range);
    }

    // The request as the platform shows it to the database, with the client's address as the
    // platform's edge sets it, whatever the client claims.
    void requestSettingsReachTheDatabase() {
        auto c = connect();
        // The first two headers claim addresses that are not the client's. The last two are the
        // same header in different case, to see how repeats are merged.
        c->send(
            call(u"ostrel_gw_request"_qs, "{}",
                 "X-Forwarded-For: 10.9.8.7\r\nCF-Connecting-IP: 10.1.1.1\r\nX-Other: a\r\nx-other: b\r\n"));
        const std::optional<RawReply> r = c->read();
        QVERIFY(r);
        QCOMPARE(r->status, 200);
        const QJsonObject o = QJsonDocument::fromJson(r->body).object();
        const QJsonObject h = o.value(u"headers").toObject();
        QCOMPARE(h.value(u"cf-connecting-ip").toString(), u"127.0.0.1"_qs);
        QCOMPARE(h.value(u"x-real-ip").toString(), u"127.0.0.1"_qs);
        // This header is extended, not replaced: the client's claim stays in front and the real
        // address is added at the end, so only the last entry can be relied on.
        QCOMPARE(h.value(u"x-forwarded-for").toString(), u"10.9.8.7, 127.0.0.1"_qs);
        // Header names reach the database in lower case, and the values of a repeated header are
        // joined in the order they were sent.
        QCOMPARE(h.value(u"x-other").toString(), u"a, b"_qs);
        QCOMPARE(h.value(u"apikey").toString(), QString::fromUtf8(env->publishableKey));
        QCOMPARE(o.value(u"method").toString(), u"POST"_qs);
        QCOMPARE(o.value(u"path").toString(), u"/rest/v1/rpc/ostrel_gw_request"_qs);
        QCOMPARE(o.value(u"claims").toObject().value(u"role").toString(), u"anon"_qs);
    }

    // Slow clients, against a gateway of the test's own with short timeouts.
    void slowClientsAreCutOff() {
        // Declared before the process, so it is destroyed after it: when a check fails and returns
        // early, QProcess first kills the gateway, then the certificate and key files are removed.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString cert = dir.filePath(u"cert.pem"_qs);
        const QString key = dir.filePath(u"key.pem"_qs);
        QProcess openssl;
        // Makes a self-signed certificate valid for one day. -nodes leaves the key without a
        // passphrase, so nothing waits for input.
        openssl.start(u"openssl"_qs, {u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs,
                                      u"-days"_qs, u"1"_qs, u"-subj"_qs, u"/CN=ostrel.localhost"_qs,
                                      u"-keyout"_qs, key, u"-out"_qs, cert});
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);
        QFile apikey(dir.filePath(u"apikey"_qs));
        QVERIFY(apikey.open(QIODevice::WriteOnly));
        apikey.write("sb_publishable_slowtest");
        // Closing flushes the key to disk before the gateway is started and reads the file.
        apikey.close();
        QProcess gateway;
        const QString portFile = dir.filePath(u"port"_qs);
        gateway.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The limits are 700 ms for a request and 1500 ms for an idle connection. The waits in the
        // cases below are chosen around these two numbers and have to change with them.
        gateway.start(QStringLiteral(OSTREL_SERVICE_BINARY),
                      {u"--cert"_qs, cert, u"--key"_qs, key, u"--apikey-file"_qs, apikey.fileName(),
                       u"--database"_qs, QString::fromUtf8(env->databaseUrl), u"--port-file"_qs, portFile,
                       u"--request-timeout"_qs, u"700"_qs, u"--idle-timeout"_qs, u"1500"_qs});
        QVERIFY(gateway.waitForStarted());
        // The gateway picks its port itself and writes it to this file, so content in the file is
        // the sign that it can be reached.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(portFile).size() > 0, 10000);
        QFile pf(portFile);
        QVERIFY(pf.open(QIODevice::ReadOnly));
        const quint16 port = quint16(pf.readAll().trimmed().toUInt());

        // Every case needs a connection of its own, because the gateway closes each one in the
        // end.
        const auto open = [&] { return std::make_unique<RawHttp>(u"127.0.0.1"_qs, port, QString()); };
        // A head that trickles in too slowly: 408, closed.
        {
            auto c = open();
            QVERIFY(c->connected());
            QElapsedTimer t;
            t.start();
            // Lacks the empty line that ends a head, so it would stay unfinished even if all of it
            // were sent.
            const QByteArray head = "POST /rest/v1/rpc/x HTTP/1.1\r\nHost: x\r\n";
            for (char ch : head) {
                c->send(QByteArray(1, ch));
                QThread::msleep(40);
                // Sending stops short of the 700 ms limit, at about 15 of the 39 bytes, because
                // bytes written to a connection that is being closed could reset it and lose the
                // 408.
                if (t.elapsed() > 600)
                    break;
            }
            const std::optional<RawReply> r = c->read(5000);
            QVERIFY(r);
            QCOMPARE(r->status, 408);
            // Counted from the first byte; well above the 700 ms limit, to leave room for a slow
            // machine.
            QVERIFY(t.elapsed() < 3000);
            QVERIFY(c->closedWithin(3000));
        }
        // A body that stops halfway: 408, closed.
        {
            auto c = open();
            // Five of the promised 100 bytes arrive. The key k is not the one in the file, yet 408
            // is expected and not 401, so the wait for the body comes before any answer about the
            // key.
            c->send(
                "POST /rest/v1/rpc/x HTTP/1.1\r\nHost: x\r\napikey: k\r\nContent-Length: 100\r\n\r\n{\"a\":");
            const std::optional<RawReply> r = c->read(5000);
            QVERIFY(r);
            QCOMPARE(r->status, 408);
            QVERIFY(c->closedWithin(3000));
        }
        // An idle connection is closed without a word; a busy one is not.
        {
            auto idle = open();
            QVERIFY(idle->connected());
            // 800 ms lies between the two limits: a connection that has not begun a request must
            // outlive the request limit of 700 ms and fall only to the idle one.
            QVERIFY(!idle->closedWithin(800));
            QVERIFY(idle->closedWithin(3000));
            // No 408 may be sent here, since the client has asked nothing and could take it for
            // the answer to its next request.
            QVERIFY(idle->pending().isEmpty());
        }
        // A client that never finishes its TLS handshake is dropped too.
        {
            // A plain TCP socket that sends no byte, so the gateway waits for a handshake that
            // never starts.
            QTcpSocket raw;
            raw.connectToHost(u"127.0.0.1"_qs, port);
            QVERIFY(raw.waitForConnected(5000));
            QElapsedTimer t;
            t.start();
            // No event loop runs here; waitForReadyRead is what lets the socket notice that the
            // other side has closed. It returns at least every 100 ms, so the 5 s limit holds.
            while (raw.state() == QAbstractSocket::ConnectedState && t.elapsed() < 5000)
                raw.waitForReadyRead(100);
            QVERIFY(raw.state() != QAbstractSocket::ConnectedState);
        }
        // Asks the process to exit, and it has to do so by itself within 10 s, after the clients
        // it has cut off.
        gateway.terminate();
        QVERIFY(gateway.waitForFinished(10000));
    }
};

// QCoreApplication is enough, as nothing here draws. The .moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ServiceGatewayTest)
#include "test_service_gateway.moc"
