// The real OstrelMacWidget program on a real X server: how it asks the window manager to keep it,
// and a real pointer click going through the desktop's URL handling to whatever handles "ostrel", or,
// with no handler registered, to the running application over its local line.

#include "core/item.h"
#include "core/settings.h"
#include "platform/localline.h"
#include "platform/singleinstance.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
const QString widgetProgram = QStringLiteral(OSTREL_WIDGET);

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(20000))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions perms = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
    f.close();
    if (perms)
        f.setPermissions(perms);
}
} // namespace

class TestWidgetX11 : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    QProcess widget;
    QString window;

    QString opened() const {
        QFile f(home.path() + u"/opened"_s);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the X server that scripts/test starts");
        QVERIFY(home.isValid());
        const QString h = home.path();
        // A handler for "ostrel" URLs of this test's own, found by xdg-open the way it finds the
        // installed application's.
        writeFile(h + u"/probe.sh"_s, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + h.toUtf8() + "/opened'\n",
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeFile(h + u"/data/applications/ostrel-probe.desktop"_s,
                  "[Desktop Entry]\nType=Application\nName=Ostrel probe\nExec=" + h.toUtf8() +
                      "/probe.sh %u\nMimeType=x-scheme-handler/ostrel;\nNoDisplay=true\n");
        writeFile(h + u"/config/mimeapps.list"_s,
                  "[Default Applications]\nx-scheme-handler/ostrel=ostrel-probe.desktop\n");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, h + u"/config"_s);
        env.insert(u"XDG_DATA_HOME"_s, h + u"/data"_s);
        env.insert(u"XDG_DATA_DIRS"_s, h + u"/system"_s); // only this test's handlers count
        env.insert(u"OSTREL_GROUP_CONTAINER"_s, h + u"/container"_s);
        // The plain desktop: xdg-open uses its own handler lookup, not a desktop environment's.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "BROWSER", "DEFAULT_BROWSER"})
            env.remove(QString::fromLatin1(name));
        widget.setProcessEnvironment(env);
        widget.setProcessChannelMode(QProcess::ForwardedChannels);
        widget.start(widgetProgram);
        QVERIFY(widget.waitForStarted());

        QElapsedTimer t;
        t.start();
        while (window.isEmpty() && t.elapsed() < 20000) {
            QTest::qWait(100);
            window = run(u"xdotool"_s,
                         {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(widget.processId())})
                         .section(u'\n', 0, 0);
        }
        QVERIFY2(!window.isEmpty(), "the tile's window appears");
    }

    void cleanupTestCase() {
        widget.terminate();
        if (!widget.waitForFinished(5000))
            widget.kill();
    }

    // Frameless, 170 × 170, below other windows on every workspace, in no taskbar or pager, and of
    // a type that window managers keep out of task switching.
    void windowManagerHints_data() {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QStringList>("contains");
        QTest::newRow("state") << u"_NET_WM_STATE"_s
                               << QStringList{u"_NET_WM_STATE_BELOW"_s, u"_NET_WM_STATE_STICKY"_s,
                                              u"_NET_WM_STATE_SKIP_TASKBAR"_s, u"_NET_WM_STATE_SKIP_PAGER"_s};
        QTest::newRow("every workspace") << u"_NET_WM_DESKTOP"_s << QStringList{u"= 4294967295"_s};
        QTest::newRow("type") << u"_NET_WM_WINDOW_TYPE"_s << QStringList{u"= _NET_WM_WINDOW_TYPE_UTILITY"_s};
        // Motif hints: flags 2 (decorations given), decorations 0.
        QTest::newRow("no frame") << u"_MOTIF_WM_HINTS"_s << QStringList{u"= 0x2, 0x1, 0x0"_s};
    }
    void windowManagerHints() {
        QFETCH(QString, property);
        QFETCH(QStringList, contains);
        const QString value = run(u"xprop"_s, {u"-id"_s, window, property});
        for (const QString& part : contains)
            QVERIFY2(value.contains(part), qPrintable(value));
    }

    void tileSize() {
        const QString info = run(u"xwininfo"_s, {u"-id"_s, window});
        QVERIFY2(info.contains(u"Width: 170"_s) && info.contains(u"Height: 170"_s), qPrintable(info));
    }

    // A real button press and release on the tile: the desktop opens "ostrel://compose" with the
    // handler registered for it.
    void clickOpensTheUrlThroughTheDesktop() {
        QVERIFY(opened().isEmpty());
        run(u"xdotool"_s, {u"mousemove"_s, u"--window"_s, window, u"40"_s, u"140"_s});
        run(u"xdotool"_s, {u"click"_s, u"1"_s});
        QTRY_COMPARE_WITH_TIMEOUT(opened(), u"ostrel://compose"_s, 20000);
    }

    // With no handler registered, xdg-open would still report success and open nothing: the click
    // goes to the running application over its local line instead.
    void clickWithoutAHandlerReachesTheApplication() {
        QFile::remove(home.path() + u"/config/mimeapps.list"_s);
        QFile::remove(home.path() + u"/data/applications/ostrel-probe.desktop"_s);
        QList<QStringList> received;
        SingleInstance application([&](LocalLine::Request request) -> QCoro::Task<LocalLine::Reply> {
            if (request.kind == LocalLine::Request::Open)
                received << request.arguments;
            co_return LocalLine::Reply{};
        });
        OstrelSettings settings;
        settings.groupContainer = home.path() + u"/container"_s;
        QString error;
        QVERIFY2(application.listen(settings.storageFolder(), &error), qPrintable(error));

        run(u"xdotool"_s, {u"mousemove"_s, u"--window"_s, window, u"40"_s, u"140"_s});
        run(u"xdotool"_s, {u"click"_s, u"1"_s});
        QTRY_COMPARE_WITH_TIMEOUT(received, QList<QStringList>{{u"ostrel://compose"_s}}, 20000);
        QCOMPARE(opened(), u"ostrel://compose"_s); // the earlier click's, and no other
    }
};

QTEST_GUILESS_MAIN(TestWidgetX11)
#include "tst_widgetx11.moc"
