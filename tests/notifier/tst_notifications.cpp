// Arrival notifications end to end: two devices on the real local service, the receiving one's
// notifier talking to a notification service of this test's own (a private dbus-daemon with a
// listener that implements org.freedesktop.Notifications), and the "Copy" action read back from a
// real X clipboard.

#include "core/inbox.h"
#include "localservice.h"
#include "notifier/arrivalnotifier.h"
#include "notifier/desktopnotifications.h"
#include "platform/clipboard.h"
#include "xserver.h"

#include <QBuffer>
#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {
LocalService* service = nullptr;

// One notice as the service received it.
struct Received {
    uint id = 0;
    QString summary;
    QString body;
    QStringList actions;
    QSize thumbnail; // the image-data hint's size, none without one
};

// The desktop's notification service, as small as the notifier needs it.
class Listener : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<Received> received;

public Q_SLOTS:
    uint Notify(const QString&, uint replaces, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int) {
        Received r{replaces ? replaces : ++m_last, summary, body, actions, {}};
        if (hints.contains(u"image-data"_s)) {
            const QDBusArgument arg = hints.value(u"image-data"_s).value<QDBusArgument>();
            int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
            bool alpha = false;
            QByteArray bytes;
            arg.beginStructure();
            arg >> width >> height >> stride >> alpha >> bits >> channels >> bytes;
            arg.endStructure();
            if (bytes.size() == qsizetype(stride) * height && channels == 4 && bits == 8)
                r.thumbnail = QSize(width, height);
        }
        received << r;
        return r.id;
    }
    void CloseNotification(uint) {}
    QStringList GetCapabilities() { return {u"actions"_s, u"body"_s}; }

private:
    uint m_last = 0;
};

QByteArray png(const QSize& size, const QColor& color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A pass that starts after whatever the inbox is doing (saving starts one of its own).
void pass(Inbox& inbox) {
    QCoro::waitFor(inbox.whenIdle());
    QCoro::waitFor(inbox.syncNow());
}

struct Device {
    explicit Device(const QString& label) {
        settings = service->deviceSettings();
        settings.groupContainer = dir.path();
        settings.deviceLabel = label;
        inbox = std::make_unique<Inbox>(settings, false);
    }
    QTemporaryDir dir;
    OstrelSettings settings;
    std::unique_ptr<Inbox> inbox;
};
} // namespace

class TestNotifications : public QObject {
    Q_OBJECT

    QProcess m_bus;
    QString m_address;
    std::unique_ptr<Listener> m_listener;

private Q_SLOTS:
    void initTestCase() {
        service = new LocalService;
        QVERIFY2(service->start(), "the local service did not start");
        m_bus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        QVERIFY(m_bus.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 10000);
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        QDBusConnection server = QDBusConnection::connectToBus(m_address, u"service"_s);
        QVERIFY(server.isConnected());
        m_listener = std::make_unique<Listener>();
        QVERIFY(server.registerObject(DesktopNotifications::path, m_listener.get(),
                                      QDBusConnection::ExportAllSlots));
        QVERIFY(server.registerService(DesktopNotifications::service));
    }

    void cleanupTestCase() {
        QDBusConnection::disconnectFromBus(u"service"_s);
        QDBusConnection::disconnectFromBus(u"notifier"_s);
        m_bus.terminate();
        m_bus.waitForFinished();
        if (service)
            service->stop();
        delete service;
        service = nullptr;
    }

    void arrivalsAreAnnouncedAndCopied() {
        Device desk(u"Desk"_s), laptop(u"Laptop"_s);
        QCoro::waitFor(desk.inbox->createPairCode());
        QVERIFY(!desk.inbox->pairingCode().isEmpty());
        QCoro::waitFor(laptop.inbox->joinDevice(desk.inbox->pairingCode()));
        QCOMPARE(laptop.inbox->error(), std::nullopt);

        DesktopNotifications notifications(QDBusConnection::connectToBus(m_address, u"notifier"_s));
        ArrivalNotifier notifier(*laptop.inbox, notifications);
        notifier.setBurstWindow(std::chrono::milliseconds(100));
        SystemClipboard clipboard;
        connect(laptop.inbox.get(), &Inbox::copyRequested, &clipboard, &PlatformClipboard::write);
        QSignalSpy opened(&notifier, &ArrivalNotifier::openRequested);
        auto& got = m_listener->received;
        got.clear();
        const auto passes = [&] {
            pass(*desk.inbox);
            pass(*laptop.inbox);
        };

        // One text item: the device, its first line, Copy and Open. The laptop's own item says nothing.
        const auto text = desk.inbox->saveItem(u"\n  Meeting at 3  \nroom 4"_s, std::nullopt, std::nullopt);
        QVERIFY(text);
        QVERIFY(laptop.inbox->saveItem(u"mine"_s, std::nullopt, std::nullopt));
        passes();
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(got[0].summary, u"Desk"_s);
        QCOMPARE(got[0].body, u"Meeting at 3"_s);
        QVERIFY(got[0].actions.contains(u"copy"_s) && got[0].actions.contains(u"Copy"_s));
        QVERIFY(got[0].actions.contains(u"open"_s) && got[0].actions.contains(u"Open"_s));
        QCOMPARE(got[0].thumbnail, QSize());
        pass(*desk.inbox); // the desk receives the laptop's item: nothing here
        pass(*laptop.inbox);
        QTest::qWait(300);
        QCOMPARE(got.size(), 1);

        // A picture with a caption: a thumbnail that fits 128 pixels.
        const auto picture = desk.inbox->saveItem(u"Chart\nQ3"_s, std::nullopt, png({400, 200}, Qt::red));
        QVERIFY(picture);
        QTest::qWait(5); // a later millisecond: items of one millisecond have no newest
        const auto bare = desk.inbox->saveItem(QString(), std::nullopt, png({20, 10}, Qt::blue));
        QVERIFY(bare);
        pass(*desk.inbox);
        // Two items in one pass are a burst: one notice.
        pass(*laptop.inbox);
        QTRY_COMPARE(got.size(), 2);
        QCOMPARE(got[1].summary, u"2 items from Desk"_s);
        QCOMPARE(got[1].body, u"Picture"_s); // the newest: a picture alone

        // Copy on the single notice puts the item on the clipboard in every form it has.
        const uint textNotice = got[0].id;
        emitAction(textNotice, u"copy"_s);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), u"\n  Meeting at 3  \nroom 4"_s);
        emitAction(textNotice, u"open"_s);
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened[0][0].value<QUuid>(), *text);

        // The picture alone, in its own pass: summary the device, a thumbnail, Copy with the image.
        const auto photo = desk.inbox->saveItem(u"Chart\nQ3"_s, std::nullopt, png({400, 200}, Qt::red));
        passes();
        QTRY_COMPARE(got.size(), 3);
        QCOMPARE(got[2].summary, u"Desk"_s);
        QCOMPARE(got[2].body, u"Chart"_s);
        QCOMPARE(got[2].thumbnail, QSize(128, 64));
        emitAction(got[2].id, u"copy"_s);
        QTRY_VERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat(u"image/png"_s));
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Chart\nQ3"_s);
        QCOMPARE(QImage::fromData(QGuiApplication::clipboard()->mimeData()->data(u"image/png"_s)).size(),
                 QSize(400, 200));
        Q_UNUSED(photo);

        // A burst of twelve: one notice that counts them.
        for (int i = 1; i <= 12; ++i) {
            QVERIFY(desk.inbox->saveItem(u"burst %1"_s.arg(i), std::nullopt, std::nullopt));
            QTest::qWait(2); // each in a millisecond of its own, so that the last is the newest
        }
        passes();
        QTRY_COMPARE(got.size(), 4);
        QCOMPARE(got[3].summary, u"12 items from Desk"_s);
        QCOMPARE(got[3].body, u"burst 12"_s);

        // Turned off: nothing.
        notifier.setEnabled(false);
        QVERIFY(desk.inbox->saveItem(u"quiet"_s, std::nullopt, std::nullopt));
        passes();
        QTest::qWait(400);
        QCOMPARE(got.size(), 4);
        QVERIFY(std::any_of(laptop.inbox->entries().cbegin(), laptop.inbox->entries().cend(),
                            [](const OstrelItem& item) { return item.text == u"quiet"; }));
    }

    void noServiceLeavesTheInboxWorking() {
        // A bus where nobody serves notifications: the notice is dropped, the item still arrives.
        QProcess bus;
        bus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        QVERIFY(bus.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine(), 10000);
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        const auto stop = qScopeGuard([&] {
            QDBusConnection::disconnectFromBus(u"empty"_s);
            bus.terminate();
            bus.waitForFinished();
        });
        {
            Device desk(u"Desk"_s), laptop(u"Laptop"_s);
            QCoro::waitFor(desk.inbox->createPairCode());
            QCoro::waitFor(laptop.inbox->joinDevice(desk.inbox->pairingCode()));
            DesktopNotifications notifications(QDBusConnection::connectToBus(address, u"empty"_s));
            ArrivalNotifier notifier(*laptop.inbox, notifications);
            notifier.setBurstWindow(std::chrono::milliseconds(50));
            QVERIFY(desk.inbox->saveItem(u"hello"_s, std::nullopt, std::nullopt));
            pass(*desk.inbox);
            pass(*laptop.inbox);
            QTRY_VERIFY(!notifications.available());
            QCOMPARE(laptop.inbox->entries().value(0).text, u"hello"_s);
            QCOMPARE(laptop.inbox->error(), std::nullopt);
        }
    }

    // As the application makes it: the bus is opened at the first notice, not before, and once; the
    // clicks on notices arrive through it.
    void theBusOpensAtTheFirstNotice() {
        int opened = 0;
        DesktopNotifications notifications([&] {
            ++opened;
            return QDBusConnection::connectToBus(m_address, u"lazy"_s);
        });
        QVERIFY(notifications.available());
        notifications.close(7); // nothing was shown: nothing to withdraw, and no bus for it
        QCOMPARE(opened, 0);
        QSignalSpy shown(&notifications, &DesktopNotifications::shown);
        QSignalSpy actions(&notifications, &DesktopNotifications::actionInvoked);
        auto& got = m_listener->received;
        got.clear();
        notifications.show(1, {u"Desk"_s, u"hello"_s, {}, {u"open"_s, u"Open"_s}, 0});
        notifications.show(2, {u"Desk"_s, u"again"_s, {}, {}, 0});
        QTRY_COMPARE(shown.size(), 2);
        QCOMPARE(opened, 1);
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[0].body, u"hello"_s);
        QCOMPARE(shown[0][0].toULongLong(), quint64(1));
        const uint id = shown[0][1].toUInt();
        emitAction(id, u"open"_s);
        QTRY_COMPARE(actions.size(), 1);
        QCOMPARE(actions[0][0].toUInt(), id);
        QCOMPARE(actions[0][1].toString(), u"open"_s);
        QDBusConnection::disconnectFromBus(u"lazy"_s);
    }

private:
    void emitAction(uint id, const QString& action) {
        QDBusMessage signal = QDBusMessage::createSignal(DesktopNotifications::path,
                                                         DesktopNotifications::service, u"ActionInvoked"_s);
        signal << id << action;
        QVERIFY(QDBusConnection(u"service"_s).send(signal));
    }
};

int main(int argc, char** argv) {
    XServer x;
    if (!x.running()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    qputenv("DISPLAY", x.display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TestNotifications t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_notifications.moc"
