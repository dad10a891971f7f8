// RealtimeClient against a websocket server on loopback that speaks the service's frames: joining,
// broadcasts, heartbeats and a dead socket, reconnecting with backoff, changing topics.

#include "fakerealtime.h"
#include "realtime/realtimeclient.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// Fast timers: a heartbeat every 150 ms, retries from 50 ms up to 400 ms.
const RealtimeClient::Timing fast{150ms, 50ms, 400ms};

std::unique_ptr<RealtimeClient> client(const FakeRealtime& server) {
    auto c = std::make_unique<RealtimeClient>(server.url(), QStringLiteral("key"), std::nullopt);
    c->setTiming(fast);
    return c;
}
} // namespace

class TestRealtimeClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void socketUrl_data() {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("url"); // "" for invalid
        QTest::newRow("hosted")
            << "https://abc.supabase.co"
            << "sb_publishable_x"
            << "wss://abc.supabase.co/realtime/v1/websocket?apikey=sb_publishable_x&vsn=1.0.0";
        QTest::newRow("local with a port")
            << "https://ostrel.localhost:8443"
            << "k"
            << "wss://ostrel.localhost:8443/realtime/v1/websocket?apikey=k&vsn=1.0.0";
        QTest::newRow("key percent-encoded")
            << "https://h.example"
            << "a+b&c=d"
            << "wss://h.example/realtime/v1/websocket?apikey=a%2Bb%26c%3Dd&vsn=1.0.0";
        QTest::newRow("plain http") << "http://h.example"
                                    << "k"
                                    << "";
        QTest::newRow("no host") << "https://"
                                 << "k"
                                 << "";
        QTest::newRow("empty") << ""
                               << "k"
                               << "";
    }

    void socketUrl() {
        QFETCH(QString, service);
        QFETCH(QString, key);
        QFETCH(QString, url);
        const QUrl got = RealtimeClient::socketUrl(service, key);
        QCOMPARE(got.isValid() ? got.toString(QUrl::FullyEncoded) : QString(), url);
    }

    void retryDelay_data() {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<double>("jitter");
        QTest::addColumn<int>("ms");
        QTest::newRow("first") << 1 << 0.0 << 1000;
        QTest::newRow("second") << 2 << 0.0 << 2000;
        QTest::newRow("sixth") << 6 << 0.0 << 32000;
        QTest::newRow("capped") << 7 << 0.0 << 60000;
        QTest::newRow("far on, capped") << 1000 << 0.0 << 60000;
        QTest::newRow("full jitter halves") << 3 << 1.0 << 2000;
        QTest::newRow("some jitter") << 1 << 0.5 << 750;
        QTest::newRow("capped with jitter") << 50 << 1.0 << 30000;
    }

    void retryDelay() {
        QFETCH(int, attempt);
        QFETCH(double, jitter);
        QFETCH(int, ms);
        QCOMPARE(RealtimeClient::retryDelay(attempt, RealtimeClient::Timing{}, jitter).count(), ms);
    }

    // One socket, the contract's join with the key, then "changed" on the topic's channel only.
    void joinsAndReportsChanges() {
        FakeRealtime server;
        auto c = client(server);
        QSignalSpy changed(c.get(), &RealtimeClient::changed);
        QCOMPARE(server.connections, 0); // no topic, no socket
        c->setTopic(QStringLiteral("ostrel-one"));
        QTRY_VERIFY(c->subscribed());
        QCOMPARE(server.connections, 1);
        QCOMPARE(server.apiKeys, QStringList{QStringLiteral("key")});
        const QList<QJsonObject> joins = server.frames(QStringLiteral("phx_join"));
        QCOMPARE(joins.size(), 1);
        QCOMPARE(joins[0].value(QStringLiteral("topic")).toString(), QStringLiteral("realtime:ostrel-one"));
        QCOMPARE(joins[0]
                     .value(QStringLiteral("payload"))
                     .toObject()
                     .value(QStringLiteral("access_token"))
                     .toString(),
                 QStringLiteral("key"));

        server.broadcast(QStringLiteral("ostrel-other"), QStringLiteral("1"));
        server.broadcast(QStringLiteral("ostrel-one"), QStringLiteral("2"), QStringLiteral("typing"));
        server.broadcast(QStringLiteral("ostrel-one"), QStringLiteral("3"));
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toString(), QStringLiteral("3"));
        QTest::qWait(50);
        QCOMPARE(changed.size(), 1);
    }

    // Heartbeats go out on the period and are answered; a heartbeat left unanswered ends the socket,
    // and the client comes back on a new one and joins again.
    void unansweredHeartbeatReconnects() {
        FakeRealtime server;
        auto c = client(server);
        QSignalSpy subscribed(c.get(), &RealtimeClient::subscribedChanged);
        c->setTopic(QStringLiteral("t"));
        QTRY_VERIFY(c->subscribed());
        QTRY_VERIFY(server.frames(QStringLiteral("heartbeat")).size() >= 3);
        QCOMPARE(server.connections, 1); // answered heartbeats keep the socket
        const QJsonObject beat = server.frames(QStringLiteral("heartbeat")).first();
        QCOMPARE(beat.value(QStringLiteral("topic")).toString(), QStringLiteral("phoenix"));

        server.answerHeartbeats = false;
        QTRY_COMPARE(server.connections, 2);
        server.answerHeartbeats = true;
        QTRY_VERIFY(c->subscribed());
        QCOMPARE(server.joinedChannels(), QStringList{QStringLiteral("realtime:t")});
        QVERIFY(subscribed.size() >= 3); // on, off, on
        QCOMPARE(subscribed.last()[0].toBool(), true);
    }

    // The service went away and came back on the same port: the client retries with backoff until it
    // answers, then joins and receives again.
    void serviceRestartResubscribes() {
        FakeRealtime server;
        auto c = client(server);
        QSignalSpy changed(c.get(), &RealtimeClient::changed);
        c->setTopic(QStringLiteral("t"));
        QTRY_VERIFY(c->subscribed());

        const quint16 port = server.port();
        server.shutDown();
        QTRY_VERIFY(!c->subscribed());
        QTest::qWait(300); // several refused attempts
        QVERIFY(server.listen(port));
        QTRY_VERIFY_WITH_TIMEOUT(c->subscribed(), 5000);
        server.broadcast(QStringLiteral("t"), QStringLiteral("9"));
        QTRY_COMPARE(changed.size(), 1);
    }

    // A refused join is retried on a new socket after a pause.
    void refusedJoinIsRetried() {
        FakeRealtime server;
        server.refuseJoins = true;
        auto c = client(server);
        c->setTopic(QStringLiteral("t"));
        QTRY_VERIFY(server.frames(QStringLiteral("phx_join")).size() >= 2);
        QVERIFY(!c->subscribed());
        server.refuseJoins = false;
        QTRY_VERIFY(c->subscribed());
    }

    // A new topic: the old channel is left and the new one joined on the same socket; no topic: the
    // socket closes and stays closed.
    void topicChanges() {
        FakeRealtime server;
        auto c = client(server);
        QSignalSpy changed(c.get(), &RealtimeClient::changed);
        c->setTopic(QStringLiteral("old"));
        QTRY_VERIFY(c->subscribed());
        c->setTopic(QStringLiteral("new"));
        QVERIFY(!c->subscribed());
        QTRY_VERIFY(c->subscribed());
        QTRY_COMPARE(server.joinedChannels(), QStringList{QStringLiteral("realtime:new")});
        QCOMPARE(server.frames(QStringLiteral("phx_leave")).size(), 1);
        QCOMPARE(server.connections, 1);
        server.broadcast(QStringLiteral("old"), QStringLiteral("1"));
        server.broadcast(QStringLiteral("new"), QStringLiteral("2"));
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toString(), QStringLiteral("2"));

        c->setTopic(QString());
        QVERIFY(!c->subscribed());
        QTRY_COMPARE(server.openSockets(), 0);
        QTest::qWait(500); // longer than any retry
        QCOMPARE(server.connections, 1);
    }

    // Messages that are not frames are ignored; the socket and the subscription stay.
    void badFramesAreIgnored() {
        FakeRealtime server;
        auto c = client(server);
        QSignalSpy changed(c.get(), &RealtimeClient::changed);
        c->setTopic(QStringLiteral("t"));
        QTRY_VERIFY(c->subscribed());
        server.sendRaw(QStringLiteral("not json"));
        server.sendRaw(QStringLiteral("[1,2,3]"));
        server.broadcast(QStringLiteral("t"), QStringLiteral("4"));
        QTRY_COMPARE(changed.size(), 1);
        QVERIFY(c->subscribed());
        QCOMPARE(server.connections, 1);
    }
};

QTEST_GUILESS_MAIN(TestRealtimeClient)
#include "tst_realtimeclient.moc"
