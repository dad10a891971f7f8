// The end of the application, in the real OstrelMac on a real X server (Xorg with the dummy driver,
// whose CRTC keeps gamma ramps) with a sound server of the test's own: SIGTERM ends it at once
// whatever is shown, and neither dimmed displays nor the volume path outlive it, however it ends.

#include "platform/localline.h"
#include "platform/pulsevolume.h"
#include "platform/randrgamma.h"
#include "pulseserver.h"
#include "xorgdummy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <csignal>

using namespace Qt::StringLiterals;

class TestAppEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<XorgDummy> xorg;
    std::unique_ptr<PulseServer> pulse;
    std::unique_ptr<RandrGamma> randr;
    std::unique_ptr<QTemporaryDir> home;
    QProcessEnvironment env;
    QProcess app;

    QString storage() const { return home->path() + u"/group/Ostrel Public"_s; }

    void launch(double brightness, double volume) {
        home = std::make_unique<QTemporaryDir>();
        for (const char* sub : {"group", "config/Ostrel", "data", "runtime"})
            QVERIFY(QDir(home->path()).mkpath(QString::fromLatin1(sub)));
        QFile::setPermissions(home->path() + u"/runtime"_s,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        {
            QSettings stored(home->path() + u"/config/Ostrel/Ostrel.conf"_s, QSettings::IniFormat);
            stored.setValue(u"softBrightness"_s, brightness);
            stored.setValue(u"systemVolume"_s, volume);
            stored.setValue(u"ostrel.onboarding.seen.v2"_s, true);
        }
        env = QProcessEnvironment::systemEnvironment();
        env.insert(u"OSTREL_GROUP_CONTAINER"_s, home->path() + u"/group"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, home->path() + u"/config"_s);
        env.insert(u"XDG_DATA_HOME"_s, home->path() + u"/data"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, home->path() + u"/runtime"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"OSTREL_AUTOMATION"_s, u"1"_s);
        env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(OSTREL_APP), {});
        QVERIFY(app.waitForStarted(10000));
    }
    // The application's automation answer to `request`; nothing when it did not answer.
    std::optional<QString> ask(const QStringList& request) {
        const LocalLine::Request r{LocalLine::Request::Command, QStringList{u"automation"_s} + request,
                                   QDir::currentPath(), std::nullopt};
        qputenv("XDG_RUNTIME_DIR", (home->path() + u"/runtime"_s).toUtf8());
        const LocalLine::Answer answer = LocalLine::send(storage(), r);
        if (answer.status != LocalLine::Answer::Answered || answer.reply.exitCode != 0)
            return std::nullopt;
        return QString::fromUtf8(answer.reply.out);
    }
    bool shown(const QString& name) { return ask({u"geometry"_s, name}).has_value(); }
    QString property(const QString& name, const QString& prop) {
        return ask({u"property"_s, name, prop}).value_or(QString());
    }
    // Real input on the server, as a person gives it.
    static bool xdotool(const QStringList& arguments) {
        return QProcess::execute(u"xdotool"_s, arguments) == 0;
    }
    int ostrel(const QStringList& arguments) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(OSTREL_CLI), arguments);
        p.waitForFinished(60000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // Ends the application with `signalNumber`; a quit that lingers is a quit that failed (a logout
    // waits for no one), so it must be over within `withinMs`.
    void end(int signalNumber, int withinMs = 10000) {
        QElapsedTimer since;
        since.start();
        ::kill(pid_t(app.processId()), signalNumber);
        QVERIFY2(app.state() == QProcess::NotRunning || app.waitForFinished(withinMs),
                 qPrintable(u"the application still runs %1 ms after the signal"_s.arg(withinMs)));
        qInfo("ended %lld ms after signal %d", since.elapsed(), signalNumber);
    }

    DisplayOutput output() {
        const auto external = SoftBrightness::external(randr->outputs());
        return external.isEmpty() ? DisplayOutput{} : external.first();
    }
    // A curve nobody would set by accident, as a colour profile leaves it: what must come back.
    static QList<uint16_t> profileCurve(qsizetype n) {
        QList<uint16_t> ramps;
        for (int channel = 0; channel < 3; ++channel)
            for (qsizetype i = 0; i < n; ++i)
                ramps << uint16_t(
                    std::lround(60000.0 * std::pow(double(i) / double(n - 1), 0.8 + 0.1 * channel)));
        return ramps;
    }

private Q_SLOTS:
    void initTestCase() {
        xorg = std::make_unique<XorgDummy>();
        QVERIFY2(xorg->ready, qPrintable(xorg->failure()));
        qputenv("DISPLAY", xorg->display.toUtf8());
        pulse = std::make_unique<PulseServer>();
        QVERIFY2(pulse->ready, "the sound server did not start");
        randr = std::make_unique<RandrGamma>();
        QVERIFY2(output().online(), "the dummy server shows no external output");
    }
    void cleanup() {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
    }
    void cleanupTestCase() {
        randr.reset();
        pulse.reset();
        xorg.reset();
    }

    // With the Quick Send panel up (its window and the inbox window both shown) the session's SIGTERM
    // ends the application, cleanly.
    void sigtermEndsItWithThePanelShown() {
        launch(100, 100);
        QTRY_VERIFY_WITH_TIMEOUT(shown(u"inboxView"_s), 30000);
        QCOMPARE(ostrel({u"panel"_s}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(shown(u"quickSendComposer"_s), 10000);
        end(SIGTERM, 2000);
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // The panel's slider moves the one level: the inbox window's slider shows it, the display's ramps
    // follow it (read back from the server), and nothing is applied twice.
    void theSlidersShowOneLevel() {
        const DisplayOutput screen = output();
        launch(100, 100);
        QTRY_VERIFY_WITH_TIMEOUT(shown(u"inboxView"_s), 30000);
        QCOMPARE(ostrel({u"panel"_s}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(shown(u"quickSendComposer/softBrightness/levelSlider"_s), 10000);
        const auto slider = ask({u"geometry"_s, u"quickSendComposer/softBrightness/levelSlider"_s});
        QVERIFY(slider);
        const QStringList g = slider->split(u' ');
        QCOMPARE(g.size(), 4);
        // A click on the groove pages down by 10, three steps take 3 more.
        QVERIFY(xdotool({u"mousemove"_s, QString::number(g[0].toInt() + g[2].toInt() / 2),
                         QString::number(g[1].toInt() + g[3].toInt() / 2), u"click"_s, u"1"_s}));
        QVERIFY(xdotool({u"key"_s, u"Left"_s, u"Left"_s, u"Left"_s}));
        QTRY_COMPARE_WITH_TIMEOUT(property(u"quickSendComposer/softBrightness/levelText"_s, u"text"_s),
                                  u"87"_s, 10000);
        QCOMPARE(property(u"embeddedComposer/softBrightness/levelText"_s, u"text"_s), u"87"_s);
        QCOMPARE(property(u"embeddedComposer/softBrightness/levelSlider"_s, u"value"_s),
                 property(u"quickSendComposer/softBrightness/levelSlider"_s, u"value"_s));
        QTRY_COMPARE_WITH_TIMEOUT(randr->redRamp(screen).value_or(QList<uint16_t>{0}).last(),
                                  uint16_t(std::lround(0.87 * 65535.0)), 10000);
        end(SIGTERM, 2000);
    }

    // Dimmed displays and lowered sound come back when the application ends: by itself at a quit or
    // SIGTERM, through its guardian when it is killed or crashes.
    void nothingOutlivesIt_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGKILL") << int(SIGKILL);
        QTest::newRow("a crash (SIGSEGV)") << int(SIGSEGV);
    }
    void nothingOutlivesIt() {
        QFETCH(int, signalNumber);
        const DisplayOutput screen = output();
        const auto current = randr->ramps(screen.crtc);
        QVERIFY(current && current->size() >= 6);
        const QList<uint16_t> before = profileCurve(current->size() / 3);
        QVERIFY(randr->setRamps(screen.crtc, before));
        QCOMPARE(randr->ramps(screen.crtc), before);

        launch(40, 50);
        // At launch the stored levels dim the display and lower the sound.
        QTRY_VERIFY_WITH_TIMEOUT(randr->redRamp(screen).value_or(QList<uint16_t>{0}).last() ==
                                     uint16_t(std::lround(0.4 * 65535.0)),
                                 30000);
        QTRY_COMPARE_WITH_TIMEOUT(PulseServer::defaultSink(), PulseSystemVolume::sinkName(), 30000);

        end(signalNumber);
        QTRY_COMPARE_WITH_TIMEOUT(randr->ramps(screen.crtc), before, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(PulseServer::defaultSink(), u"hw"_s, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            !PulseServer::shortColumn(u"sinks"_s, 1).contains(PulseSystemVolume::sinkName()), 10000);
    }
};

QTEST_GUILESS_MAIN(TestAppEnd)
#include "tst_append.moc"
