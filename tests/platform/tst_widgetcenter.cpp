// Reload requests to running widgets: bursts merge, a missing widget costs nothing, a short-lived
// process can still deliver its last request, and the model's writes reach a real socket.

#include "core/inbox.h"
#include "offlinetransport.h"
#include "platform/widgetcenter.h"
#include "testsupport.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>

namespace {
// A stand-in for the widget host's socket: counts the reload lines it receives.
class ReloadListener : public QObject {
public:
    ReloadListener() {
        connect(&server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = server.nextPendingConnection()) {
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                    while (socket->canReadLine())
                        if (socket->readLine() == "reload\n")
                            ++lines;
                });
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    bool listen(const TempStorage& storage) {
        return server.listen(WidgetCenter::serverPath(storage.folder()));
    }

    QLocalServer server;
    int lines = 0;
};

void settle() {
    QTest::qWait(int(LocalWidgetCenter::coalesceWindow.count()) * 6);
}

} // namespace

class TestWidgetCenter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void burstBecomesOneRequest() {
        TempStorage storage;
        ReloadListener listener;
        QVERIFY(listener.listen(storage));
        LocalWidgetCenter center(storage.folder());
        for (int i = 0; i < 25; ++i)
            center.reloadAllTimelines();
        QTRY_COMPARE(listener.lines, 1);
        settle();
        QCOMPARE(listener.lines, 1);
        center.reloadAllTimelines();
        QTRY_COMPARE(listener.lines, 2);
    }

    // Nobody listens: the request is dropped, and the next widget to start hears the next one.
    void missingWidgetLeavesNothingStuck() {
        TempStorage storage;
        LocalWidgetCenter center(storage.folder());
        center.reloadAllTimelines();
        settle();
        ReloadListener listener;
        QVERIFY(listener.listen(storage));
        settle();
        QCOMPARE(listener.lines, 0);
        center.reloadAllTimelines();
        QTRY_COMPARE(listener.lines, 1);
    }

    // The command line exits right after its work: without flush() its request would die with it.
    void flushDeliversBeforeExit_data() {
        QTest::addColumn<bool>("flush");
        QTest::addColumn<int>("lines");
        QTest::newRow("flushed") << true << 1;
        QTest::newRow("dropped at exit") << false << 0;
    }
    void flushDeliversBeforeExit() {
        QFETCH(bool, flush);
        TempStorage storage;
        ReloadListener listener;
        QVERIFY(listener.listen(storage));
        {
            LocalWidgetCenter center(storage.folder());
            center.reloadAllTimelines();
            if (flush)
                center.flush(std::chrono::milliseconds(2000));
        }
        settle();
        QTEST(listener.lines, "lines");
    }

    void flushWithNothingWaitingSendsNothing() {
        TempStorage storage;
        ReloadListener listener;
        QVERIFY(listener.listen(storage));
        LocalWidgetCenter center(storage.folder());
        center.flush(std::chrono::milliseconds(2000));
        settle();
        QCOMPARE(listener.lines, 0);
    }

    // The model's writes, wired as the application wires them, reach the widget's socket once.
    void savedItemReachesTheWidget() {
        TempStorage storage;
        ReloadListener listener;
        QVERIFY(listener.listen(storage));
        LocalWidgetCenter center(storage.folder());
        Inbox inbox(storage.settings, false, offlineTransport());
        connect(&inbox, &Inbox::historyWritten, &center, &LocalWidgetCenter::reloadAllTimelines);
        QVERIFY(inbox.save(QStringLiteral("hello"), std::nullopt, std::nullopt));
        QTRY_COMPARE(listener.lines, 1);
        settle();
        QCOMPARE(listener.lines, 1);
    }
};

QTEST_GUILESS_MAIN(TestWidgetCenter)
#include "tst_widgetcenter.moc"
