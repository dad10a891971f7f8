// The limits a public key calls for, through the real gateway and database: per-line quotas, open
// pairing codes, join failures per device and code, registrations per address, and the
// bounded bookkeeping (revision per line, the deletions a manifest lists). Each test lowers the limit
// it checks in the limits table and the table is put back after it.
#include "rawhttp.h"
#include "serviceclient.h"

#include <QTest>
#include <QUuid>

namespace {

// Each call gives a fresh UUID, so no put meets an item of an earlier test. The form is upper case
// without braces, and the tests compare these strings with what the manifest returns.
QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Everything but id and text is fixed, so two items differ in size only by their text. The byte
// quota test counts on these other fields staying small.
QJsonObject item(const QString& id, const QString& text) {
    return {{u"id"_qs, id},
            {u"text"_qs, text},
            {u"created"_qs, 787654321.5},
            {u"device"_qs, u"Mac"_qs},
            {u"uploaded"_qs, false},
            {u"receivedBy"_qs, QJsonArray{}}};
}

} // namespace

class ServiceLimitsTest : public QObject {
    Q_OBJECT

    std::optional<ServiceEnvironment> env;
    // Null until initTestCase has read the environment, since both the client and the database
    // connection are built from it.
    std::unique_ptr<ServiceClient> client;
    // Goes straight to the private tables, past the gateway. The tests use it to lower limits, to
    // read counters and to move timestamps back instead of waiting for a window to pass.
    std::unique_ptr<AdminDatabase> db;
    // Name and value of each limit as text, read once before the first test changes anything.
    // cleanup writes these back, so they must not be refreshed later from a table a test has
    // altered.
    QList<std::pair<QByteArray, QByteArray>> saved;

    using Device = ServiceClient::Device;
    // Each call counts as one registration from this address, which matters in
    // registrationsPerAddress, where the number of calls decides when the limit is reached.
    Device registerDevice(const QString& name = QStringLiteral("Mac")) {
        return client->registerDevice(name);
    }
    // The name must be one the table holds: an update that matches no row is no error in SQL, and
    // the limit would stay as it was. A failing QVERIFY2 records the failure but returns only from
    // this helper, so the calling test runs on.
    void setLimit(const QByteArray& name, qint64 value) {
        QVERIFY2(db->exec("update ostrel_private.limits set value = $2::bigint where name = $1",
                          {name, QByteArray::number(value)}),
                 qPrintable(db->lastError));
    }
    // A new line is at generation 0, hence the default. After one clear the caller passes 1, and
    // std::nullopt leaves the key out of the request altogether. The reply comes back unchecked,
    // so a test can look at refusals as well as successes.
    Reply put(const Device& d, const QJsonObject& it, std::optional<qint64> generation = qint64(0)) {
        QJsonObject data{{u"p_item"_qs, it}};
        if (generation)
            data.insert(u"generation"_qs, *generation);
        return client->call(d.token, u"ostrel_put"_qs, data);
    }
    // Asks the database by device id, so a test can read the line's own row without the gateway
    // having to reveal it.
    QString lineOf(const Device& d) {
        return db->value("select line_id from ostrel_private.devices where id = $1::uuid", {d.id.toUtf8()});
    }
    // Returns only the body and drops the status, so a test that cares about the status must make
    // the call itself.
    QJsonObject manifest(const Device& d) { return client->call(d.token, u"ostrel_manifest"_qs).object(); }

private Q_SLOTS:
    // Qt Test runs this before the tests and skips them all if it fails, so they can use env,
    // client and db without checking them.
    void initTestCase() {
        QString problem;
        env = ServiceEnvironment::fromEnvironment(&problem);
        if (!env)
            QFAIL(qPrintable(problem));
        client = std::make_unique<ServiceClient>(*env);
        db = std::make_unique<AdminDatabase>(env->databaseUrl);
        QVERIFY2(db->isOpen(), qPrintable(db->error()));
        // One query fetches the whole table as name=value pairs joined by commas. This works as
        // long as no name holds a comma or an equals sign.
        const QString all =
            db->value("select string_agg(name || '=' || value, ',') from ostrel_private.limits");
        QVERIFY2(!all.isEmpty(), qPrintable(db->lastError));
        for (const QString& pair : all.split(u',')) {
            // The pair is cut at its first equals sign: line_items=3 has it at index 10, which
            // gives line_items and 3.
            const qsizetype eq = pair.indexOf(u'=');
            saved.append({pair.left(eq).toUtf8(), pair.mid(eq + 1).toUtf8()});
        }
    }
    // Every limit as it was before the test.
    void cleanup() {
        // Qt Test calls this after each test, also after a failed one, so a lowered limit does not
        // leak into the next test.
        for (const auto& [name, value] : saved)
            db->exec("update ostrel_private.limits set value = $2::bigint where name = $1", {name, value});
    }

    // Follows the count through its changes with a limit of 3: three puts fill the line, a fourth
    // is refused, a deletion brings it to 2, one more put fills it again, and a clear takes it to
    // 0.
    void lineItemQuota() {
        setLimit("line_items", 3);
        const Device d = registerDevice();
        QStringList ids;
        for (int i = 0; i < 3; ++i) {
            ids << newId();
            QCOMPARE(put(d, item(ids.last(), u"x"_qs)).status, 200);
        }
        // Kept to show that the refused put below does not count as a change of the line.
        const QString before =
            db->value("select revision from ostrel_private.lines where id = $1::uuid", {lineOf(d).toUtf8()});
        const Reply full = put(d, item(newId(), u"one too many"_qs));
        QCOMPARE(full.status, 413);
        QCOMPARE(
            full.message(),
            u"The shared history is full (3 items). Delete items or clear the history to share more."_qs);
        QCOMPARE(
            db->value("select revision from ostrel_private.lines where id = $1::uuid", {lineOf(d).toUtf8()}),
            before);
        // An item already there is no new item.
        QCOMPARE(put(d, item(ids.first(), u"x"_qs)).status, 200);
        // A deletion makes room; a clear empties the count.
        QCOMPARE(client->call(d.token, u"delete"_qs, {{u"id"_qs, ids.first()}}).status, 200);
        // Two of three places are taken after the deletion, so this put fits and the next one is
        // refused again.
        QCOMPARE(put(d, item(newId(), u"fits again"_qs)).status, 200);
        QCOMPARE(put(d, item(newId(), u"full again"_qs)).status, 413);
        QCOMPARE(client->call(d.token, u"clear"_qs).status, 200);
        // The line's row carries its own running totals. Joining them into one string checks in a
        // single query that the clear reset both the count and the bytes.
        QCOMPARE(
            db->value("select item_count || '/' || item_bytes from ostrel_private.lines where id = $1::uuid",
                      {lineOf(d).toUtf8()}),
            u"0/0"_qs);
        // The clear moved the line from generation 0 to 1, so these puts have to name 1. All three
        // places are free again, which the refusal of the fourth confirms.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(put(d, item(newId(), u"y"_qs), 1).status, 200);
        QCOMPARE(put(d, item(newId(), u"y"_qs), 1).status, 413);
        // The quota is the line's: another line is not affected.
        const Device other = registerDevice();
        // The limit is still 3 and the first line is still full, so a total over all lines would
        // refuse this put. The new line is at generation 0, which is the default.
        QCOMPARE(put(other, item(newId(), u"z"_qs)).status, 200);
    }

    // With 5000 bytes allowed, one text of 3000 fits, a second does not, and one of 1000 still
    // does.
    void lineByteQuota() {
        setLimit("line_bytes", 5000);
        const Device d = registerDevice();
        QCOMPARE(put(d, item(newId(), QString(3000, u'a'))).status, 200);
        const QString line = lineOf(d);
        const qint64 used =
            db->value("select item_bytes from ostrel_private.lines where id = $1::uuid", {line.toUtf8()})
                .toLongLong();
        // The stored size is the text plus the other fields, so the test allows up to 300 bytes
        // for them instead of fixing an exact number.
        QVERIFY2(used >= 3000 && used < 3300, qPrintable(QString::number(used)));
        // At least 3000 bytes are in use and this text adds 3000 more, which is over 5000 whatever
        // the other fields take.
        const Reply full = put(d, item(newId(), QString(3000, u'b')));
        QCOMPARE(full.status, 413);
        // The limit is told in megabytes, and 5000 bytes come out as 0. Only the start of the
        // message is compared.
        QVERIFY2(full.message().startsWith(u"The shared history is full (0 MB)."),
                 qPrintable(full.message()));
        // Less than 3300 bytes are in use and this item needs about 1300 at most, so it stays
        // under 5000. It fits only if the refused item left nothing behind in the byte count.
        QCOMPARE(put(d, item(newId(), QString(1000, u'c'))).status, 200);
        // The first and the third item; the refused one has no row.
        QCOMPARE(
            db->value("select count(*) from ostrel_private.items where line_id = $1::uuid", {line.toUtf8()}),
            u"2"_qs);
    }

    void openInvitesAreCapped() {
        setLimit("open_invites", 2);
        const Device host = registerDevice();
        QStringList codes;
        for (int i = 0; i < 2; ++i) {
            const Reply r = client->call(host.token, u"invite"_qs);
            QCOMPARE(r.status, 200);
            codes << r.object().value(u"code").toString();
        }
        // Both codes are unused and unexpired at this point, so the line stands exactly at its
        // limit of 2.
        const Reply third = client->call(host.token, u"invite"_qs);
        QCOMPARE(third.status, 429);
        QCOMPARE(third.message(),
                 u"This line already has 2 unused pairing codes. Use one of them, or wait five minutes."_qs);
        // The refused call must not have stored a code.
        QCOMPARE(db->value("select count(*) from ostrel_private.invites where line_id = $1::uuid",
                           {lineOf(host).toUtf8()}),
                 u"2"_qs);
        // A used code and an expired one are no longer open.
        const Device guest = registerDevice(u"Phone"_qs);
        // Using the first code leaves one open, so one more invite brings the line back to 2 and
        // the next is refused.
        QCOMPARE(client->call(guest.token, u"join"_qs, {{u"code"_qs, codes[0]}}).status, 200);
        QCOMPARE(client->call(host.token, u"invite"_qs).status, 200);
        QCOMPARE(client->call(host.token, u"invite"_qs).status, 429);
        // Moves the expiry of both open codes into the past. The used code is left alone, since it
        // no longer counts.
        QVERIFY(db->exec("update ostrel_private.invites set expires_at = now() - interval '1 second'"
                         " where line_id = $1::uuid and used_at is null",
                         {lineOf(host).toUtf8()}));
        QCOMPARE(client->call(host.token, u"invite"_qs).status, 200);
    }

    // Many devices guessing the same code run out; so does one device guessing many. Failures from
    // one address do not lock it out: another device there still joins with a valid code.
    void joinFailuresPerCodeAndDevice() {
        // A new device's join with `code`: its status.
        const auto join = [this](const QString& code) {
            return client->call(registerDevice().token, u"join"_qs, {{u"code"_qs, code}}).status;
        };
        setLimit("join_failures_code", 3);
        const QString code = ServiceClient::wrongCode();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(join(code), 404);
        const Reply limited = client->call(registerDevice().token, u"join"_qs, {{u"code"_qs, code}});
        QCOMPARE(limited.status, 429);
        QCOMPARE(limited.message(), u"Too many pairing attempts. Wait ten minutes and try again."_qs);
        QCOMPARE(join(ServiceClient::wrongCode()), 404);

        setLimit("join_failures_device", 2);
        const Device guesser = registerDevice();
        const auto guess = [&](const QString& c) {
            return client->call(guesser.token, u"join"_qs, {{u"code"_qs, c}}).status;
        };
        QCOMPARE(guess(ServiceClient::wrongCode()), 404);
        QCOMPARE(guess(ServiceClient::wrongCode()), 404);
        QCOMPARE(guess(ServiceClient::wrongCode()), 429);
        // Many more failures from this address, by fresh devices: more than a limit per address, were
        // there one still (the local stack lifts it; here it is put back at its old default).
        QVERIFY(db->exec("update ostrel_private.limits set value = 20 where name = 'join_failures_address'"));
        for (int i = 0; i < 25; ++i)
            QCOMPARE(join(ServiceClient::wrongCode()), 404);
        QVERIFY(db->value("select count(*) from ostrel_private.join_failures where address = '127.0.0.1'")
                    .toLongLong() >= 25);
        const Device host = registerDevice();
        const QString good = client->call(host.token, u"invite"_qs).object().value(u"code").toString();
        // The guesser itself stays limited, even with a valid code; anyone else there joins.
        QCOMPARE(guess(good), 429);
        QCOMPARE(join(good), 200);
    }

    // New devices per client address, by the address the platform's edge reports, not by what a
    // client claims.
    void registrationsPerAddress() {
        // Registrations of the last hour, which include those of the tests that ran before this
        // one.
        const qint64 recent =
            db->value("select count(*) from ostrel_private.registrations where address = '127.0.0.1'"
                      " and registered_at > now() - interval '1 hour'")
                .toLongLong();
        // With 10 recent registrations the limit becomes 12. The two devices registered next use
        // it up, and the create after them is refused.
        setLimit("registrations_address", recent + 2);
        const Device a = registerDevice();
        registerDevice();
        // Kept in a variable because the same token is tried again at the end, once the hour has
        // passed.
        const QString token = ServiceClient::newToken();
        const Reply refused = client->create(token, u"Mac"_qs);
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.message(),
                 u"Too many new devices from this network. Wait an hour and try again."_qs);
        // The table holds the SHA-256 of a token, not the token, so the row is looked up by hash.
        // The refusal must leave no device behind.
        QCOMPARE(db->value("select count(*) from ostrel_private.devices where token_hash = "
                           "sha256(convert_to($1, 'UTF8'))",
                           {token.toUtf8()}),
                 u"0"_qs);
        // A retried registration of a device that exists is answered as before.
        const Reply again = client->create(a.token, u"Mac"_qs);
        QCOMPARE(again.status, 200);
        // The same id shows that the token led to the existing device and that no second one was
        // made.
        QCOMPARE(again.object().value(u"id").toString(), a.id);
        // Claiming another address changes nothing.
        RawHttp raw(env->url.host(), quint16(env->url.port()), env->caFile);
        raw.send(
            rpcRequest(env->url.host(), env->publishableKey, u"ostrel_public_create"_qs,
                       "{\"p_token\":\"" + ServiceClient::newToken().toUtf8() + "\",\"p_name\":\"Mac\"}",
                       "CF-Connecting-IP: 10.1.2.3\r\nX-Forwarded-For: 10.1.2.3\r\nX-Real-IP: 10.1.2.3\r\n"));
        const std::optional<RawReply> spoofed = raw.read();
        QVERIFY(spoofed);
        QCOMPARE(spoofed->status, 429);
        // An hour later the address may register again.
        QVERIFY(db->exec(
            "update ostrel_private.registrations set registered_at = registered_at - interval '1 hour'"));
        // The token refused earlier registers normally now, so the refusal did not mark it in any
        // way.
        QCOMPARE(client->create(token, u"Mac"_qs).status, 200);
    }

    // A put that names no generation is accepted while the line has not been cleared, and refused
    // with 409 afterwards, because it may come from a device that has not seen the clear.
    void putWithoutGenerationAfterAClear() {
        const Device d = registerDevice();
        QCOMPARE(put(d, item(newId(), u"before"_qs), std::nullopt).status, 200);
        QCOMPARE(client->call(d.token, u"clear"_qs).status, 200);
        const Reply stale = put(d, item(newId(), u"from before the clear"_qs), std::nullopt);
        QCOMPARE(stale.status, 409);
        QCOMPARE(stale.message(), u"The shared history was cleared on another device. Sync again."_qs);
        // Here the key is present with a JSON null, unlike std::nullopt in put, which leaves it
        // out. Both must be refused alike.
        QJsonObject nullGeneration{{u"p_item"_qs, item(newId(), u"null"_qs)},
                                   {u"generation"_qs, QJsonValue()}};
        QCOMPARE(client->call(d.token, u"ostrel_put"_qs, nullGeneration).status, 409);
        // Neither of the two refused items got in, and the one from before the clear is gone.
        QVERIFY(manifest(d).value(u"items").toArray().isEmpty());
        QCOMPARE(put(d, item(newId(), u"after"_qs), 1).status, 200);
    }

    // Each line's revision counts its own changes only: another line's activity in between shows in
    // neither.
    void revisionCountsPerLine() {
        const Device a = registerDevice();
        const Device b = registerDevice();
        // The revision comes as a JSON string, so it is read as text first and then as a 64-bit
        // number.
        const qint64 startA = manifest(a).value(u"revision").toString().toLongLong();
        const qint64 startB = manifest(b).value(u"revision").toString().toLongLong();
        QCOMPARE(put(b, item(newId(), u"b"_qs)).status, 200);
        QCOMPARE(put(a, item(newId(), u"a"_qs)).status, 200);
        QCOMPARE(put(b, item(newId(), u"b"_qs)).status, 200);
        QCOMPARE(put(registerDevice(), item(newId(), u"elsewhere"_qs)).status, 200);
        QCOMPARE(put(b, item(newId(), u"b"_qs)).status, 200);
        // One put on the first line and three on the second, interleaved with each other and with
        // a third line. A counter shared by all lines would give larger steps.
        QCOMPARE(manifest(a).value(u"revision").toString().toLongLong(), startA + 1);
        QCOMPARE(manifest(b).value(u"revision").toString().toLongLong(), startB + 3);
    }

    // Two limits work together: the line remembers its last 5 deletions, and the manifest lists
    // the last 3 of those.
    void deletionsListedAreBounded() {
        setLimit("manifest_deleted", 3);
        setLimit("line_deleted", 5);
        const Device d = registerDevice();
        QStringList deleted;
        for (int i = 0; i < 7; ++i) {
            deleted << newId();
            QCOMPARE(put(d, item(deleted.last(), u"d"_qs)).status, 200);
            QCOMPARE(client->call(d.token, u"delete"_qs, {{u"id"_qs, deleted.last()}}).status, 200);
        }
        const QJsonArray listed = manifest(d).value(u"deleted").toArray();
        // Of the deletions 0 to 6 the manifest shows 4, 5 and 6, oldest first.
        QCOMPARE(listed, (QJsonArray{deleted[4], deleted[5], deleted[6]}));
        QCOMPARE(db->value("select count(*) from ostrel_private.deleted_items where line_id = $1::uuid",
                           {lineOf(d).toUtf8()}),
                 u"5"_qs);
        // Remembered deletions still keep late uploads out.
        QCOMPARE(put(d, item(deleted[2], u"late"_qs)).status, 200);
        // Deletion 2 is the oldest of the five still remembered and is no longer listed. The late
        // put is answered with 200, yet the item does not appear.
        QVERIFY(manifest(d).value(u"items").toArray().isEmpty());
    }

    void schemaHasIndexAndKeys() {
        // indkey[0] is the leading column of an index, so this counts indexes that can serve a
        // lookup by line, not ones that merely contain line_id further back.
        QCOMPARE(
            db->value("select count(*) from pg_index i join pg_attribute a on a.attrelid = i.indrelid"
                      " and a.attnum = i.indkey[0]"
                      " where i.indrelid = 'ostrel_private.invites'::regclass and a.attname = 'line_id'"),
            u"1"_qs);
        QCOMPARE(db->value("select count(*) from pg_constraint where conrelid = "
                           "'ostrel_private.join_failures'::regclass and contype = 'p'"),
                 u"1"_qs);
        // The limits and the registrations are as closed to the API roles as everything else.
        for (const char* table : {"ostrel_private.limits", "ostrel_private.registrations"}) {
            // Row security and table privileges are separate in PostgreSQL, so each is checked for
            // itself. Boolean results arrive as the text t or f.
            QCOMPARE(db->value(QByteArray("select relrowsecurity from pg_class where oid = '") + table +
                               "'::regclass"),
                     u"t"_qs);
            QCOMPARE(db->value(QByteArray("select has_table_privilege('anon', '") + table + "', 'select')"),
                     u"f"_qs);
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ServiceLimitsTest)
#include "test_service_limits.moc"
