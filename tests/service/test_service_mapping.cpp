// The gateway's decoding of requests and its mapping of database errors, without network or database.
#include "rpcmapping.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace ostrel::gateway;

namespace {

// A function with three named arguments, none with a default, that returns a single value. Tests
// copy it and change one field at a time.
RpcFunction ostrelPublic() {
    return {u"public"_qs,
            u"ostrel_public"_qs,
            {{u"p_token"_qs, u"text"_qs}, {u"p_action"_qs, u"text"_qs}, {u"p_data"_qs, u"jsonb"_qs}},
            0,
            false,
            false};
}

// The single argument has an empty name, and that together with its json type is what makes the
// function take the whole body.
RpcFunction wholeBody(bool returnsSet) {
    return {u"public"_qs, u"w"_qs, {{QString(), u"json"_qs}}, 0, false, returnsSet};
}

} // namespace

// Each slot calls the mapping functions directly. A slot ending in _data fills the table for the
// slot of the same name, which runs once per row; the column names and types must match its QFETCH
// lines.
class ServiceMappingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The message column matters only for the states that mean different things depending on the
    // text; the other rows mostly leave it empty.
    void statusForSqlState_data() {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("status");
        QTest::newRow("PT401") << QByteArray("PT401") << QByteArray() << 401;
        // The three digits after PT are the status itself, so PT423 gives 423. The next two rows
        // show the fallback to 500 when they are not digits or not a usable status.
        QTest::newRow("PT423") << QByteArray("PT423") << QByteArray() << 423;
        QTest::newRow("PT with letters") << QByteArray("PTabc") << QByteArray() << 500;
        QTest::newRow("PT out of range") << QByteArray("PT999") << QByteArray() << 500;
        // P0001, a plain raise, is the caller's error. The next row shows that its neighbour P0002
        // is not treated the same.
        QTest::newRow("raise default") << QByteArray("P0001") << QByteArray() << 400;
        QTest::newRow("plpgsql") << QByteArray("P0002") << QByteArray() << 500;
        QTest::newRow("unique") << QByteArray("23505") << QByteArray() << 409;
        QTest::newRow("foreign key") << QByteArray("23503") << QByteArray() << 409;
        QTest::newRow("privilege") << QByteArray("42501") << QByteArray() << 401;
        QTest::newRow("undefined function")
            << QByteArray("42883") << QByteArray("function f() does not exist") << 404;
        // Same state as the row above, told apart only by the function named in the message.
        QTest::newRow("xmlagg") << QByteArray("42883") << QByteArray("function xmlagg(text) does not exist")
                                << 406;
        QTest::newRow("too complex") << QByteArray("54000") << QByteArray() << 500;
        QTest::newRow("stack depth") << QByteArray("54001") << QByteArray() << 500;
        QTest::newRow("admin shutdown") << QByteArray("57P01") << QByteArray("terminating connection") << 503;
        // Shares class 57 with the shutdown above but gives 500 and not 503, so the class alone
        // does not decide.
        QTest::newRow("statement timeout") << QByteArray("57014") << QByteArray("canceling statement") << 500;
        QTest::newRow("subquery rows")
            << QByteArray("21000")
            << QByteArray("more than one row returned by a subquery used as an expression") << 500;
        // State 21000 again, but this message means that the request lacked a filter, which is the
        // caller's error and not the server's.
        QTest::newRow("safe update") << QByteArray("21000") << QByteArray("DELETE requires a WHERE clause")
                                     << 400;
        // For 22023 too the message decides: a role that does not exist gives 401, any other bad
        // parameter 400.
        QTest::newRow("unknown role")
            << QByteArray("22023") << QByteArray("role \"x\" does not exist") << 401;
        QTest::newRow("bad parameter") << QByteArray("22023") << QByteArray("invalid value") << 400;
        QTest::newRow("out of memory") << QByteArray("53200") << QByteArray() << 503;
        // The exception in class 53: a configured limit gives 500, while running out of memory
        // gives 503.
        QTest::newRow("config limit") << QByteArray("53400") << QByteArray() << 500;
        QTest::newRow("connection") << QByteArray("08006") << QByteArray() << 503;
        QTest::newRow("deadlock") << QByteArray("40P01") << QByteArray() << 500;
        QTest::newRow("internal") << QByteArray("XX000") << QByteArray() << 500;
        QTest::newRow("bad input syntax") << QByteArray("22P02") << QByteArray() << 400;
        // A state that is not five characters long must still give a status.
        QTest::newRow("garbage") << QByteArray("abc") << QByteArray() << 500;
    }
    void statusForSqlState() {
        QFETCH(QByteArray, state);
        QFETCH(QByteArray, message);
        QFETCH(int, status);
        // The full name is needed: inside the class, the test slot of the same name hides the
        // gateway's function.
        QCOMPARE(ostrel::gateway::statusForSqlState(state, message), status);
    }

    // An empty name in the second column means that the path must give no function at all.
    void functionName_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("rpc") << u"/rest/v1/rpc/ostrel_public"_qs << u"ostrel_public"_qs;
        QTest::newRow("no name") << u"/rest/v1/rpc/"_qs << QString();
        QTest::newRow("nested") << u"/rest/v1/rpc/a/b"_qs << QString();
        QTest::newRow("table") << u"/rest/v1/items"_qs << QString();
        // The name must be refused, not cut at the NUL, since what comes before it is a valid
        // function name.
        QTest::newRow("NUL inside") << (u"/rest/v1/rpc/ostrel_public"_qs + QChar(0) + u"x"_qs) << QString();
        // One more than the 63 bytes PostgreSQL keeps of an identifier by default. The name still
        // comes back whole, not shortened.
        QTest::newRow("long") << (u"/rest/v1/rpc/"_qs + QString(64, u'a')) << QString(64, u'a');
    }
    void functionName() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(rpcFunctionName(path).value_or(QString()), name);
    }

    // The REST layer's reading of a call's body: an empty one is {}, [] and scalars name no argument, an
    // array of like objects calls once with its first.
    void bodyKeys_data() {
        // The keys column is the number of argument names found, and firstOfArray tells whether
        // they come from the first element of an array.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("keys");
        QTest::addColumn<bool>("firstOfArray");
        // Only the top level counts: a and b are arguments, while c belongs to the value of b.
        QTest::newRow("object") << QByteArray("{\"a\":1,\"b\":{\"c\":2}}") << true << 2 << false;
        QTest::newRow("empty object") << QByteArray("{}") << true << 0 << false;
        QTest::newRow("empty") << QByteArray() << true << 0 << false;
        QTest::newRow("empty array") << QByteArray("[]") << true << 0 << false;
        QTest::newRow("boolean") << QByteArray("true") << true << 0 << false;
        QTest::newRow("number") << QByteArray(" 5 ") << true << 0 << false;
        QTest::newRow("string") << QByteArray("\"x\"") << true << 0 << false;
        QTest::newRow("null") << QByteArray("null") << true << 0 << false;
        // The two objects list their keys in a different order, and still count as alike.
        QTest::newRow("like objects")
            << QByteArray("[{\"a\":1,\"b\":2},{\"b\":3,\"a\":4}]") << true << 2 << true;
        QTest::newRow("unlike objects") << QByteArray("[{\"a\":1},{\"b\":2}]") << false << 0 << false;
        QTest::newRow("array of scalars") << QByteArray("[1,2]") << false << 0 << false;
        QTest::newRow("object then scalar") << QByteArray("[{\"a\":1},2]") << false << 0 << false;
        // Unlike a body of no bytes at all, one of only spaces is an error.
        QTest::newRow("blank") << QByteArray("  ") << false << 0 << false;
        QTest::newRow("two values") << QByteArray("1,2") << false << 0 << false;
        QTest::newRow("broken") << QByteArray("{\"a\":") << false << 0 << false;
        // The length is given because a QByteArray made from the pointer alone would end at the
        // NUL, and the row would then test a body that is merely cut off.
        QTest::newRow("nul inside") << QByteArray("{\"a\":\"x\0y\"}", 12) << false << 0 << false;
    }
    void bodyKeys() {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(int, keys);
        QFETCH(bool, firstOfArray);
        const BodyKeys k = ostrel::gateway::bodyKeys(body);
        QCOMPARE(!k.error.has_value(), ok);
        // The keys mean something only when there is no error; otherwise the error is a ready
        // reply with status and JSON body.
        if (ok) {
            QCOMPARE(k.keys.size(), keys);
            QCOMPARE(k.firstOfArray, firstOfArray);
        } else {
            QCOMPARE(k.error->status, 400);
            QCOMPARE(QJsonDocument::fromJson(k.error->body).object().value(u"code").toString(),
                     u"PGRST102"_qs);
        }
    }

    void matchingByArgumentNames() {
        const QList<RpcFunction> candidates{ostrelPublic()};
        // The order of the names does not matter, only that the set fits the function's arguments.
        QVERIFY(matchFunction(candidates, {u"p_data"_qs, u"p_token"_qs, u"p_action"_qs}));
        // One name missing and no default to fill it, then one name too many, then none at all:
        // each rules the function out.
        QVERIFY(!matchFunction(candidates, {u"p_token"_qs, u"p_action"_qs}));
        QVERIFY(!matchFunction(candidates, {u"p_token"_qs, u"p_action"_qs, u"p_data"_qs, u"x"_qs}));
        QVERIFY(!matchFunction(candidates, {}));
        RpcFunction withDefault = ostrelPublic();
        // Defaults belong to the last arguments, as in PostgreSQL. With one default p_data may be
        // left out, but p_action may not.
        withDefault.defaults = 1;
        QVERIFY(matchFunction({withDefault}, {u"p_token"_qs, u"p_action"_qs}));
        QVERIFY(!matchFunction({withDefault}, {u"p_token"_qs, u"p_data"_qs}));
    }

    // Named arguments first; otherwise the one function taking the whole body, as the REST layer does.
    void matchingTheWholeBody() {
        const RpcFunction whole = wholeBody(false);
        // A function that takes the whole body fits whatever the keys are, and also when there are
        // none.
        QCOMPARE(matchFunction({whole}, {u"anything"_qs})->name, u"w"_qs);
        QCOMPARE(matchFunction({whole}, {})->name, u"w"_qs);
        // The whole-body function stands first in the list, so the result shows that matching
        // names win over position.
        QCOMPARE(matchFunction({whole, ostrelPublic()}, {u"p_data"_qs, u"p_token"_qs, u"p_action"_qs})->name,
                 u"ostrel_public"_qs);
        RpcFunction other = whole;
        other.arguments.first().type = u"jsonb"_qs;
        QVERIFY(!matchFunction({whole, other}, {u"a"_qs})); // two of them: ambiguous
        RpcFunction text = whole;
        // Only the JSON types can take the whole body; an unnamed text argument does not count.
        text.arguments.first().type = u"text"_qs;
        QVERIFY(!matchFunction({text}, {u"a"_qs}));
        RpcFunction named = whole;
        // With a name the argument is an ordinary one, and a key called a does not match it.
        named.arguments.first().name = u"body"_qs;
        QVERIFY(!matchFunction({named}, {u"a"_qs}));
    }

    void callStatementHoldsOnlyCatalogNames() {
        RpcFunction f = ostrelPublic();
        const QByteArray sql = callStatement(f, {u"p_data"_qs, u"p_token"_qs, u"p_action"_qs});
        // The body travels as the parameter $1, so no value from the request becomes part of the
        // SQL text. The arguments appear in the function's declared order although the keys were
        // given in another. LATERAL lets the call read the columns of _b, and the coalesce turns a
        // result without rows into a JSON null.
        QCOMPARE(sql,
                 QByteArray("SELECT coalesce(pg_catalog.json_agg(_r) -> 0, 'null')::pg_catalog.text FROM "
                            "pg_catalog.json_to_record($1::pg_catalog.json) AS _b(\"p_token\" text, "
                            "\"p_action\" text, \"p_data\" jsonb), LATERAL \"public\".\"ostrel_public\"("
                            "\"p_token\" := _b.\"p_token\", \"p_action\" := _b.\"p_action\", "
                            "\"p_data\" := _b.\"p_data\") AS _r"));
        // A void function has no result to gather, so it is called in the select list instead of
        // through json_agg.
        f.returnsVoid = true;
        QVERIFY(callStatement(f, {u"p_token"_qs})
                    .startsWith("SELECT \"public\".\"ostrel_public\"(\"p_token\" := "));
        // Without arguments there is nothing to unpack, and the statement has neither
        // json_to_record nor a parameter.
        QCOMPARE(callStatement(RpcFunction{u"public"_qs, u"f"_qs, {}, 0, false, false}, {}),
                 QByteArray("SELECT coalesce(pg_catalog.json_agg(_r) -> 0, 'null')::pg_catalog.text FROM "
                            "\"public\".\"f\"() AS _r"));
        // The whole body, whatever its keys, goes to a function with one unnamed json argument.
        const RpcFunction whole = wholeBody(true);
        QVERIFY(callTakesBody(whole, {}));
        // For a set the whole array is kept instead of its first element. json_agg over no rows is
        // null in SQL, hence the fallback to an empty array.
        QCOMPARE(
            callStatement(whole, {u"a"_qs}),
            QByteArray("SELECT coalesce(pg_catalog.json_agg(_r), '[]')::pg_catalog.text, pg_catalog.count(*) "
                       "FROM \"public\".\"w\"($1::pg_catalog.json) AS _r"));
        // A quote inside a name is doubled, so it cannot end the quoted identifier early.
        QCOMPARE(quoteIdentifier(u"a\"b"_qs), QByteArray("\"a\"\"b\""));
        // An array body: the arguments come from its first element.
        QVERIFY(callStatement(ostrelPublic(), {u"p_token"_qs}, true)
                    .contains("json_to_record(($1::pg_catalog.json) -> 0) AS _b(\"p_token\" text)"));
        // A set's statement also counts its rows, for Content-Range.
        f.returnsVoid = false;
        // The function was made void above, and that is undone first, since a void call has no
        // rows to count.
        f.returnsSet = true;
        QVERIFY(callStatement(f, {u"p_token"_qs}).contains("::pg_catalog.text, pg_catalog.count(*) FROM "));
    }

    void contentRangeOfResults() {
        // Positions start at 0 and include the last row, so 3 rows give 0-2. The part after the
        // slash is the total when a count was asked for and a star otherwise; with no rows the
        // range itself is a star.
        QCOMPARE(contentRange(1, false), QByteArray("0-0/*"));
        QCOMPARE(contentRange(3, false), QByteArray("0-2/*"));
        QCOMPARE(contentRange(0, false), QByteArray("*/*"));
        QCOMPARE(contentRange(3, true), QByteArray("0-2/3"));
        QCOMPARE(contentRange(0, true), QByteArray("*/0"));
        QVERIFY(wantsCount("count=exact"));
        // The preference may stand anywhere in a comma-separated list, in upper or lower case, and
        // with a kind of count other than exact.
        QVERIFY(wantsCount("return=minimal, Count=Planned"));
        QVERIFY(!wantsCount("count=none"));
        QVERIFY(!wantsCount(""));
    }

    // The publishable key in Authorization (as the platform's clients send it), or no bearer token at
    // all, is the anonymous role; any other bearer token is refused as the REST layer refuses a bad JWT.
    void authorizationHeader_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("message"); // empty: accepted
        const QByteArray key = "sb_publishable_abc";
        QTest::newRow("absent") << QByteArray() << QString();
        QTest::newRow("the key") << QByteArray("Bearer " + key) << QString();
        // Extra spaces around the key are ignored too, not just the case of the scheme.
        QTest::newRow("the key, scheme in any case") << QByteArray("bEARER  " + key + ' ') << QString();
        // No bearer token is present, so this counts as anonymous and is not an error.
        QTest::newRow("another scheme") << QByteArray("Basic dXNlcjpwYXNz") << QString();
        QTest::newRow("empty token") << QByteArray("Bearer")
                                     << u"Empty JWT is sent in Authorization header"_qs;
        // A token that is not the key is read as a JWT, whose three parts are separated by dots;
        // without a dot there is just one.
        QTest::newRow("one part") << QByteArray("Bearer abc") << u"Expected 3 parts in JWT; got 1"_qs;
        QTest::newRow("two parts") << QByteArray("Bearer a.b") << u"Expected 3 parts in JWT; got 2"_qs;
        // Three parts pass the count, so the refusal comes from the next step, the signature.
        QTest::newRow("unverifiable token")
            << QByteArray("Bearer eyJ.eyJ.sig") << u"JWT cryptographic operation failed"_qs;
        // The token must equal the key as a whole; starting with it is not enough. What remains is
        // a token without dots, hence one part.
        QTest::newRow("key with more")
            << QByteArray("Bearer " + key + 'x') << u"Expected 3 parts in JWT; got 1"_qs;
    }
    void authorizationHeader() {
        QFETCH(QByteArray, header);
        QFETCH(QString, message);
        const std::optional<HttpReply> r = authorizationError(header, "sb_publishable_abc");
        // An empty message column means that no error reply may come back, and such a row ends
        // here.
        QCOMPARE(r.has_value(), !message.isEmpty());
        if (!r)
            return;
        QCOMPARE(r->status, 401);
        const QJsonObject o = QJsonDocument::fromJson(r->body).object();
        QCOMPARE(o.value(u"code").toString(), u"PGRST301"_qs);
        QCOMPARE(o.value(u"message").toString(), message);
        // Both keys must be present whatever their value, because the test compares the shape of
        // the error here.
        QVERIFY(o.contains(u"details") && o.contains(u"hint"));
        QCOMPARE(r->headers.size(), 1);
        QCOMPARE(r->headers.at(0).first, QByteArray("WWW-Authenticate"));
        QVERIFY(r->headers.at(0).second.startsWith("Bearer error=\"invalid_token\""));
    }

    void profiles() {
        // No profile in the request means the exposed schema, just as naming it does.
        QVERIFY(!profileError("", u"public"_qs));
        QVERIFY(!profileError("public", u"public"_qs));
        // The private schema exists in the database, yet the request is refused by its name alone,
        // and the reply lists what is exposed.
        const std::optional<HttpReply> r = profileError("ostrel_private", u"public"_qs);
        QVERIFY(r);
        QCOMPARE(r->status, 406);
        const QJsonObject o = QJsonDocument::fromJson(r->body).object();
        QCOMPARE(o.value(u"code").toString(), u"PGRST106"_qs);
        QCOMPARE(o.value(u"message").toString(), u"Invalid schema: ostrel_private"_qs);
        QCOMPARE(o.value(u"hint").toString(), u"Only the following schemas are exposed: public"_qs);
    }

    void notFoundLooksLikeTheRestLayer() {
        const HttpReply r = functionNotFound(u"public"_qs, u"nope"_qs, {u"b"_qs, u"a"_qs});
        QCOMPARE(r.status, 404);
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        QCOMPARE(o.value(u"code").toString(), u"PGRST202"_qs);
        // The names were given as b, a and appear sorted, so the message does not depend on the
        // order of the keys in the body.
        QCOMPARE(o.value(u"message").toString(),
                 u"Could not find the function public.nope(a, b) in the schema cache"_qs);
        QVERIFY(o.contains(u"hint") && o.contains(u"details"));
    }

    void responseStatusSetting() {
        // value_or(0) turns a missing status into a failed comparison, where reading an empty
        // optional would be undefined.
        QCOMPARE(responseStatus("404").value_or(0), 404);
        QCOMPARE(responseStatus(" 201 ").value_or(0), 201);
        QVERIFY(!responseStatus(""));
        // A number alone is not enough: 99 is below the range of HTTP statuses, so it counts as no
        // setting, like empty text or letters.
        QVERIFY(!responseStatus("99"));
        QVERIFY(!responseStatus("abc"));
    }
};

// No GUI application is created, and these tests need neither a gateway nor a database to be
// running.
QTEST_GUILESS_MAIN(ServiceMappingTest)
#include "test_service_mapping.moc"
