// Quotas a holder of the publishable key cannot step around, through the real gateway and database:
// client addresses counted by network (and without one, all together), the lines and bytes of the
// lines one network opened, labels and pairing codes kept per line, a refused put that writes
// nothing, an upload racing its line's end, and items the apps could not read. Each test lowers
// the limit it checks in the limits table and the table is put back after it.
#include "rawhttp.h"
#include "serviceclient.h"

#include <QTest>
#include <QUuid>

namespace {

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QJsonObject item(const QString& id, const QString& text) {
    return {{u"id"_qs, id},
            {u"text"_qs, text},
            {u"created"_qs, 787654321.5},
            {u"device"_qs, u"Mac"_qs},
            {u"uploaded"_qs, false},
            {u"receivedBy"_qs, QJsonArray{}}};
}

} // namespace

class ServiceQuotasTest : public QObject {
    Q_OBJECT

    std::optional<ServiceEnvironment> env;
    std::unique_ptr<ServiceClient> client;
    std::unique_ptr<AdminDatabase> db;
    QList<std::pair<QByteArray, QByteArray>> saved;

    using Device = ServiceClient::Device;
    void setLimit(const QByteArray& name, qint64 value) {
        QVERIFY2(db->exec("update ostrel_private.limits set value = $2::bigint where name = $1",
                          {name, QByteArray::number(value)}),
                 qPrintable(db->lastError));
    }
    Reply put(const Device& d, const QJsonObject& it) {
        return client->call(d.token, u"ostrel_put"_qs, {{u"p_item"_qs, it}, {u"generation"_qs, 0}});
    }
    QString lineOf(const Device& d) {
        return db->value("select line_id from ostrel_private.devices where id = $1::uuid", {d.id.toUtf8()});
    }
    qint64 lineBytes(const Device& d) {
        return db
            ->value("select item_bytes from ostrel_private.lines where id = $1::uuid", {lineOf(d).toUtf8()})
            .toLongLong();
    }
    // What lines opened from this machine (127.0.0.1) hold: the base the byte limits are set from.
    qint64 localBytes(bool lastHour = false) {
        return db
            ->value(QByteArray("select coalesce(sum(item_bytes), 0) from ostrel_private.lines"
                               " where opened_from = '127.0.0.1'") +
                    (lastHour ? " and created_at > now() - interval '1 hour'" : ""))
            .toLongLong();
    }
    // A device on `host`'s line, joined with a fresh code.
    Device joined(const Device& host) {
        const Device d = client->registerDevice(u"Guest"_qs);
        const QString code = client->call(host.token, u"invite"_qs).object().value(u"code").toString();
        [&] { QCOMPARE(client->call(d.token, u"join"_qs, {{u"code"_qs, code}}).status, 200); }();
        return d;
    }

private Q_SLOTS:
    void initTestCase() {
        QString problem;
        env = ServiceEnvironment::fromEnvironment(&problem);
        if (!env)
            QFAIL(qPrintable(problem));
        client = std::make_unique<ServiceClient>(*env);
        db = std::make_unique<AdminDatabase>(env->databaseUrl);
        QVERIFY2(db->isOpen(), qPrintable(db->error()));
        const QString all =
            db->value("select string_agg(name || '=' || value, ',') from ostrel_private.limits");
        QVERIFY2(!all.isEmpty(), qPrintable(db->lastError));
        for (const QString& pair : all.split(u',')) {
            const qsizetype eq = pair.indexOf(u'=');
            saved.append({pair.left(eq).toUtf8(), pair.mid(eq + 1).toUtf8()});
        }
    }
    void cleanup() {
        for (const auto& [name, value] : saved)
            db->exec("update ostrel_private.limits set value = $2::bigint where name = $1", {name, value});
        db->exec("reset request.headers");
    }

    // Registrations as the platform's edge reports their address: each IPv4 address apart, an IPv6
    // /64 as one, and every request without an address (or with no address in it) as one together.
    void addressesCountByNetwork_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("shared");
        QTest::newRow("IPv4, another address") << QByteArray("192.0.2.1") << QByteArray("192.0.2.2") << false;
        QTest::newRow("IPv4, the same") << QByteArray("192.0.2.1") << QByteArray(" 192.0.2.1") << true;
        QTest::newRow("IPv6, the same /64")
            << QByteArray("2001:db8:0:1::1") << QByteArray("2001:db8:0:1:ffff:ffff:ffff:fffe") << true;
        QTest::newRow("IPv6, another /64")
            << QByteArray("2001:db8:0:1::1") << QByteArray("2001:db8:0:2::1") << false;
        QTest::newRow("no address, then garbage") << QByteArray() << QByteArray("not an address") << true;
    }
    void addressesCountByNetwork() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, shared);
        QVERIFY(db->exec("delete from ostrel_private.registrations"));
        setLimit("registrations_address", 1);
        const auto registerFrom = [&](const QByteArray& address) {
            const QJsonObject headers =
                address.isNull() ? QJsonObject{}
                                 : QJsonObject{{u"cf-connecting-ip"_qs, QString::fromUtf8(address)}};
            db->exec("select set_config('request.headers', $1, false)",
                     {QJsonDocument(headers).toJson(QJsonDocument::Compact)});
            db->lastError.clear();
            db->exec("select public.ostrel_public_create($1, 'Mac')", {ServiceClient::newToken().toUtf8()});
            return db->lastError;
        };
        QCOMPARE(registerFrom(first), QString());
        const QString refused = registerFrom(second);
        if (shared)
            QVERIFY2(refused.contains(u"PT429"_qs), qPrintable(refused));
        else
            QCOMPARE(refused, QString());
    }

    // The lines one network opened: how many, and what they hold this hour and in all; and what the
    // whole service holds.
    void linesAndBytesPerNetwork() {
        const qint64 lines =
            db->value("select count(*) from ostrel_private.lines where opened_from = '127.0.0.1'")
                .toLongLong();
        setLimit("address_lines", lines + 2);
        const Device a = client->registerDevice();
        const Device b = client->registerDevice();
        const Reply refused = client->create(ServiceClient::newToken(), u"Mac"_qs);
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.message(),
                 u"Too many devices from this network. Pair this device with one of them."_qs);

        setLimit("quota_step", 1); // checked at every upload
        const QString text(600, u'x');
        setLimit("address_bytes_hour", localBytes(true) + 1000); // one more item, not two
        QCOMPARE(put(a, item(newId(), text)).status, 200);
        Reply full = put(b, item(newId(), text));
        QCOMPARE(full.status, 413);
        QCOMPARE(full.message(),
                 u"The devices of this network have shared all they may this hour. Try again later."_qs);
        // An hour on, those bytes count only in the total.
        QVERIFY(db->exec("update ostrel_private.lines set created_at = created_at - interval '61 minutes'"
                         " where opened_from = '127.0.0.1'"));
        QCOMPARE(put(b, item(newId(), text)).status, 200);
        setLimit("address_bytes", localBytes() + 500); // not one more item
        full = put(a, item(newId(), text));
        QCOMPARE(full.status, 413);
        QCOMPARE(
            full.message(),
            u"The devices of this network share too much already. Delete items or clear a history to share more."_qs);
        // A network's quota is its own: a line from elsewhere is not held to it.
        const qint64 before = lineBytes(b);
        QVERIFY(db->exec("update ostrel_private.lines set opened_from = '2001:db8::/64' where id = $1::uuid",
                         {lineOf(b).toUtf8()}));
        QCOMPARE(put(b, item(newId(), text)).status, 200);
        QVERIFY(lineBytes(b) > before);

        setLimit("address_bytes", 1000000000000000);
        setLimit("service_bytes", 1);
        full = put(b, item(newId(), text));
        QCOMPARE(full.status, 413);
        QCOMPARE(full.message(), u"The service is full. Try again later."_qs);
    }

    // Labels of an item: as many as the line has devices, counted in the line's bytes while the item
    // is kept; pairing codes: none kept once used.
    void labelsAndCodesArePerLine() {
        const Device host = client->registerDevice();
        joined(host);
        const QString id = newId();
        QCOMPARE(put(host, item(id, u"x"_qs)).status, 200);
        const qint64 before = lineBytes(host);
        for (int i = 0; i < 6; ++i) {
            const Reply r = client->call(host.token, u"ostrel_ack"_qs,
                                         {{u"p_id"_qs, id}, {u"p_device"_qs, u"label %1"_qs.arg(i)}});
            QCOMPARE(r.status, 200);
        }
        const QJsonArray items =
            client->call(host.token, u"ostrel_manifest"_qs).object().value(u"items").toArray();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].toObject().value(u"receivedBy").toArray(),
                 (QJsonArray{u"label 0"_qs, u"label 1"_qs}));
        QCOMPARE(lineBytes(host), before + 2 * (7 + 32));
        QCOMPARE(client->call(host.token, u"delete"_qs, {{u"id"_qs, id}}).status, 200);
        QCOMPARE(lineBytes(host), 0);

        for (int i = 0; i < 12; ++i)
            joined(host);
        const auto invites = [&] {
            return db
                ->value("select count(*) from ostrel_private.invites where line_id = $1::uuid",
                        {lineOf(host).toUtf8()})
                .toInt();
        };
        QVERIFY(invites() <= 1);
        // Codes nobody used: the open ones are capped, and the expired ones kept only up to the line's
        // allowance of codes.
        setLimit("line_invites", 8);
        for (int round = 0; round < 6; ++round) {
            for (int i = 0; i < 5; ++i)
                QCOMPARE(client->call(host.token, u"invite"_qs).status, 200);
            QVERIFY(db->exec("update ostrel_private.invites set expires_at = now() - interval '1 second'"
                             " where line_id = $1::uuid",
                             {lineOf(host).toUtf8()}));
        }
        QVERIFY2(invites() <= 8, qPrintable(QString::number(invites())));
        QCOMPARE(client->call(host.token, u"invite"_qs).status, 200); // a fresh code still comes
    }

    // An upload the line's quota refuses is refused before its large string is written: nothing of it
    // reaches the write-ahead log.
    void refusedPutsWriteNothing() {
        const Device d = client->registerDevice();
        setLimit("line_bytes", 1000000);
        QByteArray image(2000000, Qt::Uninitialized);
        for (qsizetype i = 0; i < image.size(); ++i)
            image[i] = char(i * 7919 % 251);
        QJsonObject big = item(newId(), u"x"_qs);
        big.insert(u"image"_qs, QString::fromLatin1(image.toBase64()));
        const QString blobs = db->value("select count(*) from ostrel_private.item_blobs");
        const QString start = db->value("select pg_current_wal_lsn()");
        for (int i = 0; i < 5; ++i) {
            big.insert(u"id"_qs, newId());
            const Reply r = put(d, big);
            QCOMPARE(r.status, 413);
            QCOMPARE(
                r.message(),
                u"The shared history is full (1 MB). Delete items or clear the history to share more."_qs);
        }
        const qint64 written =
            db->value("select pg_current_wal_lsn() - $1::pg_lsn", {start.toUtf8()}).toLongLong();
        QVERIFY2(written < 1000000, qPrintable(u"%1 bytes of WAL"_qs.arg(written)));
        QCOMPARE(db->value("select count(*) from ostrel_private.item_blobs"), blobs);
    }

    // An upload that waits for its line's lock while the line is deleted: the device's own 401, not a
    // database error.
    void putRacingTheLinesEnd() {
        const Device d = client->registerDevice();
        const QByteArray line = lineOf(d).toUtf8();
        AdminDatabase holder(env->databaseUrl);
        QVERIFY(holder.exec("begin"));
        QVERIFY(holder.exec("select 1 from ostrel_private.lines where id = $1::uuid for update", {line}));
        RawHttp raw(env->url.host(), quint16(env->url.port()), env->caFile);
        const QJsonObject body{{u"p_token"_qs, d.token},
                               {u"p_action"_qs, u"ostrel_put"_qs},
                               {u"p_data"_qs, QJsonObject{{u"p_item"_qs, item(newId(), u"late"_qs)}}}};
        raw.send(rpcRequest(env->url.host(), env->publishableKey, u"ostrel_public"_qs,
                            QJsonDocument(body).toJson(QJsonDocument::Compact)));
        QTRY_VERIFY_WITH_TIMEOUT(
            db->value("select count(*) from pg_stat_activity where wait_event_type = 'Lock'"
                      " and query like '%ostrel_public%'")
                    .toInt() == 1,
            10000);
        QVERIFY(holder.exec("delete from ostrel_private.lines where id = $1::uuid", {line}));
        QVERIFY(holder.exec("commit"));
        const std::optional<RawReply> r = raw.read();
        QVERIFY(r);
        QCOMPARE(r->status, 401);
        QCOMPARE(QJsonDocument::fromJson(r->body).object().value(u"code").toString(), u"PT401"_qs);
    }

    // Nesting the apps do not read is refused; a text of dense U+0000 is read in one pass.
    void itemsTheAppsRead_data() {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<int>("status");
        QTest::newRow("512 levels") << QByteArray(512, '[') + QByteArray(512, ']') << 200;
        QTest::newRow("513 levels") << QByteArray(513, '[') + QByteArray(513, ']') << 400;
        QTest::newRow("a value at 513") << QByteArray(512, '[') + '1' + QByteArray(512, ']') << 400;
    }
    void itemsTheAppsRead() {
        QFETCH(QByteArray, extra);
        QFETCH(int, status);
        const Device d = client->registerDevice();
        QByteArray it = QJsonDocument(item(newId(), u"x"_qs)).toJson(QJsonDocument::Compact);
        it.chop(1);
        it += ",\"future\":" + extra + "}";
        const Reply r = client->post(u"ostrel_public"_qs,
                                     "{\"p_token\":\"" + d.token.toUtf8() +
                                         "\",\"p_action\":\"ostrel_put\",\"p_data\":{\"p_item\":" + it + "}}",
                                     client->key());
        QCOMPARE(r.status, status);
        if (status == 400)
            QCOMPARE(r.message(), u"p_item is not an item: a member nests deeper than 512 levels."_qs);
    }
    void denseNulsAreCheap() {
        const Device d = client->registerDevice();
        QByteArray it = QJsonDocument(item(newId(), u"x"_qs)).toJson(QJsonDocument::Compact);
        const QByteArray nuls = QByteArray("\\u0000").repeated(4000000);
        it.replace(QByteArray("\"text\":\"x\""), QByteArray("\"text\":\"" + nuls + "\""));
        // Under the API role's own statement timeout, which the old stand-in ran over.
        const Reply r = client->post(u"ostrel_public"_qs,
                                     "{\"p_token\":\"" + d.token.toUtf8() +
                                         "\",\"p_action\":\"ostrel_put\",\"p_data\":{\"p_item\":" + it + "}}",
                                     client->key());
        QCOMPARE(r.status, 200);
        QCOMPARE(db->value("select length(body->>'text') from ostrel_private.items where line_id = $1::uuid",
                           {lineOf(d).toUtf8()}),
                 u"8000000"_qs); // each as the stand-in's two characters
    }
};

QTEST_GUILESS_MAIN(ServiceQuotasTest)
#include "test_service_quotas.moc"
