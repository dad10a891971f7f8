// The gateway's decoding of requests and its mapping of database errors, without network or database.
#include "rpcmapping.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace ostrel::gateway;

namespace {

RpcFunction ostrelPublic() {
    return {u"public"_qs,
            u"ostrel_public"_qs,
            {{u"p_token"_qs, u"text"_qs}, {u"p_action"_qs, u"text"_qs}, {u"p_data"_qs, u"jsonb"_qs}},
            0,
            false,
            false};
}

RpcFunction wholeBody(bool returnsSet) {
    return {u"public"_qs, u"w"_qs, {{QString(), u"json"_qs}}, 0, false, returnsSet};
}

} // namespace

class ServiceMappingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusForSqlState_data() {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<int>("status");
        QTest::newRow("PT401") << QByteArray("PT401") << 401;
        QTest::newRow("PT423") << QByteArray("PT423") << 423;
        QTest::newRow("PT with letters") << QByteArray("PTabc") << 500;
        QTest::newRow("PT out of range") << QByteArray("PT999") << 500;
        QTest::newRow("raise default") << QByteArray("P0001") << 400;
        QTest::newRow("unique") << QByteArray("23505") << 409;
        QTest::newRow("foreign key") << QByteArray("23503") << 409;
        QTest::newRow("privilege") << QByteArray("42501") << 401;
        QTest::newRow("undefined function") << QByteArray("42883") << 404;
        QTest::newRow("too large") << QByteArray("54000") << 413;
        QTest::newRow("connection") << QByteArray("08006") << 503;
        QTest::newRow("internal") << QByteArray("XX000") << 500;
        QTest::newRow("bad input syntax") << QByteArray("22P02") << 400;
        QTest::newRow("garbage") << QByteArray("abc") << 500;
    }
    void statusForSqlState() {
        QFETCH(QByteArray, state);
        QFETCH(int, status);
        QCOMPARE(ostrel::gateway::statusForSqlState(state), status);
    }

    void functionName_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("rpc") << u"/rest/v1/rpc/ostrel_public"_qs << u"ostrel_public"_qs;
        QTest::newRow("no name") << u"/rest/v1/rpc/"_qs << QString();
        QTest::newRow("nested") << u"/rest/v1/rpc/a/b"_qs << QString();
        QTest::newRow("table") << u"/rest/v1/items"_qs << QString();
        QTest::newRow("NUL inside") << (u"/rest/v1/rpc/ostrel_public"_qs + QChar(0) + u"x"_qs) << QString();
        QTest::newRow("long") << (u"/rest/v1/rpc/"_qs + QString(64, u'a')) << QString(64, u'a');
    }
    void functionName() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(rpcFunctionName(path).value_or(QString()), name);
    }

    void bodyKeys_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("keys");
        QTest::newRow("object") << QByteArray("{\"a\":1,\"b\":{\"c\":2}}") << true << 2;
        QTest::newRow("empty object") << QByteArray("{}") << true << 0;
        QTest::newRow("empty") << QByteArray() << false << 0;
        QTest::newRow("array") << QByteArray("[]") << false << 0;
        QTest::newRow("scalar") << QByteArray("true") << false << 0;
        QTest::newRow("broken") << QByteArray("{\"a\":") << false << 0;
        QTest::newRow("nul inside") << QByteArray("{\"a\":\"x\0y\"}", 12) << false << 0;
    }
    void bodyKeys() {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(int, keys);
        const BodyKeys k = ostrel::gateway::bodyKeys(body);
        QCOMPARE(!k.error.has_value(), ok);
        if (ok) {
            QCOMPARE(k.keys.size(), keys);
        } else {
            QCOMPARE(k.error->status, 400);
            QCOMPARE(QJsonDocument::fromJson(k.error->body).object().value(u"code").toString(),
                     u"PGRST102"_qs);
        }
    }

    void matchingByArgumentNames() {
        const QList<RpcFunction> candidates{ostrelPublic()};
        QVERIFY(matchFunction(candidates, {u"p_data"_qs, u"p_token"_qs, u"p_action"_qs}));
        QVERIFY(!matchFunction(candidates, {u"p_token"_qs, u"p_action"_qs}));
        QVERIFY(!matchFunction(candidates, {u"p_token"_qs, u"p_action"_qs, u"p_data"_qs, u"x"_qs}));
        QVERIFY(!matchFunction(candidates, {}));
        RpcFunction withDefault = ostrelPublic();
        withDefault.defaults = 1;
        QVERIFY(matchFunction({withDefault}, {u"p_token"_qs, u"p_action"_qs}));
        QVERIFY(!matchFunction({withDefault}, {u"p_token"_qs, u"p_data"_qs}));
    }

    // Named arguments first; otherwise the one function taking the whole body, as the REST layer does.
    void matchingTheWholeBody() {
        const RpcFunction whole = wholeBody(false);
        QCOMPARE(matchFunction({whole}, {u"anything"_qs})->name, u"w"_qs);
        QCOMPARE(matchFunction({whole}, {})->name, u"w"_qs);
        QCOMPARE(matchFunction({whole, ostrelPublic()}, {u"p_data"_qs, u"p_token"_qs, u"p_action"_qs})->name,
                 u"ostrel_public"_qs);
        RpcFunction other = whole;
        other.arguments.first().type = u"jsonb"_qs;
        QVERIFY(!matchFunction({whole, other}, {u"a"_qs})); // two of them: ambiguous
        RpcFunction text = whole;
        text.arguments.first().type = u"text"_qs;
        QVERIFY(!matchFunction({text}, {u"a"_qs}));
        RpcFunction named = whole;
        named.arguments.first().name = u"body"_qs;
        QVERIFY(!matchFunction({named}, {u"a"_qs}));
    }

    void callStatementHoldsOnlyCatalogNames() {
        RpcFunction f = ostrelPublic();
        const QByteArray sql = callStatement(f, {u"p_data"_qs, u"p_token"_qs, u"p_action"_qs});
        QCOMPARE(sql,
                 QByteArray("SELECT coalesce(pg_catalog.json_agg(_r) -> 0, 'null')::pg_catalog.text FROM "
                            "pg_catalog.json_to_record($1::pg_catalog.json) AS _b(\"p_token\" text, "
                            "\"p_action\" text, \"p_data\" jsonb), LATERAL \"public\".\"ostrel_public\"("
                            "\"p_token\" := _b.\"p_token\", \"p_action\" := _b.\"p_action\", "
                            "\"p_data\" := _b.\"p_data\") AS _r"));
        f.returnsVoid = true;
        QVERIFY(callStatement(f, {u"p_token"_qs})
                    .startsWith("SELECT \"public\".\"ostrel_public\"(\"p_token\" := "));
        QCOMPARE(callStatement(RpcFunction{u"public"_qs, u"f"_qs, {}, 0, false, false}, {}),
                 QByteArray("SELECT coalesce(pg_catalog.json_agg(_r) -> 0, 'null')::pg_catalog.text FROM "
                            "\"public\".\"f\"() AS _r"));
        // The whole body, whatever its keys, goes to a function with one unnamed json argument.
        const RpcFunction whole = wholeBody(true);
        QVERIFY(callTakesBody(whole, {}));
        QCOMPARE(callStatement(whole, {u"a"_qs}),
                 QByteArray("SELECT coalesce(pg_catalog.json_agg(_r), '[]')::pg_catalog.text FROM "
                            "\"public\".\"w\"($1::pg_catalog.json) AS _r"));
        QCOMPARE(quoteIdentifier(u"a\"b"_qs), QByteArray("\"a\"\"b\""));
    }

    void notFoundLooksLikeTheRestLayer() {
        const HttpReply r = functionNotFound(u"public"_qs, u"nope"_qs, {u"b"_qs, u"a"_qs});
        QCOMPARE(r.status, 404);
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        QCOMPARE(o.value(u"code").toString(), u"PGRST202"_qs);
        QCOMPARE(o.value(u"message").toString(),
                 u"Could not find the function public.nope(a, b) in the schema cache"_qs);
        QVERIFY(o.contains(u"hint") && o.contains(u"details"));
    }

    void requestHead_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("expect");
        QTest::addColumn<bool>("malformed");
        QTest::newRow("plain") << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 12\r\n\r\n{}") << true
                               << qint64(12) << false << false;
        QTest::newRow("expect, any case")
            << QByteArray("POST /x HTTP/1.1\r\nEXPECT:  100-Continue \r\ncontent-length:5\r\n\r\n") << true
            << qint64(5) << true << false;
        QTest::newRow("unfinished") << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 12\r\n") << false
                                    << qint64(-1) << false << false;
        QTest::newRow("no length") << QByteArray("POST /x HTTP/1.1\r\nHost: a\r\n\r\n") << true << qint64(-1)
                                   << false << false;
        QTest::newRow("bad length") << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 1e9\r\n\r\n") << true
                                    << qint64(-1) << false << true;
        QTest::newRow("huge length") << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n")
                                     << true << qint64(99999999999) << false << false;
    }
    void requestHead() {
        QFETCH(QByteArray, head);
        QFETCH(bool, complete);
        QFETCH(qint64, length);
        QFETCH(bool, expect);
        QFETCH(bool, malformed);
        const RequestHead h = inspectHead(head);
        QCOMPARE(h.complete, complete);
        QCOMPARE(h.contentLength, length);
        QCOMPARE(h.expectContinue, expect);
        QCOMPARE(h.malformed, malformed);
    }

    void responseStatusSetting() {
        QCOMPARE(responseStatus("404").value_or(0), 404);
        QCOMPARE(responseStatus(" 201 ").value_or(0), 201);
        QVERIFY(!responseStatus(""));
        QVERIFY(!responseStatus("99"));
        QVERIFY(!responseStatus("abc"));
    }
};

QTEST_GUILESS_MAIN(ServiceMappingTest)
#include "test_service_mapping.moc"
