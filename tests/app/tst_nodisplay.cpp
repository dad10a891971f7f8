// The programs started where no display can be opened: each says so in one line naming the display
// and exits with a status, instead of the platform plugin aborting the process.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// A display number no X server listens on.
QString unusedDisplay() {
    // An X server holding display n leaves a socket and a lock file under /tmp, and a number
    // counts as free when both are missing. If display 400 has either file and 401 has neither,
    // the result is ":401".
    for (int n = 400; n < 600; ++n)
        if (!QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(n)) && !QFile::exists(u"/tmp/.X%1-lock"_s.arg(n)))
            return u":%1"_s.arg(n);
    // With all 200 numbers taken the result is empty. environment() reads an empty name as "leave
    // DISPLAY unset", so saysWhichDisplayAndExits() checks for it before starting the program.
    return {};
}
} // namespace

// The tests start the built programs as child processes and judge them by exit status, exit code
// and output. The test program itself runs without a GUI application, so it needs no display
// either.
class TestNoDisplay : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

    // The program's environment: folders of the test's own, the X11 plugin as on a desktop, and
    // `display` as DISPLAY (unset when empty).
    QProcessEnvironment environment(const QString& display) const {
        // Starts from the surrounding environment so that the search paths the programs need to
        // load still hold; just the variables below are replaced.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // An inherited platform name such as "offscreen" would let the program start without a
        // display, and the failure under test would not occur. Removing DISPLAY here is also what
        // makes an empty `display` mean unset.
        for (const QString& name : {u"QT_QPA_PLATFORM"_s, u"WAYLAND_DISPLAY"_s, u"DISPLAY"_s})
            env.remove(name);
        if (!display.isEmpty())
            env.insert(u"DISPLAY"_s, display);
        env.insert(u"OSTREL_GROUP_CONTAINER"_s, m_home.path() + u"/group"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, m_home.path() + u"/config"_s);
        env.insert(u"XDG_DATA_HOME"_s, m_home.path() + u"/data"_s);
        // The temporary directory itself serves here: it exists already and is open to its owner
        // alone, as Qt expects of a runtime directory.
        env.insert(u"XDG_RUNTIME_DIR"_s, m_home.path());
        return env;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_home.isValid()); }

    void saysWhichDisplayAndExits_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("displaySet");
        QTest::addColumn<QString>("prefix");
        // The three macros must be defined by the build as quoted strings, because QStringLiteral
        // pastes them as literals.
        const QString app = QStringLiteral(OSTREL_APP);
        const QString widget = QStringLiteral(OSTREL_WIDGET);
        const QString cli = QStringLiteral(OSTREL_CLI);
        QTest::newRow("application") << app << QStringList{} << true << u"Ostrel: "_s;
        QTest::newRow("application, DISPLAY unset") << app << QStringList{} << false << u"Ostrel: "_s;
        QTest::newRow("widget") << widget << QStringList{} << true << u"OstrelMacWidget: "_s;
        QTest::newRow("widget tinted")
            << widget << QStringList{u"--tinted"_s} << true << u"OstrelMacWidget: "_s;
        QTest::newRow("copy") << cli << QStringList{u"copy"_s, u"latest"_s} << true
                              << u"ostrel: copy needs the desktop's clipboard: "_s;
        QTest::newRow("copy in the foreground")
            << cli << QStringList{u"copy"_s, u"latest"_s, u"--foreground"_s} << true
            << u"ostrel: copy needs the desktop's clipboard: "_s;
        QTest::newRow("send the clipboard") << cli << QStringList{u"send"_s, u"--clipboard"_s} << true
                                            << u"ostrel: send --clipboard needs the desktop's clipboard: "_s;
    }

    void saysWhichDisplayAndExits() {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(bool, displaySet);
        QFETCH(QString, prefix);
        const QString display = displaySet ? unusedDisplay() : QString();
        QVERIFY(!displaySet || !display.isEmpty());

        QProcess p;
        p.setProcessEnvironment(environment(display));
        p.start(program, args);
        // The wait also returns false when the program could not be started at all, so a wrong
        // path ends up here too.
        QVERIFY2(p.waitForFinished(30000), "the program did not end");
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        // Checked ahead of the exit code, which has no meaning after a crash. An abort inside the
        // platform plugin shows up here.
        QVERIFY2(p.exitStatus() == QProcess::NormalExit, qPrintable(u"it crashed: "_s + err));
        QCOMPARE(p.exitCode(), 1);
        // Skipping empty parts drops the piece after the final newline, so "message\n" counts as
        // one line. A warning printed beside the message makes two and fails the test.
        const QStringList lines = err.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(prefix), qPrintable(err));
        if (displaySet)
            QVERIFY2(lines.first().contains(u"cannot open the display \"%1\""_s.arg(display)),
                     qPrintable(err));
        else
            QVERIFY2(lines.first().contains(u"DISPLAY is not set"_s), qPrintable(err));
    }

    // Drawing the tile to a file and printing the help need no screen: they run off-screen.
    void widgetWithoutAScreen_data() {
        QTest::addColumn<bool>("render");
        QTest::newRow("render") << true;
        QTest::newRow("help") << false;
    }
    void widgetWithoutAScreen() {
        QFETCH(bool, render);
        const QString file = m_home.path() + u"/tile.png"_s;
        // Both rows share the folder, so an earlier picture is removed first; the one read below
        // can then come from this run alone.
        QFile::remove(file);
        QProcess p;
        p.setProcessEnvironment(environment(unusedDisplay()));
        p.start(QStringLiteral(OSTREL_WIDGET),
                render ? QStringList{u"--render"_s, file} : QStringList{u"--help"_s});
        QVERIFY(p.waitForFinished(30000));
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAllStandardError());
        if (render) {
            const QImage tile(file);
            QVERIFY(!tile.isNull());
            QVERIFY(tile.width() >= 170);
        } else {
            QVERIFY(p.readAllStandardOutput().contains("--render"));
        }
    }
};

QTEST_GUILESS_MAIN(TestNoDisplay)
#include "tst_nodisplay.moc"
