// Who may call the line, end to end through the real gateway over TLS in front of the real database:
// revoked tokens, pairing codes and joins, other lines, bad input, the API key, routes, body sizes
// and the storage closed to the API roles.

#include "contractfixture.h"

// Each test registers its own devices, calls the service through `client` and, where the answer
// alone is not enough, looks into the tables through `db`. Refusals are mostly bracketed by two
// snapshot() calls that must be equal, so nothing that writes may be placed between them. The
// tests do not build on each other's devices; only the rows of the bad input test share one.
class ServiceAccessTest : public ContractFixture {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this slot before the others and skips them if it fails. They use client, db and
    // env without checking them, so the connection has to be made here.
    void initTestCase() { connectService(); }

    void disconnectRevokesThatToken() {
        // Three devices share a's line, and the stranger has a line of its own.
        const Device a = registerDevice();
        const Device b = joinedDevice(a, u"Phone"_qs);
        const Device c = joinedDevice(a, u"Tablet"_qs);
        const Device stranger = registerDevice();

        // Another line's device is not ours to disconnect.
        const QString before = snapshot();
        // The stranger gets 404, the same answer as for something that does not exist, not a
        // refusal that would confirm the id.
        QCOMPARE(client->call(stranger.token, u"disconnect"_qs, {{u"id"_qs, b.id}}).status, 404);
        QCOMPARE(snapshot(), before);

        QCOMPARE(client->call(a.token, u"disconnect"_qs, {{u"id"_qs, b.id}}).status, 200);
        // A revoked token is refused for ordinary calls and also for create, so it cannot be
        // registered again under the old value.
        QCOMPARE(client->call(b.token, u"ostrel_manifest"_qs).status, 401);
        QCOMPARE(client->create(b.token, u"Phone"_qs).status, 401);
        // Of a, b and c, the line keeps a and c.
        QCOMPARE(client->call(a.token, u"devices"_qs).array().size(), 2);
        // A device may disconnect itself.
        QCOMPARE(client->call(c.token, u"disconnect"_qs, {{u"id"_qs, c.id.toLower()}}).status, 200);
        // The id was sent in lower case, whatever case the service gave it in, and still had to
        // match.
        QCOMPARE(client->call(c.token, u"devices"_qs).status, 401);
        const QJsonArray left = client->call(a.token, u"devices"_qs).array();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0].toObject().value(u"id").toString(), a.id);
    }

    void pairingCodes() {
        const Device host = registerDevice();
        const Reply invite = client->call(host.token, u"invite"_qs);
        QCOMPARE(invite.status, 200);
        const QString code = invite.object().value(u"code").toString();
        // Ten characters from A to Z and 2 to 9, so the digits 0 and 1 do not occur.
        QVERIFY2(QRegularExpression(u"^[A-Z2-9]{10}$"_qs).match(code).hasMatch(), qPrintable(code));
        // Casting the whole row to text searches every column at once, so the code must not be
        // stored in the clear anywhere in invites.
        QCOMPARE(
            db->value("select count(*) from ostrel_private.invites where position($1 in invites::text) > 0",
                      {code.toUtf8()}),
            u"0"_qs);

        // Compared without regard to case, and good for one join only.
        const Device first = registerDevice(u"Phone"_qs);
        // The join uses the code in lower case, while the reuse below sends it exactly as issued.
        // The 404 there therefore comes from the code being spent, not from its spelling.
        QCOMPARE(client->call(first.token, u"join"_qs, {{u"code"_qs, code.toLower()}}).status, 200);
        QCOMPARE(client->call(host.token, u"devices"_qs).array().size(), 2);
        const Device second = registerDevice(u"Tablet"_qs);
        const Reply reused = client->call(second.token, u"join"_qs, {{u"code"_qs, code}});
        QCOMPARE(reused.status, 404);
        QVERIFY(!reused.message().isEmpty());
        // After the refused join the tablet is still alone on its own line.
        QCOMPARE(client->call(second.token, u"devices"_qs).array().size(), 1);

        // Five minutes: a code past its time is refused as expired.
        const QString late = client->call(host.token, u"invite"_qs).object().value(u"code").toString();
        // The row is found by the SHA-256 of the code, the form in which it is stored. If that
        // form changed, the update would match no row yet still succeed, and the join below would
        // then return 200 instead of 410.
        QVERIFY(db->exec("update ostrel_private.invites set expires_at = now() - interval '1 second'"
                         " where code_hash = sha256(convert_to($1, 'UTF8'))",
                         {late.toUtf8()}));
        const Reply expired = client->call(second.token, u"join"_qs, {{u"code"_qs, late}});
        // An expired code gets 410, unlike the 404 for one that is used or unknown.
        QCOMPARE(expired.status, 410);
        QVERIFY(expired.message().contains(u"expired"));
        QCOMPARE(client->call(second.token, u"devices"_qs).array().size(), 1);
    }

    void joinAttemptsAreLimited() {
        const Device host = registerDevice();
        const Device guesser = registerDevice(u"Phone"_qs);
        // Each guess is a new code, because failures are also limited per code and a repeated one
        // could hit that limit instead of the device's.
        for (int i = 0; i < 5; ++i) {
            const Reply r =
                client->call(guesser.token, u"join"_qs, {{u"code"_qs, ServiceClient::wrongCode()}});
            QCOMPARE(r.status, 404);
        }
        // The failures were recorded although the calls were refused.
        QCOMPARE(db->value("select count(*) from ostrel_private.join_failures where device_id = $1::uuid",
                           {guesser.id.toUtf8()}),
                 u"5"_qs);
        // The sixth attempt is refused even with a good code.
        const QString good = client->call(host.token, u"invite"_qs).object().value(u"code").toString();
        // The code is good and not yet used, so 429 can only come from the guesser's five earlier
        // failures.
        const Reply limited = client->call(guesser.token, u"join"_qs, {{u"code"_qs, good}});
        QCOMPARE(limited.status, 429);
        QVERIFY(!limited.message().isEmpty());
        // The host is still alone, so the refused attempt did not join the device on the side.
        QCOMPARE(client->call(host.token, u"devices"_qs).array().size(), 1);
        // Ten minutes later the device may try again.
        QVERIFY(
            db->exec("update ostrel_private.join_failures set failed_at = failed_at - interval '10 minutes'"
                     " where device_id = $1::uuid",
                     {guesser.id.toUtf8()}));
        // The same code works now, which also shows that the 429 above did not use it up. Moving
        // failed_at back by ten minutes takes the five failures out of the window without waiting.
        QCOMPARE(client->call(guesser.token, u"join"_qs, {{u"code"_qs, good}}).status, 200);
        QCOMPARE(client->call(host.token, u"devices"_qs).array().size(), 2);
    }

    // A join racing the last disconnect of the code's line, or a reset of it: whichever comes first,
    // nothing fails with a server error and nobody ends up joined to a line that is gone.
    void joinRacingTheEndOfItsLine_data() {
        // Each row names the call that ends the line, and the test runs in full for each of them.
        QTest::addColumn<QString>("ending");
        QTest::newRow("join vs last disconnect") << u"disconnect"_qs;
        QTest::newRow("join vs reset") << u"reset"_qs;
    }
    void joinRacingTheEndOfItsLine() {
        QFETCH(QString, ending);
        int joinedFirst = 0;
        // Which call wins depends on timing, so the race is repeated with two new devices and a
        // new code in every run.
        for (int run = 0; run < 200; ++run) {
            const Device host = registerDevice(u"Mac"_qs);
            const Device joiner = registerDevice(u"Phone"_qs);
            const QString code = client->call(host.token, u"invite"_qs).object().value(u"code").toString();
            QVERIFY(!code.isEmpty());
            Reply joined;
            Reply ended;
            std::atomic<int> ready{0};
            // A starting gate: each thread adds one and spins until both have arrived, so that the
            // two requests leave as close together as possible. The 2 must match the number of
            // threads, or they would wait forever or start apart.
            const auto go = [&ready] {
                ready.fetch_add(1);
                while (ready.load() < 2)
                    QThread::yieldCurrentThread();
            };
            std::unique_ptr<QThread> a(QThread::create([&] {
                // Each thread has its own client, since a QNetworkAccessManager may only be used
                // in the thread it belongs to. It is built before the gate so that its setup does
                // not delay one side of the race.
                ServiceClient c(*env);
                go();
                joined = c.call(joiner.token, u"join"_qs, {{u"code"_qs, code}});
            }));
            std::unique_ptr<QThread> b(QThread::create([&] {
                ServiceClient c(*env);
                go();
                ended = ending == u"reset"_qs ? c.call(host.token, u"reset"_qs)
                                              : c.call(host.token, u"disconnect"_qs, {{u"id"_qs, host.id}});
            }));
            a->start();
            b->start();
            // Both threads must have finished before `joined` and `ended` are read. Waiting also
            // comes before any check, because a failing check returns from the test while the
            // threads still refer to its local variables.
            a->wait();
            b->wait();
            // Names the run and both answers, so that a failure which depends on timing can be
            // understood from the log alone.
            const QByteArray what = QByteArray::number(run) + ": join " + QByteArray::number(joined.status) +
                                    ' ' + joined.body + ", " + ending.toUtf8() + ' ' +
                                    QByteArray::number(ended.status) + ' ' + ended.body;
            // Ending the line has to succeed in either order; only the join may lose, and then
            // with 404 because its code went with the line.
            QVERIFY2(ended.status == 200, what.constData());
            QVERIFY2(joined.status == 200 || joined.status == 404, what.constData());
            // Asked after both calls are over, so this is the settled state of the joiner's token.
            const int joinerNow = client->call(joiner.token, u"devices"_qs).status;
            if (joined.status == 200 && ending == u"reset"_qs) {
                // Joined before the reset: the reset took the newcomer with it, for good.
                QVERIFY2(joinerNow == 401, what.constData());
                QVERIFY2(client->create(joiner.token, u"Phone"_qs).status == 401, what.constData());
            } else {
                // Two cases end here. A join refused with 404 leaves the phone on its own line,
                // and a join that beat the disconnect leaves it on the host's line, since a
                // disconnect removes only the host.
                QVERIFY2(joinerNow == 200, what.constData());
            }
            // Adds 1 for true and 0 for false.
            joinedFirst += joined.status == 200;
        }
        // For information only: no particular split is required, but 0 or 200 would mean that the
        // runs covered just one order.
        qInfo("%s: the join came first in %d of 200 runs", qPrintable(ending), joinedFirst);
    }

    void anotherLineSeesNothing() {
        const Device a = registerDevice();
        const Device a2 = joinedDevice(a, u"Phone"_qs);
        const Device b = registerDevice();
        const QString secret = newId();
        QCOMPARE(put(a, item(secret, u"private"_qs)), 200);
        // Taken after the upload, so it contains the item; the comparison further down shows that
        // none of b's calls altered it.
        const QJsonObject aBefore = manifest(a);

        QVERIFY(manifest(b).value(u"items").toArray().isEmpty());
        // Fetching an id that the line does not have is no error: the answer is 200 with an empty
        // array. Acknowledging it, or using it as the starting point of a manifest, gives 404.
        QCOMPARE(client->call(b.token, u"ostrel_fetch_item"_qs, {{u"p_id"_qs, secret}}).array().size(), 0);
        QCOMPARE(
            client->call(b.token, u"ostrel_ack"_qs, {{u"p_id"_qs, secret}, {u"p_device"_qs, u"B"_qs}}).status,
            404);
        QCOMPARE(client->call(b.token, u"ostrel_manifest"_qs, {{u"p_after"_qs, secret}}).status, 404);
        QCOMPARE(client->call(b.token, u"delete"_qs, {{u"id"_qs, secret}}).status, 200); // b's own line only
        // From here b makes the calls that affect a whole line: clear, switching sync off and
        // reset. Each succeeds for b and must leave a's line as it was.
        QCOMPARE(client->call(b.token, u"clear"_qs).status, 200);
        QCOMPARE(client->call(b.token, u"ostrel_set_sync_enabled"_qs, {{u"p_enabled"_qs, false}}).status,
                 200);
        QCOMPARE(client->call(b.token, u"reset"_qs).status, 200);
        // Asked with a2's token, so the second device of the line is shown to be still valid as
        // well.
        const QJsonArray devices = client->call(a2.token, u"devices"_qs).array();
        QCOMPARE(devices.size(), 2);
        QCOMPARE(manifest(a), aBefore);
        // The same item id uploaded on another line is that line's own item.
        const Device c = registerDevice();
        // Ids are unique per line, not overall. The two fetches below must each return their own
        // line's text, so neither upload replaced the other.
        QCOMPARE(put(c, item(secret, u"c's own"_qs)), 200);
        QCOMPARE(client->call(c.token, u"ostrel_fetch_item"_qs, {{u"p_id"_qs, secret}})
                     .array()
                     .at(0)
                     .toObject()
                     .value(u"text")
                     .toString(),
                 u"c's own"_qs);
        QCOMPARE(client->call(a.token, u"ostrel_fetch_item"_qs, {{u"p_id"_qs, secret}})
                     .array()
                     .at(0)
                     .toObject()
                     .value(u"text")
                     .toString(),
                 u"private"_qs);
    }

    void badInputIsRefusedAndChangesNothing_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("function");
        // Builds the usual three-argument body. The action and data are pasted in unescaped, so
        // they must already be valid inside JSON; this is what lets a row supply data of the wrong
        // type. TOKEN is replaced by a real token when the row runs.
        const auto call = [](const QString& action, const QByteArray& data) -> QByteArray {
            return "{\"p_token\":\"TOKEN\",\"p_action\":\"" + action.toUtf8() + "\",\"p_data\":" + data + '}';
        };
        // newRow takes a C string, so names put together as a QByteArray go through here.
        const auto row = [](const QByteArray& name) -> QTestData& { return QTest::newRow(name.constData()); };
        const QString pub = u"ostrel_public"_qs;
        QTest::newRow("malformed json") << QByteArray("{\"p_token\":") << 400 << pub;
        QTest::newRow("array body") << QByteArray("[1,2]") << 400 << pub;
        QTest::newRow("array of unlike objects") << QByteArray("[{\"a\":1},{\"b\":1}]") << 400 << pub;
        // Handed whole to the function, which takes an object of its three arguments only.
        QTest::newRow("empty body") << QByteArray() << 404 << pub;
        QTest::newRow("empty array body") << QByteArray("[]") << 400 << pub;
        QTest::newRow("scalar body") << QByteArray("\"TOKEN\"") << 400 << pub;
        // The function is looked up by the names of its arguments, so one missing or one extra
        // means that no such function is found: 404 and not 400.
        QTest::newRow("missing argument")
            << QByteArray("{\"p_token\":\"TOKEN\",\"p_action\":\"devices\"}") << 404 << pub;
        // chopped(1) removes the closing brace so that a fourth member can be appended.
        QTest::newRow("extra argument")
            << QByteArray(call(u"devices"_qs, "{}").chopped(1) + ",\"x\":1}") << 404 << pub;
        QTest::newRow("unknown function") << call(u"devices"_qs, "{}") << 404 << u"ostrel_nothing"_qs;
        QTest::newRow("unknown action") << call(u"ostrel_explode"_qs, "{}") << 400 << pub;
        QTest::newRow("action as number")
            << QByteArray("{\"p_token\":\"TOKEN\",\"p_action\":7,\"p_data\":{}}") << 400 << pub;
        // A token of the wrong type counts as an unknown token, so it gets 401 where other wrong
        // types get 400.
        QTest::newRow("token as object")
            << QByteArray("{\"p_token\":{},\"p_action\":\"devices\",\"p_data\":{}}") << 401 << pub;
        QTest::newRow("data as string") << call(u"devices"_qs, "\"x\"") << 400 << pub;
        QTest::newRow("enabled as string")
            << call(u"ostrel_set_sync_enabled"_qs, "{\"p_enabled\":\"false\"}") << 400 << pub;
        QTest::newRow("enabled missing") << call(u"ostrel_set_sync_enabled"_qs, "{}") << 400 << pub;
        QTest::newRow("fetch id as number") << call(u"ostrel_fetch_item"_qs, "{\"p_id\":5}") << 400 << pub;
        QTest::newRow("item as array")
            << call(u"ostrel_put"_qs, "{\"p_item\":[],\"generation\":0}") << 400 << pub;
        QTest::newRow("item without id")
            << call(u"ostrel_put"_qs, "{\"p_item\":{\"text\":\"a\"},\"generation\":0}") << 400 << pub;
        QTest::newRow("generation as string")
            << call(u"ostrel_put"_qs,
                    "{\"p_item\":{\"id\":\"" + newId().toUtf8() + "\"},\"generation\":\"0\"}")
            << 400 << pub;
        // The id is well formed in this row and the one before, which leaves the generation as the
        // reason for the refusal.
        QTest::newRow("generation fraction")
            << call(u"ostrel_put"_qs, "{\"p_item\":{\"id\":\"" + newId().toUtf8() + "\"},\"generation\":0.5}")
            << 400 << pub;
        // Items every other device must be able to read: a wrong shape is refused, not stored.
        const auto badItem = [&](const QByteArray& name, const QByteArray& fields) {
            row("item " + name) << call(u"ostrel_put"_qs, "{\"p_item\":{\"id\":\"" + newId().toUtf8() + "\"" +
                                                              fields + "},\"generation\":0}")
                                << 400 << pub;
        };
        // The valid remainder of an item. A row that spoils text, richText or image appends it, so
        // that only the field under test is wrong; rows that spoil one of these four fields write
        // them out themselves.
        const QByteArray rest = ",\"created\":1.5,\"device\":\"Mac\",\"uploaded\":false,\"receivedBy\":[]";
        badItem("text as number", ",\"text\":5" + rest);
        badItem("text missing", rest);
        badItem("text null", ",\"text\":null" + rest);
        badItem("created as string",
                ",\"text\":\"a\",\"created\":\"1.5\",\"device\":\"Mac\",\"uploaded\":false,"
                "\"receivedBy\":[]");
        badItem("device missing", ",\"text\":\"a\",\"created\":1.5,\"uploaded\":false,\"receivedBy\":[]");
        badItem("uploaded as number", ",\"text\":\"a\",\"created\":1.5,\"device\":\"Mac\",\"uploaded\":0,"
                                      "\"receivedBy\":[]");
        badItem("receivedBy missing",
                ",\"text\":\"a\",\"created\":1.5,\"device\":\"Mac\",\"uploaded\":false");
        badItem("receivedBy as string",
                ",\"text\":\"a\",\"created\":1.5,\"device\":\"Mac\",\"uploaded\":false,"
                "\"receivedBy\":\"Mac\"");
        badItem("receivedBy with a number", ",\"text\":\"a\",\"created\":1.5,\"device\":\"Mac\","
                                            "\"uploaded\":false,\"receivedBy\":[\"Mac\",3]");
        badItem("richText not base64", ",\"text\":\"a\",\"richText\":\"not base64!\"" + rest);
        // Five characters are not a whole number of base64 groups of four.
        badItem("richText cut short", ",\"text\":\"a\",\"richText\":\"e1xyd\"" + rest);
        // The length of eight is right, but padding may only stand at the end.
        badItem("richText padding inside", ",\"text\":\"a\",\"richText\":\"e1==dGYx\"" + rest);
        // The doubled backslash reaches the service as the JSON escape for a newline, so the body
        // is valid JSON and only the decoded string is wrong. Some base64 decoders would skip such
        // a break.
        badItem("richText with a line break", ",\"text\":\"a\",\"richText\":\"e1xy\\ndGYx\"" + rest);
        badItem("image as number", ",\"text\":\"a\",\"image\":7" + rest);
        badItem("image as array", ",\"text\":\"a\",\"image\":[1,2]" + rest);
        QTest::newRow("ack without label")
            << call(u"ostrel_ack"_qs, "{\"p_id\":\"" + newId().toUtf8() + "\"}") << 400 << pub;
        // The shared device has no join attempts left, yet this row expects 400 and not 429: the
        // type of the code is checked before the limit.
        QTest::newRow("join code as number") << call(u"join"_qs, "{\"code\":12345}") << 400 << pub;
        QTest::newRow("known revision as object")
            << call(u"ostrel_manifest"_qs, "{\"p_known_revision\":{}}") << 400 << pub;
        QTest::newRow("boolean argument from text")
            << QByteArray("{\"p_token\":\"TOKEN\",\"p_action\":\"devices\",\"p_data\":\"{\"}") << 400 << pub;

        // Strings that look like SQL, in every field.
        const QList<QByteArray> sqlish = {"'; delete from ostrel_private.items; --",
                                          "\\\" ); drop table ostrel_private.devices; --", "x' or '1'='1",
                                          "$$; select pg_sleep(5); $$"};
        // Every string is valid inside a JSON string; the quote in the second one is already
        // escaped. The bodies therefore parse, and the text reaches the field being tested.
        for (const QByteArray& s : sqlish) {
            // Twelve characters are enough to tell the four strings apart in the row names.
            const QByteArray tag = s.left(12);
            row("sql in token " + tag)
                << QByteArray("{\"p_token\":\"" + s + "\",\"p_action\":\"devices\",\"p_data\":{}}") << 401
                << pub;
            row("sql in action " + tag) << call(QString::fromUtf8(s), "{}") << 400 << pub;
            row("sql in id " + tag) << call(u"delete"_qs, "{\"id\":\"" + s + "\"}") << 400 << pub;
            row("sql in after " + tag)
                << call(u"ostrel_manifest"_qs, "{\"p_after\":\"" + s + "\"}") << 400 << pub;
            row("sql in item id " + tag)
                << call(u"ostrel_put"_qs, "{\"p_item\":{\"id\":\"" + s + "\"},\"generation\":0}") << 400
                << pub;
            row("sql in code " + tag) << call(u"join"_qs, "{\"code\":\"" + s + "\"}") << 429 << pub;
            // A member name that is no argument of the function makes the lookup fail, as in the
            // rows with a missing or an extra argument.
            row("sql as key " + tag) << QByteArray("{\"" + s + "\":1,\"p_token\":\"TOKEN\"}") << 404 << pub;
            // Percent-encoded, so that the quotes, spaces and semicolons stay within the one path
            // segment that names the function.
            row("sql as function " + tag) << call(u"devices"_qs, "{}") << 404
                                          << QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(s)));
        }
    }
    void badInputIsRefusedAndChangesNothing() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, function);
        // Made once, when the first row runs, and kept for the rest. That is sound only because
        // every row is refused and leaves the device as it was.
        static Device d = [this] {
            Device dev = registerDevice();
            // Used up its join attempts, so that a code-shaped guess is refused before it is counted.
            for (int i = 0; i < 5; ++i)
                client->call(dev.token, u"join"_qs, {{u"code"_qs, ServiceClient::wrongCode()}});
            return dev;
        }();
        // The match is case-sensitive, so the argument name p_token is untouched. Rows without the
        // placeholder go out as they are.
        body.replace("TOKEN", d.token.toUtf8());
        // Taken after the device exists, since registering it and its failed joins write to the
        // database.
        const QString before = snapshot();
        const Reply r = client->post(function, body, client->key());
        QCOMPARE(r.status, status);
        // Each refusal must also carry a message in its JSON body, not just a status.
        QVERIFY2(!r.message().isEmpty(), r.body.constData());
        QCOMPARE(snapshot(), before);
    }

    void apikeyIsChecked() {
        const Device d = registerDevice();
        // A complete and valid call, so that the key is the only thing that can be refused.
        const QByteArray body =
            "{\"p_token\":\"" + d.token.toUtf8() + "\",\"p_action\":\"clear\",\"p_data\":{}}";
        const QString before = snapshot();
        // In order: no header at all, an empty key, a wrong one, the right key without its last
        // character, and the right key with one added. The last two would pass a comparison that
        // stopped at the shorter length.
        const QList<std::optional<QByteArray>> keys = {std::nullopt, QByteArray(), QByteArray("wrong"),
                                                       client->key().chopped(1), client->key() + 'x'};
        for (const auto& key : keys) {
            const Reply r = client->post(u"ostrel_public"_qs, body, key);
            QCOMPARE(r.status, 401);
            QVERIFY(!r.message().isEmpty());
        }
        QCOMPARE(snapshot(), before);
        // The same body with the right key succeeds, which shows that the refusals above were due
        // to the key alone.
        QCOMPARE(client->post(u"ostrel_public"_qs, body, client->key()).status, 200);
    }

    void routesAndMethods() {
        // The path exists but not for GET, hence 405; the two paths below do not exist at all,
        // even though the first of them names a real table.
        QCOMPARE(client->request("GET", u"/rest/v1/rpc/ostrel_public"_qs, {}).status, 405);
        QCOMPARE(client->request("POST", u"/rest/v1/ostrel_private.items"_qs, "{}").status, 404);
        QCOMPARE(client->request("POST", u"/elsewhere"_qs, "{}").status, 404);
        // With a JSON content type the body {} would give 404 for its missing arguments, so 415
        // shows that the type is checked before the function is looked up.
        const Reply wrongType = client->post(u"ostrel_public"_qs, "{}", client->key(), "text/plain");
        QCOMPARE(wrongType.status, 415);
    }

    void oversizedBodiesAreRefused() {
        // Sizes are checked here, not speed (bench_service measures that under the API role's limit):
        // the role's statement timeout is lifted for this database meanwhile.
        const auto timeoutHere = [this](const QByteArray& what) {
            return db->exec("do $$ begin execute pg_catalog.format('alter role anon in database %I " + what +
                            "', pg_catalog.current_database()); end $$");
        };
        QVERIFY2(timeoutHere("set statement_timeout = 0"), qPrintable(db->lastError));
        // A failing check returns from the test early, so the reset hangs on a guard that runs on
        // every way out.
        const auto restore = qScopeGuard([&] { timeoutHere("reset statement_timeout"); });
        const Device d = registerDevice();
        const QString before = snapshot();
        // Over the gateway's limit.
        const QByteArray huge = "{\"p_token\":\"" + d.token.toUtf8() +
                                "\",\"p_action\":\"ostrel_put\",\"p_data\":{\"p_item\":{\"id\":\"" +
                                newId().toUtf8() + "\",\"text\":\"" + QByteArray(64 * 1024 * 1024, 'a') +
                                "\"},\"generation\":0}}";
        // 64 MiB of text is 67108864 bytes, and the JSON around it comes on top.
        const Reply tooBig = client->post(u"ostrel_public"_qs, huge, client->key());
        QCOMPARE(tooBig.status, 413);
        QVERIFY(!tooBig.message().isEmpty());
        // Under the gateway's limit but an item over 48 MB.
        const QByteArray big = "{\"p_token\":\"" + d.token.toUtf8() +
                               "\",\"p_action\":\"ostrel_put\",\"p_data\":{\"p_item\":{\"id\":\"" +
                               newId().toUtf8() + "\",\"text\":\"" + QByteArray(48000001, 'a') +
                               "\"},\"generation\":0}}";
        // One byte over 48000000 in the text alone. The item also lacks fields that are required
        // elsewhere, yet the answer must be 413 and not 400, so the size is judged before the
        // shape.
        const Reply itemTooBig = client->post(u"ostrel_public"_qs, big, client->key());
        QCOMPARE(itemTooBig.status, 413);
        QVERIFY(!itemTooBig.message().isEmpty());
        // Covers both refusals, since the snapshot was taken before the first.
        QCOMPARE(snapshot(), before);
        // The connection and the service stay usable.
        QCOMPARE(client->call(d.token, u"devices"_qs).status, 200);

        // A large item the apps may send (just under 32 MB of text) goes through whole.
        const QString id = newId();
        const QString text(31000000, u'z');
        QCOMPARE(put(d, item(id, text)), 200);
        const Reply back = client->call(d.token, u"ostrel_fetch_item"_qs, {{u"p_id"_qs, id}});
        QCOMPARE(back.status, 200);
        // Only the length is compared, which is enough to notice a text that was cut short.
        QCOMPARE(back.array().at(0).toObject().value(u"text").toString().size(), text.size());
    }

    // Straight over TLS, for what a client library would not send.
    QByteArray rawExchange(const QByteArray& head, const QByteArray& body, const QByteArray& waitFor) {
        // Uses the socket's blocking calls, so no event loop is needed. Qt Test does not run this
        // as a test although it stands among the slots, because it takes arguments and returns a
        // value. Without a connection it returns the error as text, which then fails the caller's
        // check on the start of the answer and is printed there.
        QSslSocket socket;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        QFile ca(env->caFile);
        if (ca.open(QIODevice::ReadOnly))
            tls.addCaCertificates(QSslCertificate::fromData(ca.readAll(), QSsl::Pem));
        socket.setSslConfiguration(tls);
        socket.connectToHostEncrypted(env->url.host(), quint16(env->url.port()));
        if (!socket.waitForEncrypted(10000))
            return "no connection: " + socket.errorString().toUtf8();
        socket.write(head);
        QByteArray got;
        // Collects into `got` until the marker appears anywhere in it, 20 seconds pass or the
        // server closes. A marker that is already there returns at once. The read after the loop
        // picks up what arrived together with the close.
        const auto readUntil = [&](const QByteArray& marker) {
            QElapsedTimer t;
            t.start();
            while (!got.contains(marker) && t.elapsed() < 20000 &&
                   socket.state() == QAbstractSocket::ConnectedState) {
                socket.waitForReadyRead(1000);
                got += socket.readAll();
            }
            got += socket.readAll();
        };
        // The body is held back until the server has reacted to the head, which is the behaviour
        // under test.
        readUntil(waitFor);
        if (!body.isEmpty()) {
            socket.write(body);
            // A blank line followed directly by a brace marks the JSON body of the final answer.
            // The interim 100 response also ends in a blank line, but the next status line follows
            // it, so it does not match.
            readUntil("\r\n\r\n{");
            readUntil("}");
        }
        return got;
    }

    void requestHeadsAreAnsweredEarly() {
        // Ends after a header line without the blank line, so that each request can add its own
        // headers and close the head itself.
        const QByteArray common =
            "POST /rest/v1/rpc/ostrel_public HTTP/1.1\r\nHost: " + env->url.host().toUtf8() +
            "\r\napikey: " + client->key() + "\r\nContent-Type: application/json\r\n";
        // A declared body over the limit is refused before any of it is sent.
        const QByteArray refused = rawExchange(common + "Content-Length: 100000000\r\n\r\n", {}, "}");
        QVERIFY2(refused.startsWith("HTTP/1.1 413 "), refused.constData());
        QVERIFY(refused.contains("\"message\""));
        // A client that waits for "100 Continue" gets it, then its answer.
        const QByteArray answered =
            rawExchange(common + "Content-Length: 2\r\nExpect: 100-continue\r\n\r\n", "{}", "\r\n\r\n");
        // The interim response comes first and has no headers of its own. The final 404 belongs to
        // the body {}, which names none of the function's arguments.
        QVERIFY2(answered.startsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 "), answered.constData());
        QVERIFY2(answered.contains("\"message\""), answered.constData());
    }

    // What the REST layer does for functions in general: void, boolean, chosen status, missing grants.
    void gatewayMapsResultsAndErrors() {
        // The helper functions are written with create or replace, so any left behind by a run
        // that stopped before the drop do no harm.
        QVERIFY2(db->exec("create or replace function public.ostrel_check_void(p_x text) returns void "
                          "language sql as 'select'"),
                 qPrintable(db->lastError));
        // p_y has a default, so that calls with and without it can both be tried.
        QVERIFY(db->exec("create or replace function public.ostrel_check_bool(p_x boolean, p_y integer "
                         "default 1) returns boolean"
                         " language sql as 'select not p_x'"));
        // A function chooses its HTTP status by setting response.status; the `true` limits the
        // setting to the current transaction. The second select is the result, as a SQL function
        // returns that of its last statement.
        QVERIFY(
            db->exec("create or replace function public.ostrel_check_status() returns jsonb language sql as"
                     " $$select set_config('response.status', '202', true); select '{\"a\":1}'::jsonb$$"));
        QVERIFY(db->exec("create or replace function public.ostrel_check_raise(p_code text) returns jsonb "
                         "language plpgsql as"
                         " $$begin raise exception using errcode = p_code, message = 'raised', detail = 'd', "
                         "hint = 'h'; end$$"));
        QVERIFY(db->exec("create or replace function public.ostrel_check_nogrant() returns integer language "
                         "sql as 'select 1'"));
        // Postgres lets everyone execute a new function by default, so leaving out the grant is
        // not enough and the right has to be taken away.
        QVERIFY(db->exec("revoke all on function public.ostrel_check_nogrant() from public"));
        // The argument types are part of the name here, because Postgres tells overloaded
        // functions apart by them.
        for (const char* f : {"ostrel_check_void(text)", "ostrel_check_bool(boolean, integer)",
                              "ostrel_check_status()", "ostrel_check_raise(text)"})
            QVERIFY(db->exec(QByteArray("grant execute on function public.") + f + " to anon"));

        Reply r = client->post(u"ostrel_check_void"_qs, "{\"p_x\":\"a\"}", client->key());
        // A void function has nothing to return, so the answer is 204 with an empty body.
        QCOMPARE(r.status, 204);
        QVERIFY(r.body.isEmpty());
        r = client->post(u"ostrel_check_bool"_qs, "{\"p_x\":true}", client->key());
        QCOMPARE(r.status, 200);
        // The result is the bare JSON value, with no object or array around it. This call leaves
        // out p_y, so an argument with a default may be missing without the 404 that a required
        // one causes.
        QCOMPARE(r.body, QByteArray("false"));
        r = client->post(u"ostrel_check_bool"_qs, "{\"p_x\":false,\"p_y\":3}", client->key());
        QCOMPARE(r.body, QByteArray("true"));
        r = client->post(u"ostrel_check_status"_qs, "{}", client->key());
        QCOMPARE(r.status, 202);
        QCOMPARE(r.object().value(u"a").toInt(), 1);
        r = client->post(u"ostrel_check_nogrant"_qs, "{}", client->key());
        // 42501 is Postgres's code for insufficient privilege; for the anonymous role it becomes
        // 401.
        QCOMPARE(r.status, 401);
        QCOMPARE(r.object().value(u"code").toString(), u"42501"_qs);

        // A code of PT and three digits sets the status directly, so PT418 gives 418. The others
        // go by their meaning: P0001 is a plain raise and 22023 an invalid parameter, both 400;
        // 23505 is a unique violation, 409; XX000 is an internal error, 500.
        const QList<std::pair<QByteArray, int>> codes = {{"PT418", 418}, {"PT401", 401}, {"P0001", 400},
                                                         {"23505", 409}, {"XX000", 500}, {"22023", 400}};
        for (const auto& [code, status] : codes) {
            r = client->post(u"ostrel_check_raise"_qs, "{\"p_code\":\"" + code + "\"}", client->key());
            QCOMPARE(r.status, status);
            const QJsonObject o = r.object();
            QCOMPARE(o.value(u"code").toString(), QString::fromLatin1(code));
            QCOMPARE(o.value(u"message").toString(), u"raised"_qs);
            // The field is called detail in Postgres but details in the JSON answer.
            QCOMPARE(o.value(u"details").toString(), u"d"_qs);
            QCOMPARE(o.value(u"hint").toString(), u"h"_qs);
        }
        db->exec(
            "drop function public.ostrel_check_void(text), public.ostrel_check_bool(boolean, integer),"
            " public.ostrel_check_status(), public.ostrel_check_raise(text), public.ostrel_check_nogrant()");
    }

    void storageIsClosedToTheApiRoles() {
        // Row-level security on every table, no table readable by the API roles.
        QCOMPARE(db->value("select count(*) from pg_class where relnamespace = 'ostrel_private'::regnamespace"
                           " and relkind = 'r' and not relrowsecurity"),
                 u"0"_qs);
        // Without this the zero above could also come from a schema with no tables in it.
        QVERIFY(db->value("select count(*) from pg_class where relnamespace = 'ostrel_private'::regnamespace "
                          "and relkind = 'r'")
                    .toInt() >= 8);
        for (const char* role : {"anon", "authenticated"}) {
            // Without usage on the schema a role cannot reach what is inside, whatever rights it
            // has on single tables. The table check below is a second barrier that must hold by
            // itself.
            QCOMPARE(db->value(QByteArray("select has_schema_privilege('") + role +
                               "', 'ostrel_private', 'usage')"),
                     u"f"_qs);
            // has_table_privilege is true if the role holds any one of the listed rights, so a
            // count of 0 means that it has none of the four on any table.
            QCOMPARE(
                db->value(
                    QByteArray(
                        "select count(*) from pg_class c where relnamespace = 'ostrel_private'::regnamespace"
                        " and relkind = 'r' and has_table_privilege('") +
                    role + "', c.oid, 'select,insert,update,delete')"),
                u"0"_qs);
        }
        // The two functions: definer rights, empty search path, callable by anon and service_role only.
        for (const char* fn : {"public.ostrel_public(json)", "public.ostrel_public_items(json)",
                               "public.ostrel_public_create(text,text)"}) {
            // The cast to regprocedure finds the function by name and argument types and fails if
            // there is none, so a renamed function or a changed signature makes the checks below
            // fail too.
            const QByteArray f = QByteArray("'") + fn + "'::regprocedure";
            // Definer rights let a caller reach the closed tables only through the function. The
            // fixed empty search path goes with that: otherwise the caller's own path could decide
            // which objects the function's unqualified names refer to.
            QCOMPARE(db->value("select prosecdef from pg_proc where oid = " + f), u"t"_qs);
            // An empty search path; other settings (a fetch's working memory) may come beside it.
            QCOMPARE(db->value("select array_to_string(array(select c from unnest(proconfig) c"
                               " where c like 'search\\_path=%'), ',') from pg_proc where oid = " +
                               f),
                     u"search_path=\"\""_qs);
            QCOMPARE(db->value("select has_function_privilege('anon', " + f + ", 'execute')"), u"t"_qs);
            QCOMPARE(db->value("select has_function_privilege('service_role', " + f + ", 'execute')"),
                     u"t"_qs);
            QCOMPARE(db->value("select has_function_privilege('authenticated', " + f + ", 'execute')"),
                     u"f"_qs);
            // Grantee 0 stands for PUBLIC. A function with default rights has a null proacl and
            // gives no rows here, but the check on `authenticated` above catches that case, since
            // rights of PUBLIC extend to every role.
            QCOMPARE(db->value("select count(*) from pg_proc p, aclexplode(p.proacl) a where p.oid = " + f +
                               " and a.grantee = 0"),
                     u"0"_qs);
        }
        // As anon, straight at the tables: refused.
        QVERIFY(db->exec("begin"));
        // Local to the transaction, so the rollback gives the connection its own role back for
        // later use.
        QVERIFY(db->exec("set local role anon"));
        QVERIFY(!db->exec("select count(*) from ostrel_private.items"));
        // lastError starts with the SQLSTATE, so this accepts only a lack of privilege and not,
        // say, a misspelt table.
        QVERIFY2(db->lastError.startsWith(u"42501"), qPrintable(db->lastError));
        // The refused select has aborted the transaction, and Postgres accepts no further query on
        // this connection until it is ended.
        db->exec("rollback");
    }
};

// Supplies main with a QCoreApplication, which the network classes need for their events, and
// without any GUI.
QTEST_GUILESS_MAIN(ServiceAccessTest)
#include "test_service_access.moc"
