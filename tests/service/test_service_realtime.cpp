// A line's changes pushed through the realtime websocket: every kind of change reaches a subscriber of
// the line's topic as the platform's broadcast frame, strangers cannot find the topic, a device that
// left stops hearing the line, names are renamed and made unique, and the socket's own rules (apikey,
// heartbeat, silence, a gateway or database connection that goes away).
#include "endprocess.h"
#include "rawhttp.h"
#include "realtimeclient.h"
#include "serviceclient.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

// Upper case and without braces. An id in this form can still turn up elsewhere in lower case or
// without hyphens, so the topic test below compares several forms.
QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Apart from the id the items are all alike, so a test that stores several has to pass a new id
// for each.
QJsonObject item(const QString& id) {
    return {{u"id"_qs, id},          {u"text"_qs, u"pushed"_qs},
            {u"created"_qs, 1.5},    {u"device"_qs, u"Desk"_qs},
            {u"uploaded"_qs, false}, {u"receivedBy"_qs, QJsonArray{}}};
}

// The broadcast frame exactly as the platform sends it on a public channel.
QJsonObject changedFrame(const QString& topic, const QString& revision) {
    // The revision sits two payloads deep: the outer one repeats the event's type and name, the
    // inner one is the message itself. The topic carries the "realtime:" prefix that the
    // manifest's topic lacks. The null ref is spelled out because QJsonObject tells a null member
    // from an absent one, and the frames are compared whole.
    return {{u"topic"_qs, QString(u"realtime:"_qs + topic)},
            {u"event"_qs, u"broadcast"_qs},
            {u"payload"_qs, QJsonObject{{u"type"_qs, u"broadcast"_qs},
                                        {u"event"_qs, u"changed"_qs},
                                        {u"payload"_qs, QJsonObject{{u"revision"_qs, revision}}}}},
            {u"ref"_qs, QJsonValue(QJsonValue::Null)}};
}

// A gateway of the test's own (its own certificate and key) in front of the same database.
class OwnGateway {
public:
    // Nothing runs until start(). The extra arguments go after the fixed ones on the gateway's
    // command line.
    OwnGateway(const QByteArray& databaseUrl, const QStringList& extra)
        : m_database(databaseUrl), m_extra(extra) {}
    // Ends the process while m_process and the directory it was given its files from still exist.
    ~OwnGateway() { stop(); }

    // True once the gateway has written a port other than 0 to its port file. It can be called
    // again after stop(): the certificate, key and apikey files of the first start are used again,
    // and passing the earlier port brings the gateway back at the same URL.
    bool start(quint16 port = 0) {
        if (!m_dir.isValid())
            return false;
        const QString cert = m_dir.filePath(u"cert.pem"_qs);
        const QString key = m_dir.filePath(u"key.pem"_qs);
        // The certificate's presence marks that the set-up was done, so a restart neither runs
        // openssl again nor changes the key that clients connect with.
        if (!QFileInfo::exists(cert)) {
            QProcess openssl;
            openssl.start(u"openssl"_qs, {u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs,
                                          u"-days"_qs, u"1"_qs, u"-subj"_qs, u"/CN=ostrel.localhost"_qs,
                                          u"-keyout"_qs, key, u"-out"_qs, cert});
            if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
                return false;
            QFile apikey(m_dir.filePath(u"apikey"_qs));
            if (!apikey.open(QIODevice::WriteOnly))
                return false;
            // Written through a buffered QFile that closes at the end of this block, so the key is
            // on disk before the gateway is started and reads it.
            apikey.write(OwnGateway::key());
        }
        const QString portFile = m_dir.filePath(u"port"_qs);
        // A port file left from an earlier start would end the wait below at once and hand back
        // the old port, before the new process is listening.
        QFile::remove(portFile);
        // What the gateway writes to standard error shows up among the test's own output, which
        // helps when a start fails.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(OSTREL_SERVICE_BINARY),
                        QStringList{u"--cert"_qs, cert, u"--key"_qs, key, u"--apikey-file"_qs,
                                    m_dir.filePath(u"apikey"_qs), u"--database"_qs,
                                    QString::fromUtf8(m_database), u"--port-file"_qs, portFile, u"--port"_qs,
                                    QString::number(port)} +
                            m_extra);
        if (!m_process.waitForStarted())
            return false;
        QFile pf(portFile);
        // Up to 200 waits of 50 ms, 10 seconds in all. A missing file also has size 0, so one
        // condition covers both "not there yet" and "still empty". QFileInfo caches what it read,
        // hence a new one at each pass.
        for (int i = 0; i < 200 && QFileInfo(portFile).size() == 0; ++i)
            QTest::qWait(50);
        if (!pf.open(QIODevice::ReadOnly))
            return false;
        // Text that is not a number converts to 0, which the next line reports as a failed start.
        m_port = quint16(pf.readAll().trimmed().toUInt());
        return m_port != 0;
    }
    // Does nothing when no process is running, so a test may stop the gateway itself and the
    // destructor can still call this afterwards.
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        endProcess(m_process, 10000);
    }
    quint16 port() const { return m_port; }
    QUrl url() const { return QUrl(u"https://127.0.0.1:%1"_qs.arg(m_port)); }
    // Static, because start() writes it to the apikey file and the tests hand the same value to
    // their clients; the two must agree for a socket to open.
    static QByteArray key() { return QByteArrayLiteral("sb_publishable_realtimetest"); }

private:
    QByteArray m_database;
    QStringList m_extra;
    // Holds the certificate, key, apikey and port files. It outlives a stop(), which is what lets
    // a second start() reuse them, and being declared before m_process it is destroyed after it.
    QTemporaryDir m_dir;
    QProcess m_process;
    // Set only by start(), and kept through stop(), so url() gives the last known address even
    // while the gateway is down.
    quint16 m_port = 0;
};

} // namespace

// Changes are made through the service's calls and heard on a separate websocket client; the
// revision in a device's manifest ties the two together, as the pushed message must carry the same
// one. The environment, client and database connection are shared by the tests, but each test
// registers devices of its own, so its line and topic are not those of another test.
class ServiceRealtimeTest : public QObject {
    Q_OBJECT

    std::optional<ServiceEnvironment> env;
    std::unique_ptr<ServiceClient> client;
    // A direct connection past the gateway, for what the service's calls do not offer: reading a
    // line's id, creating a function, ending other sessions.
    std::unique_ptr<AdminDatabase> db;
    using Device = ServiceClient::Device;

    // A socket that does not open is only warned about here, since QVERIFY returns without a value
    // and cannot be used in a function that returns one. The caller's next check on the socket,
    // join() or isOpen(), is what fails the test.
    std::unique_ptr<RealtimeTestClient> subscriber() {
        auto c = std::make_unique<RealtimeTestClient>(env->url, env->publishableKey, env->caFile);
        if (!c->open())
            qWarning("the realtime socket did not open: %d", int(c->closeCode()));
        return c;
    }

    // The device first registers on a line of its own, then joins the host's with a code the host
    // has just asked for. The name is given at registration and not sent with the join. A refusal
    // ends the whole test program through qFatal, because the tests using this helper could not go
    // on without the pair.
    Device joined(const Device& host, const QString& name) {
        Device d = client->registerDevice(name);
        const QString code = client->call(host.token, u"invite"_qs).object().value(u"code").toString();
        const Reply j = client->call(d.token, u"join"_qs, {{u"code"_qs, code}});
        if (j.status != 200)
            qFatal("join failed: %d %s", j.status, j.body.constData());
        return d;
    }

    // Asks the service anew at each call, so a revision read after a change is the one that change
    // left behind.
    QJsonObject manifest(const Device& d) { return client->call(d.token, u"ostrel_manifest"_qs).object(); }
    // The bare topic, without the "realtime:" prefix that channel messages carry. It is empty when
    // the manifest was refused, which is why a test comparing two topics should also check that
    // they are not empty.
    QString topic(const Device& d) { return manifest(d).value(u"realtimeTopic").toString(); }

private Q_SLOTS:
    // When this fails, Qt Test runs none of the test functions, so they may use env, client and db
    // without checking them.
    void initTestCase() {
        QString problem;
        env = ServiceEnvironment::fromEnvironment(&problem);
        if (!env)
            QFAIL(qPrintable(problem));
        client = std::make_unique<ServiceClient>(*env);
        db = std::make_unique<AdminDatabase>(env->databaseUrl);
        QVERIFY2(db->isOpen(), qPrintable(db->error()));
    }

    void everyChangeIsBroadcast_data() {
        // The change, made on a line where Desk and Laptop are paired and Desk's item is stored.
        using Change = std::function<int(ServiceRealtimeTest*, const Device& desk, const Device& laptop,
                                         const QString& itemId)>;
        // The column holds a callable that makes the change and returns the HTTP status. The test
        // function has to fetch it by the full std::function type, since the alias is local to
        // this function, and the two types must match exactly.
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("topicReplaced");
        // Builds the rows that need only an action and its data. Everything is captured by value
        // because the callable runs later, after this function has returned.
        const auto call = [](const QString& action, QJsonObject data, bool byLaptop = false) {
            return Change(
                [=](ServiceRealtimeTest* t, const Device& desk, const Device& laptop, const QString&) {
                    return t->client->call((byLaptop ? laptop : desk).token, action, data).status;
                });
        };
        // Stores a second item under a new id; the item the test stored beforehand is left alone.
        QTest::newRow("put") << Change([](ServiceRealtimeTest* t, const Device& desk, const Device&,
                                          const QString&) {
            return t->client
                ->call(desk.token, u"ostrel_put"_qs, {{u"p_item"_qs, item(newId())}, {u"generation"_qs, 0}})
                .status;
        }) << false;
        QTest::newRow("delete") << Change([](ServiceRealtimeTest* t, const Device& desk, const Device&,
                                             const QString& id) {
            return t->client->call(desk.token, u"delete"_qs, {{u"id"_qs, id}}).status;
        }) << false;
        // Laptop acknowledges the item that Desk stored, so the change comes from the other device
        // of the line.
        QTest::newRow("ack") << Change([](ServiceRealtimeTest* t, const Device&, const Device& laptop,
                                          const QString& id) {
            return t->client
                ->call(laptop.token, u"ostrel_ack"_qs, {{u"p_id"_qs, id}, {u"p_device"_qs, u"Laptop"_qs}})
                .status;
        }) << false;
        QTest::newRow("clear") << call(u"clear"_qs, {}) << false;
        QTest::newRow("pause") << call(u"ostrel_set_sync_enabled"_qs, {{u"p_enabled"_qs, false}}) << false;
        QTest::newRow("rename") << call(u"rename"_qs, {{u"name"_qs, u"Study"_qs}}, true) << false;
        // The status can be a constant: joined() ends the program if the join is refused.
        QTest::newRow("join") << Change([](ServiceRealtimeTest* t, const Device& desk, const Device&,
                                           const QString&) {
            t->joined(desk, u"Third"_qs);
            return 200;
        }) << false;
        // Laptop is removed by Desk. The line then gets a new topic, so the one Laptop still knows
        // leads nowhere, yet the removal itself is announced on the old topic.
        QTest::newRow("disconnect") << Change([](ServiceRealtimeTest* t, const Device& desk,
                                                 const Device& laptop, const QString&) {
            return t->client->call(desk.token, u"disconnect"_qs, {{u"id"_qs, laptop.id}}).status;
        }) << true;
        // Laptop is not removed here but moves to another device's line. For the line it leaves
        // this counts like a disconnect, so Desk must see a new topic as well.
        QTest::newRow("leave by joining another line")
            << Change([](ServiceRealtimeTest* t, const Device&, const Device& laptop, const QString&) {
                   const Device other = t->client->registerDevice(u"Elsewhere"_qs);
                   const QString code =
                       t->client->call(other.token, u"invite"_qs).object().value(u"code").toString();
                   return t->client->call(laptop.token, u"join"_qs, {{u"code"_qs, code}}).status;
               })
            << true;
    }

    // Sets up the pair and the item, subscribes, makes the change once, then reads Desk's manifest
    // for the revision the push must carry.
    void everyChangeIsBroadcast() {
        QFETCH(std::function<int(ServiceRealtimeTest*, const Device&, const Device&, const QString&)>,
               change);
        QFETCH(bool, topicReplaced);
        const Device desk = client->registerDevice(u"Desk"_qs);
        const Device laptop = joined(desk, u"Laptop"_qs);
        const QString id = newId();
        QCOMPARE(client->call(desk.token, u"ostrel_put"_qs, {{u"p_item"_qs, item(id)}, {u"generation"_qs, 0}})
                     .status,
                 200);
        // Taken after the item is stored, so that a different revision later can only come from
        // the change under test.
        const QJsonObject before = manifest(desk);
        const QString t = before.value(u"realtimeTopic").toString();
        QCOMPARE(t, topic(laptop)); // one topic per line
        auto sub = subscriber();
        // Joined before the change is made, so the push cannot go out while nobody is listening.
        QVERIFY(sub->join(t));

        QCOMPARE(change(this, desk, laptop, id), 200);
        const QJsonObject after = manifest(desk);
        const QString revision = after.value(u"revision").toString();
        QVERIFY(revision != before.value(u"revision").toString());
        // Waits on the topic from before the change, even in the rows that replace it: subscribers
        // know no other topic until they read the manifest again.
        const std::optional<QJsonObject> heard = sub->waitForChange(t, revision);
        QVERIFY2(heard, qPrintable(u"not heard; %1 other messages"_qs.arg(sub->received().size())));
        QCOMPARE(*heard, changedFrame(t, revision));
        // Checks both directions: a disconnect or a leave must replace the topic, and the other
        // changes must leave it as it was.
        QCOMPARE(after.value(u"realtimeTopic").toString() != t, topicReplaced);
    }

    // After the reset no manifest is read, so there is no revision to expect and the wait names
    // none. The old topic is all a remaining subscriber has to learn of the reset from.
    void aResetIsBroadcastOnTheLastTopic() {
        const Device desk = client->registerDevice(u"Desk"_qs);
        joined(desk, u"Laptop"_qs);
        const QString t = topic(desk);
        auto sub = subscriber();
        QVERIFY(sub->join(t));
        QCOMPARE(client->call(desk.token, u"reset"_qs).status, 200);
        QVERIFY(sub->waitForChange(t, {}));
    }

    // Nothing a stranger can see leads to a line's topic, and a device that left hears nothing more.
    void strangersAndLeaversDoNotHearTheLine() {
        const Device desk = client->registerDevice(u"Desk"_qs);
        const Device laptop = joined(desk, u"Laptop"_qs);
        const QString itemId = newId();
        QCOMPARE(
            client->call(desk.token, u"ostrel_put"_qs, {{u"p_item"_qs, item(itemId)}, {u"generation"_qs, 0}})
                .status,
            200);
        const QString t = topic(desk);
        // 43 characters of 6 bits are what 32 bytes take in unpadded base64url: 256 / 6 = 42.7,
        // rounded up.
        QVERIFY2(QRegularExpression(u"^ostrel-[A-Za-z0-9_-]{43}$"_qs).match(t).hasMatch(), qPrintable(t));
        // Skips the 7 characters of "ostrel-" and decodes the rest, so that the ids can be looked
        // for among the raw bytes too, where the encoded text would hide them.
        const QByteArray secret = QByteArray::fromBase64(
            t.mid(7).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        QCOMPARE(secret.size(), 32);
        // Read straight from the database, to have the line's own id among those the topic must
        // not reveal.
        const QString lineId =
            db->value("select line_id::text from ostrel_private.devices where id = $1", {desk.id.toLatin1()});
        QVERIFY(!lineId.isEmpty());
        for (const QString& id : {desk.id, laptop.id, itemId, lineId}) {
            const QUuid uuid(id);
            // The id as given, without its hyphens, and as 32 bare hex digits; ignoring case
            // covers upper and lower spelling of each.
            for (const QString& form : {id, QString(id).remove(u'-'), uuid.toString(QUuid::Id128)})
                QVERIFY2(!t.contains(form, Qt::CaseInsensitive), qPrintable(id));
            // Either 8-byte half of the 16-byte id counts as a leak, so a secret made from part of
            // an id is caught as well as one holding it whole.
            QVERIFY2(!secret.contains(uuid.toRfc4122().left(8)) &&
                         !secret.contains(uuid.toRfc4122().right(8)),
                     qPrintable(id));
        }
        // Another line, another topic; a stranger's device only ever learns its own.
        const Device stranger = client->registerDevice(u"Stranger"_qs);
        QVERIFY(topic(stranger) != t);
        QVERIFY(!topic(stranger).isEmpty());

        // Stands for the device that is about to leave: it keeps listening on the topic known
        // before the disconnect.
        auto old = subscriber();
        QVERIFY(old->join(t));
        QCOMPARE(client->call(desk.token, u"disconnect"_qs, {{u"id"_qs, laptop.id}}).status, 200);
        // The disconnect is the last thing the old topic carries. Taking that message here leaves
        // the final check of this test to find only something sent later.
        QVERIFY(old->waitForChange(t, manifest(desk).value(u"revision").toString()));
        QCOMPARE(client->call(laptop.token, u"ostrel_manifest"_qs).status, 401);
        const QString fresh = topic(desk);
        QVERIFY(fresh != t);
        auto current = subscriber();
        QVERIFY(current->join(fresh));
        QCOMPARE(
            client->call(desk.token, u"ostrel_put"_qs, {{u"p_item"_qs, item(newId())}, {u"generation"_qs, 0}})
                .status,
            200);
        const QString revision = manifest(desk).value(u"revision").toString();
        // Hearing the upload on the new topic comes first. It proves the change was pushed, so the
        // silence on the old topic in the next check cannot mean that nothing was sent.
        QVERIFY(current->waitForChange(fresh, revision));
        QVERIFY(!old->waitForChange(t, {}, 1500));
    }

    // "stored" is Laptop's label after the call, so the refused rows all expect it to be "Laptop"
    // still.
    void rename_data() {
        QTest::addColumn<QJsonValue>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stored");
        QTest::newRow("new label, trimmed") << QJsonValue(u"  Study  "_qs) << 200 << u"Study"_qs;
        QTest::newRow("its own label") << QJsonValue(u"Laptop"_qs) << 200 << u"Laptop"_qs;
        // Each é takes two bytes in UTF-8, so this label is 200 bytes long and accepted, while 101
        // plain letters are refused below: the limit counts characters, not bytes.
        QTest::newRow("100 characters") << QJsonValue(QString(100, u'é')) << 200 << QString(100, u'é');
        QTest::newRow("another device's label") << QJsonValue(u"Desk"_qs) << 409 << u"Laptop"_qs;
        QTest::newRow("empty") << QJsonValue(u"   "_qs) << 400 << u"Laptop"_qs;
        QTest::newRow("101 characters") << QJsonValue(QString(101, u'x')) << 400 << u"Laptop"_qs;
        QTest::newRow("not a string") << QJsonValue(5) << 400 << u"Laptop"_qs;
        // Undefined marks the row in which the request has no name member at all, as opposed to
        // one of the wrong type.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 400 << u"Laptop"_qs;
    }

    void rename() {
        QFETCH(QJsonValue, name);
        QFETCH(int, status);
        QFETCH(QString, stored);
        const Device desk = client->registerDevice(u"Desk"_qs);
        const Device laptop = joined(desk, u"Laptop"_qs);
        QJsonObject data;
        if (!name.isUndefined())
            data.insert(u"name"_qs, name);
        const Reply r = client->call(laptop.token, u"rename"_qs, data);
        QCOMPARE(r.status, status);
        if (status == 200)
            QCOMPARE(r.object(), (QJsonObject{{u"name"_qs, stored}}));
        // The conflict message has to quote the label that is taken, so the user can tell which
        // one to avoid.
        if (status == 409)
            QVERIFY2(r.message().contains(u"\"Desk\""_qs), qPrintable(r.message()));
        QStringList names;
        for (const QJsonValue& d : client->call(desk.token, u"devices"_qs).array())
            names << d.toObject().value(u"name").toString();
        // Read through Desk, so a new label must be visible to the other device, and a refused one
        // must have changed nothing. Desk comes first, as the device that opened the line.
        QCOMPARE(names, (QStringList{u"Desk"_qs, stored}));
    }

    // The token is freshly made and belongs to no registered device, so the answer must be 401
    // although the name itself is valid.
    void renameNeedsADevice() {
        QCOMPARE(client->call(ServiceClient::newToken(), u"rename"_qs, {{u"name"_qs, u"X"_qs}}).status, 401);
    }

    // The cases run in order on a single line and build on each other, since a label accepted by
    // one is taken for those after it. Moving or adding a case changes the labels that later ones
    // get.
    void joinWithUnique() {
        const Device desk = client->registerDevice(u"Desk"_qs);
        const QString longName(100, u'n');
        // Each call registers another device under the label "Fresh" and asks for a new code, so
        // the name sent with the join decides the label, not the one from registration. An
        // undefined "unique" leaves the member out.
        const auto join = [&](const QString& name, const QJsonValue& unique) {
            const Device d = client->registerDevice(u"Fresh"_qs);
            const QString code = client->call(desk.token, u"invite"_qs).object().value(u"code").toString();
            QJsonObject data{{u"code"_qs, code}, {u"name"_qs, name}};
            if (!unique.isUndefined())
                data.insert(u"unique"_qs, unique);
            return client->call(d.token, u"join"_qs, data);
        };
        struct Case {
            QString name;
            QJsonValue unique;
            int status;
            QString label;
        };
        // With Desk taken, the next two become Desk-2 and Desk-3. " Desk-2 " is trimmed, found
        // taken and gets a suffix of its own, Desk-2-2, rather than being counted on to Desk-4. A
        // taken name of 100 characters is cut to 98 to make room for "-2" and stay at 100. Without
        // unique, or with false, a taken name is a 409; a value that is not a boolean is a 400.
        const QList<Case> cases = {
            {u"Desk"_qs, true, 200, u"Desk-2"_qs},
            {u"Desk"_qs, true, 200, u"Desk-3"_qs},
            {u" Desk-2 "_qs, true, 200, u"Desk-2-2"_qs},
            {u"Desk"_qs, false, 409, {}},
            {u"Desk"_qs, QJsonValue(QJsonValue::Undefined), 409, {}},
            {u"Laptop"_qs, true, 200, u"Laptop"_qs},
            {u"Laptop"_qs, QJsonValue(QJsonValue::Undefined), 409, {}},
            {longName, true, 200, longName},
            {longName, true, 200, QString(98, u'n') + u"-2"_qs},
            {u"Desk"_qs, u"yes"_qs, 400, {}},
            {u""_qs, true, 400, {}},
        };
        QStringList expected{u"Desk"_qs};
        for (const Case& c : cases) {
            const Reply r = join(c.name, c.unique);
            QCOMPARE(r.status, c.status);
            if (c.status != 200)
                continue;
            QCOMPARE(r.object(), (QJsonObject{{u"joined"_qs, true}, {u"name"_qs, c.label}}));
            expected << c.label;
        }
        QStringList names;
        for (const QJsonValue& d : client->call(desk.token, u"devices"_qs).array())
            names << d.toObject().value(u"name").toString();
        // Labels are listed in the order the devices joined. Refused cases added nothing to the
        // expected list, so a device that slipped onto the line after a 400 or 409 would show up
        // here.
        QCOMPARE(names, expected);
    }

    // In the queries, %1 stands for the valid key, which the test fills in. Rows without it test a
    // wrong or absent key.
    void theUpgradeChecksTheKey_data() {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        const QByteArray upgrade =
            "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n";
        const QByteArray key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        QTest::newRow("wrong key") << QByteArray("apikey=sb_publishable_wrong&vsn=1.0.0") << upgrade + key
                                   << 401;
        QTest::newRow("no key") << QByteArray("vsn=1.0.0") << upgrade + key << 401;
        QTest::newRow("no websocket key") << QByteArray("apikey=%1&vsn=1.0.0") << upgrade << 400;
        QTest::newRow("another version") << QByteArray("apikey=%1&vsn=1.0.0")
                                         << QByteArray("Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                                       "Sec-WebSocket-Version: 8\r\n") +
                                                key
                                         << 426;
        QTest::newRow("another protocol") << QByteArray("apikey=%1&vsn=3.0.0") << upgrade + key << 400;
        // The one row without headers, and so the one in which the connection must stay open after
        // the refusal.
        QTest::newRow("no upgrade") << QByteArray("apikey=%1&vsn=1.0.0") << QByteArray() << 400;
    }

    void theUpgradeChecksTheKey() {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        query.replace("%1", env->publishableKey);
        RawHttp raw(env->url.host(), quint16(env->url.port()), env->caFile);
        QVERIFY(raw.connected());
        // Each header line in the rows ends with its own line break, so the last one added here is
        // the blank line that ends the request.
        raw.send("GET /realtime/v1/websocket?" + query + " HTTP/1.1\r\nHost: " + env->url.host().toLatin1() +
                 "\r\n" + headers + "\r\n");
        const std::optional<RawReply> r = raw.read(10000);
        QVERIFY(r);
        QCOMPARE(r->status, status);
        // What follows a refused upgrade is not read as HTTP: the connection closes. A plain GET keeps it.
        QCOMPARE(raw.closedWithin(2000), !headers.isEmpty());
        // The platform's client gets no socket with a wrong key either.
        RealtimeTestClient wrong(env->url, "sb_publishable_wrong", env->caFile);
        QVERIFY(!wrong.open());
    }

    // One socket goes through all the rules in turn. The malformed message has to come last, as it
    // ends the socket.
    void channelRules() {
        auto c = subscriber();
        QVERIFY(c->isOpen());
        QVERIFY(c->heartbeat());
        // Only realtime: topics are joined; a message to a channel not joined is answered with an error.
        const QString ref = c->push(u"other"_qs, u"phx_join"_qs, {});
        // push() returns the reference it sent, and the answer repeats it. Matching on that picks
        // the right reply even when other messages arrive in between.
        auto reply =
            c->waitFor([&](const QJsonObject& m) { return m.value(u"ref").toString() == ref; }, 5000);
        QVERIFY(reply);
        QCOMPARE(reply->value(u"payload").toObject().value(u"status").toString(), u"error"_qs);
        const QString leave = c->push(u"realtime:nobody"_qs, u"phx_leave"_qs, {});
        reply = c->waitFor([&](const QJsonObject& m) { return m.value(u"ref").toString() == leave; }, 5000);
        QVERIFY(reply);
        QCOMPARE(reply->value(u"payload").toObject().value(u"status").toString(), u"error"_qs);
        // Left, a channel hears no more.
        const Device d = client->registerDevice(u"Desk"_qs);
        const QString t = topic(d);
        QVERIFY(c->join(t));
        const QString left = c->push(u"realtime:"_qs + t, u"phx_leave"_qs, {});
        reply = c->waitFor([&](const QJsonObject& m) { return m.value(u"ref").toString() == left; }, 5000);
        QVERIFY(reply);
        QCOMPARE(reply->value(u"payload").toObject().value(u"status").toString(), u"ok"_qs);
        QCOMPARE(client->call(d.token, u"ostrel_set_sync_enabled"_qs, {{u"p_enabled"_qs, false}}).status,
                 200);
        // Turning sync off is a change that the "pause" row above shows to be broadcast, so
        // hearing nothing here is due to the channel having been left.
        QVERIFY(!c->waitForChange(t, {}, 1500));
        // A message that is not a channel message ends the socket (invalid payload).
        c->socket().sendTextMessage(u"[1,2"_qs);
        QVERIFY(c->closedWithin(5000));
        QCOMPARE(int(c->closeCode()), 1007);
    }

    // Heartbeats keep a socket; silence closes it (a gateway of the test's own with a short silence).
    void heartbeatKeepsSilenceCloses() {
        // Closes a socket after 1500 ms of silence, short enough to wait for in a test.
        OwnGateway gateway(env->databaseUrl, {u"--realtime-silence"_qs, u"1500"_qs});
        QVERIFY(gateway.start());
        RealtimeTestClient talking(gateway.url(), gateway.key(), {});
        RealtimeTestClient silent(gateway.url(), gateway.key(), {});
        QVERIFY(talking.open());
        QVERIFY(silent.open());
        // Eight rounds with a 500 ms pause take at least 4 seconds, more than twice the allowed
        // silence, while the talking socket is never quiet for much longer than a third of it.
        for (int i = 0; i < 8; ++i) {
            QVERIFY(talking.heartbeat());
            QTest::qWait(500);
        }
        QVERIFY(talking.isOpen());
        QVERIFY(silent.closedWithin(1)); // closed long ago: 4 s of silence
        QCOMPARE(int(silent.closeCode()), 1000);
        // Once its heartbeats stop, the same socket is closed like the silent one, so it was the
        // heartbeats that had kept it open.
        QVERIFY(talking.closedWithin(5000));
    }

    // The gateway restarted: a subscriber opens a new socket, joins again and hears the line; the
    // gateway's database connection lost: it comes back by itself.
    // A message goes out once when, and only when, the change that sent it commits: whether the change
    // came through the gateway (which notifies after the commit) or from any other session.
    void aMessageGoesOutWithItsCommitOnly_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("heard");
        QTest::newRow("call that commits") << u"commit"_qs << 200 << true;
        QTest::newRow("call refused after sending") << u"fail"_qs << 409 << false;
        QTest::newRow("sent in a block the call undoes") << u"undo"_qs << 200 << false;
        // Sent from the database connection instead of through the gateway, so there is no HTTP
        // status and the 0 is not compared.
        QTest::newRow("another session") << u"admin"_qs << 0 << true;
    }

    void aMessageGoesOutWithItsCommitOnly() {
        QFETCH(QString, how);
        QFETCH(int, status);
        QFETCH(bool, heard);
        // Sends a changed message on its topic, then keeps it, refuses the call, or undoes the block
        // that sent it. Created as the database's owner, who may call realtime.send().
        QVERIFY2(db->exec(R"SQL(
create or replace function public.ostrel_test_send(json) returns json
language plpgsql security definer set search_path = '' as $$
begin
    if $1 ->> 'how' = 'undo' then
        begin
            perform realtime.send(pg_catalog.jsonb_build_object('revision', $1 ->> 'revision'), 'changed',
                                  $1 ->> 'topic', false);
            raise exception 'undone' using errcode = 'P0001';
        exception when sqlstate 'P0001' then
            return null; -- the block's work, the message with it, is rolled back; the call goes on
        end;
    end if;
    perform realtime.send(pg_catalog.jsonb_build_object('revision', $1 ->> 'revision'), 'changed',
                          $1 ->> 'topic', false);
    if $1 ->> 'how' = 'fail' then
        raise exception 'refused' using errcode = 'PT409';
    end if;
    return null;
end;
$$)SQL") && db->exec("grant execute on function public.ostrel_test_send(json) to anon"),
                 qPrintable(db->lastError));
        // A random topic that belongs to no line, so nothing but this test sends on it.
        const QString t = u"test-"_qs + newId();
        auto sub = subscriber();
        QVERIFY(sub->join(t));
        // Calls the function through the gateway with the publishable key, which is why it was
        // granted to anon. "commit" matches neither branch in the function: it sends once and
        // returns.
        const auto send = [&](const QString& h, const QString& revision) {
            const QJsonObject args{{u"how"_qs, h}, {u"revision"_qs, revision}, {u"topic"_qs, t}};
            return client
                ->post(u"ostrel_test_send"_qs, QJsonDocument(args).toJson(QJsonDocument::Compact),
                       client->key())
                .status;
        };
        if (how == u"admin") {
            QVERIFY2(
                db->exec(
                    "select realtime.send(jsonb_build_object('revision', 'first'), 'changed', $1, false)",
                    {t.toUtf8()}),
                qPrintable(db->lastError));
        } else {
            QCOMPARE(send(how, u"first"_qs), status);
        }
        // The rows that must not be heard do not wait for a silence here. The later messages below
        // serve as the marker: once they have arrived, a wrongly sent first one would have arrived
        // too.
        if (heard)
            QVERIFY(sub->waitForChange(t, u"first"_qs));
        // A later committed message on the topic, notified after the first would have been; several
        // calls, so that the gateway's connections are taken again.
        for (const QString& r : {u"second"_qs, u"third"_qs, u"fourth"_qs}) {
            QCOMPARE(send(u"commit"_qs, r), 200);
            QVERIFY(sub->waitForChange(t, r));
        }
        // Looks through what is left after the waits. An expected "first" was already taken by its
        // own wait, so one found here is either a second copy or a message whose change was rolled
        // back.
        for (const QJsonObject& m : sub->received()) {
            QVERIFY2(
                !QJsonDocument(m).toJson().contains("\"first\""),
                qPrintable(u"heard again or wrongly: "_qs + QString::fromUtf8(QJsonDocument(m).toJson())));
        }
        // Dropped at the end of each row; the next row creates it again.
        QVERIFY2(db->exec("drop function public.ostrel_test_send(json)"), qPrintable(db->lastError));
    }

    // Two breaks in turn. A restarted gateway ends its sockets, so the client must open and join
    // again; a lost database connection must be mended behind the socket, without the client doing
    // anything.
    void gatewayAndDatabaseConnectionComeBack() {
        OwnGateway gateway(env->databaseUrl, {});
        QVERIFY(gateway.start());
        const Device d = client->registerDevice(u"Desk"_qs);
        const QString t = topic(d);
        // Goes through the shared gateway, not the one under test. What the latter pushes must
        // therefore have reached it by way of the database.
        auto put = [&] {
            return client
                ->call(d.token, u"ostrel_put"_qs, {{u"p_item"_qs, item(newId())}, {u"generation"_qs, 0}})
                .status;
        };
        {
            RealtimeTestClient c(gateway.url(), gateway.key(), {});
            QVERIFY(c.open());
            QVERIFY(c.join(t));
            QCOMPARE(put(), 200);
            QVERIFY(c.waitForChange(t, manifest(d).value(u"revision").toString()));
            const quint16 port = gateway.port();
            gateway.stop();
            // The client must notice the stop by itself, since it is the closed socket that tells
            // it to connect again.
            QVERIFY(c.closedWithin(5000));
            // The same port keeps the gateway's address unchanged, as a client would find it after
            // a real restart.
            QVERIFY(gateway.start(port));
        }
        RealtimeTestClient c(gateway.url(), gateway.key(), {});
        QVERIFY(c.open());
        QVERIFY(c.join(t));
        QCOMPARE(put(), 200);
        QVERIFY(c.waitForChange(t, manifest(d).value(u"revision").toString()));

        // Every listening connection of the database goes (this gateway's and any other's).
        QVERIFY2(db->exec("select pg_terminate_backend(pid) from pg_stat_activity"
                          " where query = 'LISTEN ostrel_realtime'"),
                 qPrintable(db->lastError));
        // PostgreSQL does not keep notifications for a session that is not listening, so changes
        // made before the gateway listens again are not heard. Hence up to 20 new uploads, each
        // given a second to arrive, until one does.
        bool heard = false;
        for (int i = 0; i < 20 && !heard; ++i) {
            QCOMPARE(put(), 200);
            heard = c.waitForChange(t, manifest(d).value(u"revision").toString(), 1000).has_value();
        }
        QVERIFY(heard);
        // The socket opened before the connections were ended is still the same one, and its
        // subscription still works without a new join.
        QVERIFY(c.isOpen());
    }
};

QTEST_MAIN(ServiceRealtimeTest)
#include "test_service_realtime.moc"
