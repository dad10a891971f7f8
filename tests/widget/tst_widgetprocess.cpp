// The real OstrelMacWidget program: rendering to a file, and a running tile told by the application's
// own save path that the history changed.

#include "app/runtime.h"
#include "core/error.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "core/item.h"
#include "endprocess.h"
#include "fakeplatform.h"
#include "offlinetransport.h"
#include "platform/widgetcenter.h"
#include "testsupport.h"
#include "widget/provider.h"
#include "widget/widgetview.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
const QString widgetProgram = QStringLiteral(OSTREL_WIDGET);

// No network here: every request fails at once, as with the cable pulled.
// The program's environment: the test's storage folder, its own settings folder, and the debug
// line the tile writes after each reload.
QProcessEnvironment widgetEnvironment(const TempStorage& storage, const QString& configHome) {
    QProcessEnvironment env = storage.environment();
    env.insert(u"XDG_CONFIG_HOME"_s, configHome);
    env.insert(u"QT_LOGGING_RULES"_s, u"ostrel.widget.debug=true"_s);
    env.insert(u"QT_MESSAGE_PATTERN"_s, u"%{category}: %{message}"_s);
    return env;
}

struct Run {
    int exitCode = -1;
    QByteArray err;
};

Run runToEnd(const TempStorage& storage, const QStringList& args, const QString& configHome) {
    QProcess p;
    p.setProcessEnvironment(widgetEnvironment(storage, configHome));
    p.start(widgetProgram, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardError()};
}

// A running tile whose standard error is collected line by line.
class RunningWidget {
public:
    RunningWidget(const TempStorage& storage, const QString& configHome) {
        process.setProcessEnvironment(widgetEnvironment(storage, configHome));
        QObject::connect(&process, &QProcess::readyReadStandardError, &process, [this] {
            buffer += process.readAllStandardError();
            qsizetype end;
            while ((end = buffer.indexOf('\n')) >= 0) {
                lines << QString::fromUtf8(buffer.left(end));
                buffer.remove(0, end + 1);
            }
        });
        process.start(widgetProgram);
    }
    ~RunningWidget() { endProcess(process, 5000); }
    // Waits for a reload that shows `count` items, after the lines already seen.
    bool waitForReload(qint64 count, int timeoutMs) {
        const QString wanted = u"ostrel.widget: timeline reloaded, count "_s + QString::number(count);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            for (; seen < lines.size(); ++seen)
                if (lines[seen] == wanted) {
                    ++seen;
                    return true;
                }
            QTest::qWait(1);
        }
        return false;
    }
    qint64 residentKiB() const {
        QFile status(u"/proc/%1/status"_s.arg(process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        const QRegularExpressionMatch m =
            QRegularExpression(u"VmRSS:\\s+(\\d+) kB"_s).match(QString::fromLatin1(status.readAll()));
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    }

    QProcess process;
    QStringList lines;
    QByteArray buffer;
    qsizetype seen = 0;
};
} // namespace

class TestWidgetProcess : public QObject {
    Q_OBJECT

    QTemporaryDir configHome;

private Q_SLOTS:
    void initTestCase() { QVERIFY(configHome.isValid()); }

    // --render draws the tile for the history as it is, exactly as the tile itself would.
    void render_data() {
        QTest::addColumn<bool>("tinted");
        QTest::addColumn<QByteArray>("history");
        QTest::newRow("full colour") << false << OstrelItems::toJson({makeItem(u"Hello there"_s, 2)});
        QTest::newRow("tinted") << true << OstrelItems::toJson({makeItem(u"Hello there"_s, 2)});
        QTest::newRow("unreadable history") << false << QByteArray("{");
    }
    void render() {
        QFETCH(bool, tinted);
        QFETCH(QByteArray, history);
        TempStorage storage;
        storage.put(HistoryStore::historyFile, history);
        const QString out = storage.container() + u"/face.png"_s;
        QStringList args{u"--render"_s, out};
        if (tinted)
            args << u"--tinted"_s;
        const Run run = runToEnd(storage, args, configHome.path());
        QCOMPARE(run.exitCode, 0);
        QImage image(out);
        QCOMPARE(image.size(), QSize(170, 170));
        QCOMPARE(image.pixelColor(2, 2).alpha(), tinted ? 0 : 255);
        const QImage expected = OstrelWidgetView::render(Provider(storage.folder()).snapshot(), tinted);
        QCOMPARE(image.convertToFormat(QImage::Format_ARGB32),
                 expected.convertToFormat(QImage::Format_ARGB32));
        // Rendering reads only.
        QCOMPARE(storage.get(HistoryStore::historyFile), history);
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("unwritable target") << QStringList{u"--render"_s, u"/nonexistent-folder/face.png"_s}
                                           << 1 << u"could not write /nonexistent-folder/face.png"_s;
        QTest::newRow("--render without a file") << QStringList{u"--render"_s} << 2 << u"--render"_s;
        QTest::newRow("unknown option") << QStringList{u"--frobnicate"_s} << 2 << u"frobnicate"_s;
        QTest::newRow("stray argument") << QStringList{u"extra"_s} << 2 << u"unexpected argument: extra"_s;
    }
    void usageErrors() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        TempStorage storage;
        const Run run = runToEnd(storage, args, configHome.path());
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    }

    // A save in the application's model reaches the running tile through the reload socket, long
    // before the timeline's own minute is up. The latency and the tile's memory are measured.
    void saveReachesRunningWidget() {
        TempStorage storage;
        RunningWidget widget(storage, configHome.path());
        QVERIFY2(widget.waitForReload(0, 30000), qPrintable(widget.lines.join(u'\n')));
        QTest::qWait(1000);
        const qint64 idleBefore = widget.residentKiB();

        Inbox inbox(storage.settings, false, offlineTransport());
        // The application's own wiring: every history write asks running widgets to reload.
        FakeClipboard clipboard;
        LocalWidgetCenter center(storage.folder());
        connectToDesktop(inbox, clipboard, center);
        QList<qint64> latencies;
        for (int i = 1; i <= 5; ++i) {
            QElapsedTimer t;
            t.start();
            QVERIFY(inbox.save(u"message %1"_s.arg(i), std::nullopt, std::nullopt));
            // The timeline would only come back after 60 s; this must be the socket.
            QVERIFY2(widget.waitForReload(i, 20000), qPrintable(widget.lines.join(u'\n')));
            latencies << t.elapsed();
        }
        std::sort(latencies.begin(), latencies.end());
        QTest::qWait(1000);
        qInfo("save → widget reloaded: min %lld ms, median %lld ms, max %lld ms (5 saves)", latencies.first(),
              latencies[latencies.size() / 2], latencies.last());
        qInfo("widget resident memory when idle: %lld KiB before the saves, %lld KiB after", idleBefore,
              widget.residentKiB());
    }

    void secondWidgetForTheSameFolderIsRefused() {
        TempStorage storage;
        RunningWidget first(storage, configHome.path());
        QVERIFY(first.waitForReload(0, 30000));
        const Run second = runToEnd(storage, {}, configHome.path());
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(second.err.contains("already shows this storage folder"), second.err.constData());
        // Another folder has its own tile.
        TempStorage other;
        RunningWidget third(other, configHome.path());
        QVERIFY(third.waitForReload(0, 30000));
    }
};

QTEST_MAIN(TestWidgetProcess)
#include "tst_widgetprocess.moc"
