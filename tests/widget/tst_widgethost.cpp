// The tile in this process: its reload socket, its timeline, clicks and drags, its settings.

#include "core/historystore.h"
#include "core/item.h"
#include "platform/singleinstance.h"
#include "platform/widgetcenter.h"
#include "testsupport.h"
#include "widget/ostrelwidget.h"
#include "widget/provider.h"
#include "widget/reloadserver.h"
#include "widget/widgettile.h"
#include "widget/widgetview.h"

#include <QDesktopServices>
#include <QDir>
#include <QLocalSocket>
#include <QMutex>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// Receives what the tile opens, in place of the desktop's URL handler.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

// Sends raw bytes to a reload socket, as a client other than the application might.
void sendRaw(const QString& name, const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::WriteOnly);
    QVERIFY(socket.waitForConnected(2000));
    socket.write(bytes);
    QVERIFY(socket.waitForBytesWritten(2000));
    socket.disconnectFromServer();
}

// Long enough past the coalescing window that a reload, had one been asked for, would have come.
void settle() {
    QTest::qWait(ReloadServer::coalesceMs * 6);
}
} // namespace

class TestWidgetHost : public QObject {
    Q_OBJECT

    QTemporaryDir configHome;
    QTemporaryDir xdgHome;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(configHome.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configHome.path());
        // A handler of ostrel:// registered as a desktop has one (the tile asks xdg-mime), only
        // ever started when a test forgets to catch the URL: its entry runs `true`.
        QVERIFY(xdgHome.isValid());
        QVERIFY(QDir().mkpath(xdgHome.path() + u"/data/applications"_s) &&
                QDir().mkpath(xdgHome.path() + u"/config"_s));
        const auto write = [](const QString& path, const QByteArray& bytes) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        };
        write(xdgHome.path() + u"/data/applications/ostrel-test.desktop"_s,
              "[Desktop Entry]\nType=Application\nName=Test\nExec=true "
              "%u\nMimeType=x-scheme-handler/ostrel;\n");
        write(xdgHome.path() + u"/config/mimeapps.list"_s,
              "[Default Applications]\nx-scheme-handler/ostrel=ostrel-test.desktop\n");
        qputenv("XDG_DATA_HOME", QFile::encodeName(xdgHome.path() + u"/data"_s));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdgHome.path() + u"/config"_s));
    }
    void init() { QFile::remove(WidgetSettings().fileName()); }

    // A burst of requests becomes the reload of its first at once and at most one for the rest; one
    // that arrives after it becomes another, at once.
    void burstsCoalesce() {
        TempStorage storage;
        LocalWidgetCenter center(storage.folder());
        ReloadServer server;
        QVERIFY2(server.listen(WidgetCenter::serverPath(storage.folder())) == ReloadServer::Listen::Listening,
                 qPrintable(server.errorString()));
        QSignalSpy reloads(&server, &ReloadServer::reloadRequested);
        // Raw requests: the application's own sender would already merge them into one.
        for (int i = 0; i < 25; ++i)
            sendRaw(WidgetCenter::serverPath(storage.folder()), "reload\n");
        QTRY_VERIFY(reloads.size() >= 1);
        settle();
        const qsizetype burst = reloads.size();
        QVERIFY2(burst <= 2, qPrintable(QString::number(burst)));
        // After the window, the next request is answered without waiting for another.
        QElapsedTimer answered;
        answered.start();
        sendRaw(WidgetCenter::serverPath(storage.folder()), "reload\n");
        QTRY_COMPARE(reloads.size(), burst + 1);
        QVERIFY2(answered.elapsed() < ReloadServer::coalesceMs * 6, "answered before a window passed");
        settle();
        QCOMPARE(reloads.size(), burst + 1);
    }

    void foreignRequestsAreIgnored_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("another word") << QByteArray("quit\n");
        QTest::newRow("reload without its line end") << QByteArray("reload");
        QTest::newRow("overlong, no line end") << QByteArray(4096, 'r');
        QTest::newRow("overlong line") << QByteArray(300, 'r') + "reload\n";
    }
    void foreignRequestsAreIgnored() {
        QFETCH(QByteArray, bytes);
        TempStorage storage;
        LocalWidgetCenter center(storage.folder());
        ReloadServer server;
        QVERIFY(server.listen(WidgetCenter::serverPath(storage.folder())) == ReloadServer::Listen::Listening);
        QSignalSpy reloads(&server, &ReloadServer::reloadRequested);
        sendRaw(WidgetCenter::serverPath(storage.folder()), bytes);
        settle();
        QCOMPARE(reloads.size(), 0);
        // The server still answers the application afterwards.
        center.reloadAllTimelines();
        QTRY_COMPARE(reloads.size(), 1);
    }

    // Connections that never send their line are few and short-lived: one past the bound is dropped
    // at once, the rest when their deadline passes, and the application's request gets through.
    void silentConnectionsAreBounded() {
        TempStorage storage;
        LocalWidgetCenter center(storage.folder());
        ReloadServer server;
        const QString path = WidgetCenter::serverPath(storage.folder());
        QVERIFY(server.listen(path) == ReloadServer::Listen::Listening);
        QSignalSpy reloads(&server, &ReloadServer::reloadRequested);
        std::vector<std::unique_ptr<QLocalSocket>> silent;
        for (int i = 0; i <= ReloadServer::maxOpen; ++i) {
            auto& s = silent.emplace_back(std::make_unique<QLocalSocket>());
            s->connectToServer(path);
            QVERIFY(s->waitForConnected(2000));
            s->write("rel"); // never the rest of the line
            s->flush();
            QTest::qWait(20);
        }
        // Dropped at once, not at its deadline.
        QTRY_COMPARE_WITH_TIMEOUT(silent.back()->state(), QLocalSocket::UnconnectedState,
                                  ReloadServer::deadlineMs / 2);
        QCOMPARE(silent.front()->state(), QLocalSocket::ConnectedState);
        QTRY_VERIFY_WITH_TIMEOUT(silent.front()->state() == QLocalSocket::UnconnectedState,
                                 ReloadServer::deadlineMs * 3);
        QCOMPARE(reloads.size(), 0);
        center.reloadAllTimelines();
        QTRY_COMPARE(reloads.size(), 1);
    }

    // One tile per storage folder: a second one cannot take the socket, and says so.
    void secondTileIsRefused() {
        TempStorage storage;
        WidgetTile first(storage.folder());
        QVERIFY(first.start(WidgetCenter::serverPath(storage.folder())));
        WidgetTile second(storage.folder());
        QVERIFY(!second.start(WidgetCenter::serverPath(storage.folder())));
        QVERIFY(second.errorString().contains(u"already shows this storage folder"_s));
    }

    // The placeholder stands until the first timeline; a reload request brings the new history.
    void timelineFollowsTheHistory() {
        TempStorage storage;
        LocalWidgetCenter center(storage.folder());
        WidgetTile tile(storage.folder());
        QCOMPARE(tile.view()->entry().text, Provider::placeholderText);
        QVERIFY(tile.start(WidgetCenter::serverPath(storage.folder())));
        QTRY_COMPARE(tile.view()->entry().text, Provider::emptyText);
        QCOMPARE(tile.view()->entry().count, 0);

        OstrelFiles::write(storage.folder(),
                           OstrelItems::toJson({makeItem(u"new"_s, 2), makeItem(u"old"_s, 1)}),
                           HistoryStore::historyFile);
        center.reloadAllTimelines();
        QTRY_COMPARE(tile.view()->entry().text, u"new"_s);
        QCOMPARE(tile.view()->entry().count, 2);

        // A history that stops decoding shows as empty; nothing is written to make it so.
        storage.put(HistoryStore::historyFile, "not json");
        center.reloadAllTimelines();
        QTRY_COMPARE(tile.view()->entry().text, Provider::emptyText);
        QCOMPARE(storage.get(HistoryStore::historyFile), QByteArray("not json"));
    }

    void clickOpensTheComposer() {
        TempStorage storage;
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(u"ostrel"_s, &catcher, "open");
        WidgetTile tile(storage.folder());
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        QTest::mouseClick(tile.view(), Qt::LeftButton, {}, QPoint(30, 150));
        QTRY_COMPARE(catcher.opened, QList<QUrl>{QUrl(u"ostrel://compose"_s)});
        QCOMPARE(OstrelWidget::url(), QUrl(u"ostrel://compose"_s));
        // Other buttons do not open it.
        QTest::mouseClick(tile.view(), Qt::MiddleButton, {}, QPoint(30, 150));
        QCOMPARE(catcher.opened.size(), 1);
        QDesktopServices::unsetUrlHandler(u"ostrel"_s);
    }

    // Where the desktop has no URL handling (no xdg-utils on PATH, so no handler either; the
    // off-screen platform has none at all), the click reaches the
    // running application over its local line; the application's end runs in a thread of its own,
    // as it would in its own process.
    void clickWithoutDesktopHandlingReachesTheApplication() {
        TempStorage storage;
        QTemporaryDir emptyPath;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", emptyPath.path().toUtf8());
        auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });

        QMutex mutex;
        QList<QStringList> received;
        QThread appThread;
        QObject appSide;
        appSide.moveToThread(&appThread);
        appThread.start();
        SingleInstance* instance = nullptr;
        bool listening = false;
        QMetaObject::invokeMethod(
            &appSide,
            [&] {
                instance =
                    new SingleInstance([&](LocalLine::Request request) -> QCoro::Task<LocalLine::Reply> {
                        QMutexLocker lock(&mutex);
                        if (request.kind == LocalLine::Request::Open)
                            received << request.arguments;
                        co_return LocalLine::Reply{};
                    });
                listening = instance->listen(storage.folder());
            },
            Qt::BlockingQueuedConnection);
        auto stopApp = qScopeGuard([&] {
            QMetaObject::invokeMethod(
                &appSide, [&] { delete instance; }, Qt::BlockingQueuedConnection);
            appThread.quit();
            appThread.wait();
        });
        QVERIFY(listening);

        WidgetTile tile(storage.folder());
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        QTest::mouseClick(tile.view(), Qt::LeftButton, {}, QPoint(30, 150));
        auto got = [&] {
            QMutexLocker lock(&mutex);
            return received;
        };
        QTRY_COMPARE(got(), QList<QStringList>{QStringList{u"ostrel://compose"_s}});
    }

    // A drag moves the tile, opens nothing, and the new place is remembered.
    void dragMovesAndIsRemembered() {
        TempStorage storage;
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(u"ostrel"_s, &catcher, "open");
        WidgetTile tile(storage.folder());
        tile.move(100, 100);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        const QPoint start = tile.pos();
        QTest::mousePress(tile.view(), Qt::LeftButton, {}, QPoint(50, 50));
        QMouseEvent move(QEvent::MouseMove, QPointF(90, 70), tile.view()->mapToGlobal(QPointF(90, 70)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tile.view(), &move);
        QTest::mouseRelease(tile.view(), Qt::LeftButton, {}, QPoint(90, 70));
        QCOMPARE(tile.pos(), start + QPoint(40, 20));
        QCOMPARE(catcher.opened.size(), 0);
        QTRY_COMPARE(WidgetSettings().position(), std::optional<QPoint>(start + QPoint(40, 20)));
        QDesktopServices::unsetUrlHandler(u"ostrel"_s);

        // The next tile stands there.
        WidgetTile next(storage.folder());
        QCOMPARE(next.pos(), start + QPoint(40, 20));
    }

    void settings_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("tinted");
        QTest::addColumn<bool>("savedPlace"); // the tile stands at (40, 50)
        QTest::newRow("nothing set: full colour, default place") << QByteArray() << false << false;
        QTest::newRow("tinted, placed")
            << QByteArray("[General]\ntinted=true\nposition=@Point(40 50)\n") << true << true;
        QTest::newRow("full colour") << QByteArray("[General]\ntinted=false\n") << false << false;
        QTest::newRow("not a boolean") << QByteArray("[General]\ntinted=banana\n") << false << false;
        QTest::newRow("position not a point") << QByteArray("[General]\nposition=40,50\n") << false << false;
        QTest::newRow("position off every screen")
            << QByteArray("[General]\nposition=@Point(-5000 -5000)\n") << false << false;
    }
    void settings() {
        QFETCH(QByteArray, file);
        QFETCH(bool, tinted);
        QFETCH(bool, savedPlace);
        if (!file.isNull()) {
            const QString name = WidgetSettings().fileName();
            QDir().mkpath(QFileInfo(name).path());
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file);
        }
        TempStorage storage;
        WidgetTile tile(storage.folder());
        QCOMPARE(tile.view()->tinted(), tinted);
        QCOMPARE(tile.size(), QSize(170, 170));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        if (savedPlace)
            QCOMPARE(tile.pos(), QPoint(40, 50));
        else
            QVERIFY2(screen.contains(tile.geometry()), "the tile stands on the screen");
        // Whatever the file held, it is left as it was.
        if (!file.isNull()) {
            QFile f(WidgetSettings().fileName());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), file);
        }
    }

    void tintedSettingIsRemembered() {
        TempStorage storage;
        {
            WidgetTile tile(storage.folder());
            QVERIFY(!tile.view()->tinted());
            tile.setTinted(true, false); // this run only
        }
        QVERIFY(!WidgetTile(storage.folder()).view()->tinted());
        {
            WidgetTile tile(storage.folder());
            tile.setTinted(true, true);
        }
        QVERIFY(WidgetTile(storage.folder()).view()->tinted());
    }
};

QTEST_MAIN(TestWidgetHost)
#include "tst_widgethost.moc"
