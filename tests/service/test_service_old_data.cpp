// What an older release stored reads back unchanged after the migrations that came later. A database
// of the test's own is taken up to the migration that began storing U+0000 through a stand-in (U+FDD0
// followed by "1", and U+FDD0 itself as U+FDD0 "2"), filled through a gateway of the test's own with
// that release's calls, then migrated the rest of the way and read through the calls the apps make
// today. Rows written before that migration hold U+FDD0 raw; if the migration leaves one such string
// as it was, today's replies decode it into something else.
#include "serviceclient.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <libpq-fe.h>

namespace {

// The first migration of the stand-in: the database is built with every migration before it.
const char* const standInVersion = "20261216150000";

const QChar nul(u'\0');
const QString m(QChar(char16_t(0xFDD0))); // the stand-in's own character

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString fromUcs4(char32_t c) {
    return QString::fromUcs4(&c, 1);
}

// The connection string of `url` with another database and user, as key=value pairs.
QByteArray conninfoFor(const QByteArray& url, const QByteArray& dbname, const QByteArray& user) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.constData(), &error);
    if (!options) {
        qWarning("cannot read the database URL: %s", error ? error : "out of memory");
        PQfreemem(error);
        return {};
    }
    const auto quoted = [](const QByteArray& v) -> QByteArray {
        return "'" + QByteArray(v).replace('\\', "\\\\").replace('\'', "\\'") + "'";
    };
    QByteArray out = "dbname=" + quoted(dbname) + " user=" + quoted(user);
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        const QByteArray key(o->keyword);
        if (o->val && *o->val && key != "dbname" && key != "user")
            out += " " + key + "=" + quoted(o->val);
    }
    PQconninfoFree(options);
    return out;
}

struct OldItem {
    const char* name;
    QJsonObject item;
};

QJsonObject item(const QString& text, const QString& device = u"Mac"_qs, const QJsonArray& receivedBy = {}) {
    return {{u"id"_qs, newId()},           {u"text"_qs, text},     {u"device"_qs, device},
            {u"created"_qs, 787000000.25}, {u"uploaded"_qs, true}, {u"receivedBy"_qs, receivedBy}};
}

// Strings as devices sent them before U+0000 could be stored: the stand-in's character alone and
// followed by what its codes look like, other noncharacters, and text that never held it.
QList<OldItem> oldItems() {
    QList<OldItem> items{
        {"plain text", item(u"Hello, world"_qs)},
        {"empty text", item(QString())},
        {"U+FDD0 alone", item(m)},
        {"U+FDD0 then 1", item(m + u"1"_qs)},
        {"U+FDD0 then 2", item(m + u"2"_qs)},
        {"U+FDD0 then 21", item(u"a"_qs + m + u"21"_qs)},
        {"U+FDD0 twice, then 1", item(m + m + u"1"_qs)},
        {"U+FDD0 at the end", item(u"abc"_qs + m)},
        {"U+FDD0 and the letters \\u0000", item(m + u"\\u0000"_qs + m + u"\\uFDD0"_qs)},
        {"other noncharacters", item(QChar(char16_t(0xFDD1)) + u"1"_qs + QChar(char16_t(0xFDEF)) + u"2"_qs +
                                     QChar(char16_t(0xFFFE)) + QChar(char16_t(0xFFFF)) + fromUcs4(0x1FFFE) +
                                     fromUcs4(0x10FFFF) + u"1"_qs)},
        {"U+FFFD then 1", item(QChar(char16_t(0xFFFD)) + u"1"_qs)},
        {"astral and combining", item(fromUcs4(0x1F600) + u"e\u0301"_qs + m + u"1"_qs + fromUcs4(0x1F600))},
        {"control characters", item(QString(QChar(u'\x01')) + u"\t\n"_qs + QChar(u'\x1f') + m + u"2"_qs)},
        {"U+FDD0 in the device", item(u"x"_qs, u"Mac"_qs + m + u"1"_qs)},
        {"U+FDD0 in receivedBy", item(u"x"_qs, u"Mac"_qs, QJsonArray{QString(u"Phone"_qs + m + u"2"_qs), m})},
    };
    QJsonObject extra = item(u"x"_qs);
    extra.insert(QString(u"note"_qs + m + u"1"_qs), QString(m + u"2"_qs));
    items.append({"U+FDD0 in another key and its value", extra});
    // Large (stored out of line, compressed): a text of about 1 MB with the character all through it,
    // and an image beside it; kept well inside the API role's 3 s per call on a busy machine.
    QString large;
    const QString unit = u"Lorem ipsum "_qs + m + u"1 dolor "_qs + m + u"2 sit \u00e9"_qs + m;
    while (large.size() < 800000)
        large += unit;
    QJsonObject withImage = item(large);
    withImage.insert(u"image"_qs, QString::fromLatin1(QByteArray(300000, '\x7f').toBase64()));
    items.append({"large, U+FDD0 all through", withImage});
    QJsonObject largePlain = item(QString(800000, u'z'));
    largePlain.insert(u"richText"_qs, QString::fromLatin1(QByteArray(150000, 'r').toBase64()));
    items.append({"large, without U+FDD0", largePlain});
    return items;
}

// Labels of devices and of acknowledgements stored before the migration.
const QString deskName = u"Desk "_qs + m + u"2"_qs;
const QString phoneName = m + u"1 Phone"_qs;
const QStringList oldLabels{u"Phone"_qs + m + u"1"_qs, m + u"2"_qs, u"Tablet"_qs};

} // namespace

class ServiceOldDataTest : public QObject {
    Q_OBJECT

    std::optional<ServiceEnvironment> service;
    std::unique_ptr<AdminDatabase> admin; // the local service's database, to make and drop ours
    QByteArray database;
    QTemporaryDir dir;
    QProcess gateway;
    std::unique_ptr<ServiceClient> client;
    QString desk, phone; // device tokens on one line
    QList<OldItem> items;
    QString ackedId;

    bool migrate(const QByteArray& before) {
        QProcess script;
        script.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{u"migrate"_qs, QString::fromUtf8(database)};
        if (!before.isEmpty())
            args << QString::fromUtf8(before);
        script.start(QStringLiteral(OSTREL_SERVICE_SCRIPT), args);
        const bool ran = script.waitForFinished(300000);
        if (!ran || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
            qWarning("scripts/service migrate failed: %s %s", qPrintable(script.errorString()),
                     script.readAll().constData());
            return false;
        }
        return true;
    }

    Reply fetch(const QString& function, const QString& token, const QString& id) {
        const QJsonObject body{{u"p_token"_qs, token},
                               {u"p_action"_qs, u"ostrel_fetch_item"_qs},
                               {u"p_data"_qs, QJsonObject{{u"p_id"_qs, id}}}};
        return client->post(function, QJsonDocument(body).toJson(QJsonDocument::Compact), client->key());
    }

    QJsonObject manifestEntry(const QString& id) {
        const Reply r = client->call(desk, u"ostrel_manifest"_qs);
        for (const QJsonValue& v : r.object().value(u"items").toArray())
            if (v.toObject().value(u"id").toString() == id)
                return v.toObject();
        return {};
    }

    QStringList deviceNames() {
        const Reply r = client->call(desk, u"devices"_qs);
        QStringList names;
        for (const QJsonValue& v : r.array())
            names << v.toObject().value(u"name").toString();
        return names;
    }

private Q_SLOTS:
    void initTestCase() {
        QString problem;
        service = ServiceEnvironment::fromEnvironment(&problem);
        if (!service)
            QFAIL(qPrintable(problem));
        QVERIFY(dir.isValid());
        admin = std::make_unique<AdminDatabase>(service->databaseUrl);
        QVERIFY2(admin->isOpen(), qPrintable(admin->error()));
        // Databases left by runs that did not get to clean up (their process is gone).
        const QString left = admin->value(
            "select string_agg(datname, ' ') from pg_database where datname ~ '^ostrel_old_data_[0-9]+$'");
        for (const QString& name : left.split(u' ', Qt::SkipEmptyParts)) {
            if (!QFileInfo::exists(u"/proc/"_qs + name.section(u'_', -1)))
                QVERIFY2(admin->exec("drop database if exists " + name.toLatin1() + " with (force)"),
                         qPrintable(admin->lastError));
        }
        database = "ostrel_old_data_" + QByteArray::number(QCoreApplication::applicationPid());
        QVERIFY2(admin->exec("drop database if exists " + database + " with (force)"),
                 qPrintable(admin->lastError));

        // The database as the older release left it.
        QVERIFY(migrate(standInVersion));
        AdminDatabase old(conninfoFor(service->databaseUrl, database, "postgres"));
        QVERIFY2(old.isOpen(), qPrintable(old.error()));
        QCOMPARE(old.value("select count(*) from supabase_migrations.schema_migrations where version >= $1",
                           {standInVersion}),
                 u"0"_qs);

        // A gateway of our own in front of it, with a certificate of our own.
        const QString cert = dir.filePath(u"cert.pem"_qs);
        const QString key = dir.filePath(u"key.pem"_qs);
        QProcess openssl;
        openssl.start(u"openssl"_qs,
                      {u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs, u"-days"_qs,
                       u"1"_qs, u"-subj"_qs, u"/CN=ostrel.localhost"_qs, u"-addext"_qs,
                       u"subjectAltName=DNS:ostrel.localhost"_qs, u"-keyout"_qs, key, u"-out"_qs, cert});
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);
        QFile apikey(dir.filePath(u"apikey"_qs));
        QVERIFY(apikey.open(QIODevice::WriteOnly));
        apikey.write("sb_publishable_olddata");
        apikey.close();
        const QString portFile = dir.filePath(u"port"_qs);
        gateway.setProcessChannelMode(QProcess::ForwardedChannels);
        gateway.start(QStringLiteral(OSTREL_SERVICE_BINARY),
                      {u"--listen"_qs, u"127.0.0.1"_qs, u"--cert"_qs, cert, u"--key"_qs, key,
                       u"--apikey-file"_qs, apikey.fileName(), u"--database"_qs,
                       QString::fromUtf8(conninfoFor(service->databaseUrl, database, "authenticator")),
                       u"--port-file"_qs, portFile});
        QVERIFY(gateway.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(portFile).size() > 0, 10000);
        QFile pf(portFile);
        QVERIFY(pf.open(QIODevice::ReadOnly));
        ServiceEnvironment ours;
        ours.url = QUrl(u"https://ostrel.localhost:"_qs + QString::fromLatin1(pf.readAll().trimmed()));
        ours.publishableKey = "sb_publishable_olddata";
        ours.caFile = cert;
        client = std::make_unique<ServiceClient>(ours);

        // Two devices on one line, named and paired with the older release's calls.
        desk = ServiceClient::newToken();
        phone = ServiceClient::newToken();
        QCOMPARE(client->create(desk, deskName).status, 200);
        QCOMPARE(client->create(phone, phoneName).status, 200);
        const Reply invite = client->call(desk, u"invite"_qs);
        QCOMPARE(invite.status, 200);
        const Reply join = client->call(phone, u"join"_qs, {{u"code"_qs, invite.object().value(u"code")}});
        QCOMPARE(join.status, 200);

        // The items and acknowledgements, stored by the older release.
        items = oldItems();
        for (const OldItem& o : std::as_const(items)) {
            const Reply r =
                client->call(phone, u"ostrel_put"_qs, {{u"p_item"_qs, o.item}, {u"generation"_qs, 0}});
            QVERIFY2(r.status == 200,
                     qPrintable(QString::fromLatin1(o.name) + u": "_qs + QString::fromUtf8(r.body)));
        }
        ackedId = items.at(2).item.value(u"id").toString();
        for (const QString& label : oldLabels) {
            const Reply r =
                client->call(desk, u"ostrel_ack"_qs, {{u"p_id"_qs, ackedId}, {u"p_device"_qs, label}});
            QCOMPARE(r.status, 200);
        }
        // Raw in the table, as that release kept it.
        qsizetype holding = 0;
        for (const OldItem& o : std::as_const(items))
            holding += QJsonDocument(o.item).toJson().contains(m.toUtf8()) ? 1 : 0;
        QVERIFY(holding > 10);
        QCOMPARE(
            old.value("select count(*) from ostrel_private.items where strpos(body::text, chr(64976)) > 0"),
            QString::number(holding));

        QVERIFY(migrate({}));
        QVERIFY(old.value("select count(*) from supabase_migrations.schema_migrations where version >= $1",
                          {standInVersion})
                    .toInt() > 0);
    }

    void cleanupTestCase() {
        if (gateway.state() != QProcess::NotRunning) {
            gateway.terminate();
            if (!gateway.waitForFinished(10000))
                gateway.kill();
        }
        if (admin && !database.isEmpty() &&
            !admin->exec("drop database if exists " + database + " with (force)"))
            qWarning("could not drop %s: %s", database.constData(), qPrintable(admin->lastError));
    }

    // Each item exactly as it was put: every key, every string, through the fetch the apps use and
    // through the older single-result one.
    void itemsReadBackExactly_data() {
        QTest::addColumn<QJsonObject>("expected");
        for (const OldItem& o : std::as_const(items))
            QTest::newRow(o.name) << o.item;
    }
    void itemsReadBackExactly() {
        QFETCH(QJsonObject, expected);
        const QString id = expected.value(u"id").toString();
        for (const QString& function : {u"ostrel_public_items"_qs, u"ostrel_public"_qs}) {
            const Reply r = fetch(function, desk, id);
            QVERIFY2(r.status == 200, qPrintable(function + u": "_qs + QString::fromUtf8(r.body.left(300))));
            QCOMPARE(r.array().size(), 1);
            const QJsonObject got = r.array().at(0).toObject();
            QCOMPARE(got.value(u"text"_qs).toString(), expected.value(u"text"_qs).toString());
            QCOMPARE(got.value(u"device"_qs).toString(), expected.value(u"device"_qs).toString());
            QCOMPARE(got.keys(), expected.keys());
            QVERIFY2(got == expected, qPrintable(function + u" gave "_qs +
                                                 QString::fromUtf8(QJsonDocument(got).toJson().left(300))));
        }
    }

    // The history as a whole: every old item listed in upload order, and the acknowledgements'
    // labels as they were given, with one made after the migration following them.
    void manifestListsTheOldHistory() {
        const Reply r = client->call(phone, u"ostrel_manifest"_qs);
        QCOMPARE(r.status, 200);
        QStringList ids;
        for (const QJsonValue& v : r.object().value(u"items").toArray())
            ids << v.toObject().value(u"id").toString();
        QStringList expected;
        for (const OldItem& o : std::as_const(items))
            expected << o.item.value(u"id").toString();
        QCOMPARE(ids, expected);

        QStringList labels;
        for (const QJsonValue& v : manifestEntry(ackedId).value(u"receivedBy").toArray())
            labels << v.toString();
        QCOMPARE(labels, oldLabels);
        // A label made now: the old item already holds more labels than its line has devices and takes
        // no further one; another item takes it.
        const QString newLabel = u"New"_qs + m + u"1"_qs + nul;
        const QString otherId = ids.value(ids.indexOf(ackedId) == 0 ? 1 : 0);
        for (const QString& id : {ackedId, otherId}) {
            QCOMPARE(
                client->call(desk, u"ostrel_ack"_qs, {{u"p_id"_qs, id}, {u"p_device"_qs, newLabel}}).status,
                200);
        }
        const auto labelsOf = [&](const QString& id) {
            QStringList out;
            for (const QJsonValue& v : manifestEntry(id).value(u"receivedBy").toArray())
                out << v.toString();
            return out;
        };
        QCOMPARE(labelsOf(ackedId), oldLabels);
        // The single-result reply gives U+FFFD for U+0000.
        QCOMPARE(labelsOf(otherId), QStringList{u"New"_qs + m + u"1\uFFFD"_qs});
    }

    // Devices registered and paired before keep their names; so do names given since, at registration
    // or at a join, and a label already on the line is told apart from one that only looks like it.
    void deviceNamesReadBackExactly() {
        QCOMPARE(deviceNames(), (QStringList{deskName, phoneName}));
        const QString later = ServiceClient::newToken();
        const QString laterName = u"Later "_qs + m + u"2 "_qs + m;
        for (int again = 0; again < 2; ++again) { // a repeated registration answers the stored device
            const Reply created = client->create(later, laterName);
            QCOMPARE(created.status, 200);
            QCOMPARE(created.object().value(u"name").toString(), laterName);
        }
        Reply invite = client->call(desk, u"invite"_qs);
        QCOMPARE(client->call(later, u"join"_qs, {{u"code"_qs, invite.object().value(u"code")}}).status, 200);
        QCOMPARE(deviceNames(), (QStringList{deskName, phoneName, laterName}));

        const QString labelled = ServiceClient::newToken();
        QCOMPARE(client->create(labelled, u"Spare"_qs).status, 200);
        invite = client->call(desk, u"invite"_qs);
        const Reply taken = client->call(
            labelled, u"join"_qs, {{u"code"_qs, invite.object().value(u"code")}, {u"name"_qs, laterName}});
        QCOMPARE(taken.status, 409);
        QVERIFY2(taken.message().contains(u'"' + laterName + u'"'), qPrintable(taken.message()));
        const QString label = u"Spare "_qs + m + u"1"_qs; // what U+0000 is kept as, given as it is
        QCOMPARE(client
                     ->call(labelled, u"join"_qs,
                            {{u"code"_qs, invite.object().value(u"code")}, {u"name"_qs, label}})
                     .status,
                 200);
        QCOMPARE(deviceNames(), (QStringList{deskName, phoneName, laterName, label}));
    }

    // After the migration the same strings go in and come out alike, and U+0000 now goes in too.
    void newItemsRoundTrip_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("singleResultText"); // what ostrel_public answers
        QTest::newRow("U+0000") << (u"a"_qs + nul + u"b"_qs) << u"a\uFFFDb"_qs;
        QTest::newRow("U+0000 beside U+FDD0 1") << (m + u"1"_qs + nul + m) << (m + u"1\uFFFD"_qs + m);
        QTest::newRow("U+FDD0 then 2") << (m + u"2"_qs) << (m + u"2"_qs);
    }
    void newItemsRoundTrip() {
        QFETCH(QString, text);
        QFETCH(QString, singleResultText);
        const QJsonObject put = item(text, u"Mac"_qs + nul);
        const QString id = put.value(u"id").toString();
        const Reply r = client->call(phone, u"ostrel_put"_qs, {{u"p_item"_qs, put}, {u"generation"_qs, 0}});
        QVERIFY2(r.status == 200, r.body.constData());
        const Reply exact = fetch(u"ostrel_public_items"_qs, desk, id);
        QCOMPARE(exact.status, 200);
        QCOMPARE(exact.array().at(0).toObject(), put);
        const Reply single = fetch(u"ostrel_public"_qs, desk, id);
        QCOMPARE(single.status, 200);
        QCOMPARE(single.array().at(0).toObject().value(u"text"_qs).toString(), singleResultText);
    }
};

QTEST_GUILESS_MAIN(ServiceOldDataTest)
#include "test_service_old_data.moc"
