// The volume path on a real sound server: a PulseAudio daemon started here, null sinks standing for
// the hardware, a tone played by another process and recorded from the hardware's monitor.

#include "fakesystemvolume.h"
#include "platform/pulsevolume.h"
#include "pulseserver.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <csignal>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

class TestSystemVolume : public QObject {
    Q_OBJECT

    QTemporaryDir config;
    std::unique_ptr<PulseServer> server;
    std::unique_ptr<Tone> tone;
    double reference = 0; // the tone's RMS on the hardware without the path

    // Waits until the server's default output is `name` (events reach us through the event loop).
    static bool defaultBecomes(const QString& name) {
        for (int i = 0; i < 100; ++i) {
            if (PulseServer::defaultSink() == name)
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    // Every stream except the path's own plays on `sink`.
    static bool streamsOn(const QString& sink) {
        const QString index = PulseServer::sinkIndex(sink);
        const QStringList sinks = PulseServer::shortColumn(u"sink-inputs"_s, 1);
        const QStringList drivers = PulseServer::shortColumn(u"sink-inputs"_s, 3);
        for (qsizetype i = 0; i < sinks.size(); ++i)
            if (!drivers.value(i).contains("loopback"_L1) && sinks.at(i) != index)
                return false;
        return !sinks.isEmpty();
    }
    static QStringList modulesNamed(const QString& name) {
        const QStringList ids = PulseServer::shortColumn(u"modules"_s, 0);
        const QStringList names = PulseServer::shortColumn(u"modules"_s, 1);
        QStringList out;
        for (qsizetype i = 0; i < names.size(); ++i)
            if (names.at(i) == name)
                out.append(ids.value(i));
        return out;
    }
    // The server's loopback plays silence for about a second after it was added, while it fills its
    // buffer; measurements start once sound comes through (or after that time, for silence).
    static void settle(const QString& source) {
        for (int i = 0; i < 30; ++i)
            if (PulseServer::rms(source, 1, 0.1, 0.01) > 0.001)
                break;
        QTest::qWait(300);
    }
    static bool hasOurSink() { return !PulseServer::sinkIndex(PulseSystemVolume::sinkName()).isEmpty(); }

private Q_SLOTS:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        server = std::make_unique<PulseServer>();
        QVERIFY2(server->ready, "the test's PulseAudio daemon did not start");
        tone = std::make_unique<Tone>(server->dir.path());
        QVERIFY(tone->started);
        QTest::qWait(300);
        reference = PulseServer::rms(u"hw.monitor"_s);
        QVERIFY2(reference > 0.2, qPrintable(u"tone RMS %1"_s.arg(reference)));
    }
    void cleanupTestCase() {
        tone.reset();
        server.reset();
    }

    // The gain rule, on a fake path: what starts, what only changes the gain, what stops.
    void gainRule_data() {
        QTest::addColumn<QList<double>>("levels");
        QTest::addColumn<float>("gain");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("builds");
        QTest::newRow("40 starts with 0.16") << QList<double>{40} << 0.16f << true << 1;
        QTest::newRow("then 20 changes the gain only") << QList<double>{40, 20} << 0.04f << true << 1;
        QTest::newRow("100 stops") << QList<double>{40, 100} << 1.0f << false << 1;
        QTest::newRow("250 counts as 100") << QList<double>{40, 250} << 1.0f << false << 1;
        QTest::newRow("-5 is silence, running") << QList<double>{-5} << 0.0f << true << 1;
        QTest::newRow("not a number counts as 100")
            << QList<double>{50, std::numeric_limits<double>::quiet_NaN()} << 1.0f << false << 1;
        QTest::newRow("50 is a quarter") << QList<double>{50} << 0.25f << true << 1;
        QTest::newRow("restart after 100") << QList<double>{30, 100, 30} << 0.09f << true << 2;
    }
    void gainRule() {
        QFETCH(QList<double>, levels);
        QFETCH(float, gain);
        QFETCH(bool, running);
        QFETCH(int, builds);
        FakeSystemVolume volume;
        for (double l : levels)
            volume.applyLevel(l);
        QCOMPARE(volume.gain(), gain);
        QCOMPARE(volume.isRunning(), running);
        QCOMPARE(volume.builds, builds);
    }

    // Launch applies the volume slider's stored level; anything unreadable counts as 100.
    void restoreAtLaunch_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<float>("gain");
        QTest::addColumn<bool>("running");
        QTest::newRow("50") << QVariant(50.0) << 0.25f << true;
        QTest::newRow("absent") << QVariant() << 1.0f << false;
        QTest::newRow("not a number") << QVariant(u"quiet"_s) << 1.0f << false;
    }
    void restoreAtLaunch() {
        QFETCH(QVariant, stored);
        QFETCH(float, gain);
        QFETCH(bool, running);
        {
            QSettings defaults(u"Ostrel"_s, u"Ostrel"_s);
            if (stored.isValid())
                defaults.setValue(u"systemVolume"_s, stored);
            else
                defaults.remove(u"systemVolume"_s);
        }
        FakeSystemVolume volume;
        volume.running = !running; // so that each outcome has something to change
        volume.restoreStoredLevel();
        QCOMPARE(volume.gain(), gain);
        QCOMPARE(volume.isRunning(), running);
    }

    // What reaches the hardware is the tone times the gain, (level/100)².
    void loudness_data() {
        QTest::addColumn<double>("level");
        for (double l : {100.0, 50.0, 40.0, 20.0, 0.0})
            QTest::addRow("%g", l) << l;
    }
    void loudness() {
        QFETCH(double, level);
        PulseSystemVolume volume;
        volume.applyLevel(level);
        QCOMPARE(volume.isRunning(), level < 100);
        settle(u"hw.monitor"_s);
        const double measured = PulseServer::rms(u"hw.monitor"_s);
        const double expected = (level / 100) * (level / 100);
        const double ratio = measured / reference;
        QVERIFY2(std::abs(ratio - expected) <= 0.05 * expected + 0.001,
                 qPrintable(u"level %1: ratio %2, expected %3"_s.arg(level).arg(ratio).arg(expected)));
        volume.stop();
    }

    void runningPathTakesOverTheDefault() {
        PulseSystemVolume volume;
        volume.applyLevel(40);
        QVERIFY(volume.isRunning());
        QCOMPARE(PulseServer::defaultSink(), PulseSystemVolume::sinkName());
        QVERIFY(streamsOn(PulseSystemVolume::sinkName()));
        QCOMPARE(volume.realOutput(), u"hw"_s);
        // The description other programs show.
        QVERIFY(PulseServer::pactl({u"list"_s, u"sinks"_s}).contains("Description: Ostrel Volume"));
    }

    void levelChangeKeepsThePath() {
        PulseSystemVolume volume;
        volume.applyLevel(50);
        settle(u"hw.monitor"_s);
        const QStringList before = modulesNamed(u"module-loopback"_s) + modulesNamed(u"module-null-sink"_s);
        volume.applyLevel(20);
        QTest::qWait(400);
        QCOMPARE(modulesNamed(u"module-loopback"_s) + modulesNamed(u"module-null-sink"_s), before);
        const double ratio = PulseServer::rms(u"hw.monitor"_s) / reference;
        QVERIFY2(std::abs(ratio - 0.04) <= 0.05 * 0.04 + 0.001, qPrintable(QString::number(ratio)));
    }

    void hundredRestores() {
        PulseSystemVolume volume;
        volume.applyLevel(30);
        QVERIFY(hasOurSink());
        volume.applyLevel(100);
        QVERIFY(!volume.isRunning());
        QVERIFY(!hasOurSink());
        QVERIFY(modulesNamed(u"module-loopback"_s).isEmpty());
        QCOMPARE(PulseServer::defaultSink(), u"hw"_s);
        QVERIFY(streamsOn(u"hw"_s));
        QTest::qWait(200);
        const double ratio = PulseServer::rms(u"hw.monitor"_s) / reference;
        QVERIFY2(std::abs(ratio - 1) <= 0.05, qPrintable(QString::number(ratio)));
    }

    // A stream that asked for the hardware by name is moved onto the path too, and back at 100.
    void pinnedStreamIsCaptured() {
        PulseSystemVolume volume;
        volume.applyLevel(50);
        Tone pinned(server->dir.path(), 0.2, 60, u"hw"_s, u"pinned"_s);
        QVERIFY(pinned.started);
        const auto inputs = [] { return PulseServer::pactl({u"list"_s, u"sink-inputs"_s}); };
        QTRY_VERIFY2_WITH_TIMEOUT(inputs().contains("application.name = \"pinned\""), inputs().constData(),
                                  20000);
        QTRY_VERIFY2_WITH_TIMEOUT(streamsOn(PulseSystemVolume::sinkName()), inputs().constData(), 20000);
        volume.applyLevel(100);
        QVERIFY(streamsOn(u"hw"_s));
    }

    void defaultSwitchRebuilds() {
        PulseSystemVolume volume;
        volume.applyLevel(50);
        QCOMPARE(volume.realOutput(), u"hw"_s);
        PulseServer::pactl({u"set-default-sink"_s, u"hw2"_s});
        QTRY_COMPARE(volume.realOutput(), u"hw2"_s);
        QVERIFY(volume.isRunning());
        QVERIFY(defaultBecomes(PulseSystemVolume::sinkName()));
        settle(u"hw2.monitor"_s);
        const double onNew = PulseServer::rms(u"hw2.monitor"_s) / reference;
        const double onOld = PulseServer::rms(u"hw.monitor"_s) / reference;
        QVERIFY2(std::abs(onNew - 0.25) <= 0.05 * 0.25, qPrintable(QString::number(onNew)));
        QVERIFY2(onOld < 0.001, qPrintable(QString::number(onOld)));
        volume.applyLevel(100);
        QCOMPARE(PulseServer::defaultSink(), u"hw2"_s); // the user's choice stays
        QVERIFY(streamsOn(u"hw2"_s));
        PulseServer::pactl({u"set-default-sink"_s, u"hw"_s});
        for (const QString& input : PulseServer::shortColumn(u"sink-inputs"_s, 0))
            PulseServer::pactl({u"move-sink-input"_s, input, u"hw"_s});
    }

    void idleIgnoresDefaultSwitch() {
        PulseSystemVolume volume;
        volume.applyLevel(100);
        PulseServer::pactl({u"set-default-sink"_s, u"hw2"_s});
        QTest::qWait(300);
        QVERIFY(!volume.isRunning());
        QVERIFY(!hasOurSink());
        PulseServer::pactl({u"set-default-sink"_s, u"hw"_s});
    }

    // A run that ended without stopping (killed) left its sink as the default: the next start, even
    // one at level 100, removes it and brings the previous default back.
    void staleSinkRemoved_data() {
        QTest::addColumn<double>("level");
        QTest::newRow("start at 100") << 100.0;
        QTest::newRow("start at 60") << 60.0;
    }
    void staleSinkRemoved() {
        QFETCH(double, level);
        PulseServer::pactl({u"load-module"_s, u"module-null-sink"_s, u"sink_name=ostrel_volume"_s,
                            u"sink_properties=ostrel.previous_default=hw"_s});
        PulseServer::pactl(
            {u"load-module"_s, u"module-loopback"_s, u"source=ostrel_volume.monitor"_s, u"sink=hw"_s});
        PulseServer::pactl({u"set-default-sink"_s, u"ostrel_volume"_s});
        QVERIFY(defaultBecomes(u"ostrel_volume"_s));
        {
            PulseSystemVolume volume;
            volume.applyLevel(level);
            QCOMPARE(modulesNamed(u"module-null-sink"_s).size(), level < 100 ? 3 : 2);
            QCOMPARE(modulesNamed(u"module-loopback"_s).size(), level < 100 ? 1 : 0);
            QCOMPARE(PulseServer::defaultSink(), level < 100 ? PulseSystemVolume::sinkName() : u"hw"_s);
        }
        // Destroying the instance puts everything back.
        QVERIFY(!hasOurSink());
        QCOMPARE(PulseServer::defaultSink(), u"hw"_s);
    }

    // A process that quits on SIGTERM puts the output back before it ends; one that is killed leaves
    // its path behind, and the next start (at level 100 here) removes it.
    void endOfProcess_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM restores at once") << int(SIGTERM);
        QTest::newRow("SIGKILL is cleaned up by the next start") << int(SIGKILL);
    }
    void endOfProcess() {
        QFETCH(int, signalNumber);
        QProcess holder;
        holder.start(QStringLiteral(VOLUME_HOLDER), {u"30"_s});
        QVERIFY(holder.waitForReadyRead(20000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("running"));
        QVERIFY(hasOurSink());
        QCOMPARE(PulseServer::defaultSink(), PulseSystemVolume::sinkName());
        ::kill(static_cast<pid_t>(holder.processId()), signalNumber);
        QVERIFY(holder.waitForFinished(20000));
        if (signalNumber == SIGTERM) {
            QCOMPARE(holder.exitStatus(), QProcess::NormalExit);
        } else {
            QVERIFY(hasOurSink()); // what a crash leaves
            PulseSystemVolume volume;
            volume.applyLevel(100);
        }
        QVERIFY(!hasOurSink());
        QVERIFY(modulesNamed(u"module-loopback"_s).isEmpty());
        QCOMPARE(PulseServer::defaultSink(), u"hw"_s);
        QVERIFY(streamsOn(u"hw"_s));
    }

    // Someone else's sink under our name: nothing is touched, the failure goes to the system log,
    // and the next level change tries again.
    void foreignSinkUnderOurName() {
        const QByteArray id = PulseServer::pactl({u"load-module"_s, u"module-remap-sink"_s,
                                                  u"sink_name=ostrel_volume"_s, u"master=hw2"_s})
                                  .trimmed();
        QVERIFY(!id.isEmpty());
        PulseSystemVolume volume;
        QTest::ignoreMessage(QtInfoMsg, "Ostrel: tap failed");
        volume.applyLevel(40);
        QVERIFY(!volume.isRunning());
        QCOMPARE(PulseServer::defaultSink(), u"hw"_s);
        QVERIFY(modulesNamed(u"module-remap-sink"_s).contains(QString::fromUtf8(id)));
        QVERIFY(modulesNamed(u"module-loopback"_s).isEmpty());
        PulseServer::pactl({u"unload-module"_s, QString::fromUtf8(id)});
        volume.applyLevel(40);
        QVERIFY(volume.isRunning());
    }

    // Without a sound server nothing happens and nothing is logged as a path failure.
    void noServer() {
        const QByteArray saved = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/socket");
        PulseSystemVolume volume;
        volume.applyLevel(40);
        QVERIFY(!volume.isRunning());
        volume.stop();
        qputenv("PULSE_SERVER", saved);
    }

    // A restarted sound server has lost the path: the next level change builds it again there.
    void serverRestart() {
        PulseSystemVolume volume;
        volume.applyLevel(40);
        QVERIFY(volume.isRunning());
        tone.reset();
        QVERIFY(server->restart());
        QVERIFY(!hasOurSink());
        tone = std::make_unique<Tone>(server->dir.path());
        QVERIFY(tone->started);
        volume.applyLevel(30);
        QVERIFY(volume.isRunning());
        QCOMPARE(PulseServer::defaultSink(), PulseSystemVolume::sinkName());
        settle(u"hw.monitor"_s);
        const double ratio = PulseServer::rms(u"hw.monitor"_s) / reference;
        QVERIFY2(std::abs(ratio - 0.09) <= 0.05 * 0.09 + 0.001, qPrintable(QString::number(ratio)));
        volume.applyLevel(100);
        QCOMPARE(PulseServer::defaultSink(), u"hw"_s);
    }
};

QTEST_GUILESS_MAIN(TestSystemVolume)
#include "tst_systemvolume.moc"
