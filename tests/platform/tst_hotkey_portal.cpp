// The hot key through the desktop portal's global shortcuts, on a session bus of the test's own (a
// private dbus-daemon). The portal here is a stand-in served by the test: Debian's only backend of
// the interface needs a whole KDE session. What runs for real is our side of the conversation:
// the session, the binding, the trigger the portal reports, and its later changes.

#include "platform/hotkey_portal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMetaType>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;
using Shortcut = PortalHotKey::Shortcut;

namespace {
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;

// The portal's GlobalShortcuts, as far as the hot key uses it. It answers each request on the
// Request object the client named, as the real portal does.
class StandInPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    explicit StandInPortal(QDBusConnection connection) : m_connection(connection) {}
    uint version() const { return 1; }

    QString trigger = u"Super+Space"_s; // what the desktop answers the binding with
    QString session;
    QString requested; // the preferred trigger the client asked for

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        session = portalPath + u"/session/"_s + options.value(u"session_handle_token"_s).toString();
        respond(options, {{u"session_handle"_s, session}});
        return QDBusObjectPath(requestPath(options));
    }
    QDBusObjectPath BindShortcuts(const QDBusObjectPath&, const QList<QPair<QString, QVariantMap>>& asked,
                                  const QString&, const QVariantMap& options) {
        for (const Shortcut& s : asked)
            requested = s.second.value(u"preferred_trigger"_s).toString();
        respond(options, {{u"shortcuts"_s, QVariant::fromValue(shortcuts(u"quick-send"_s, trigger))}});
        return QDBusObjectPath(requestPath(options));
    }

public:
    static QList<Shortcut> shortcuts(const QString& id, const QString& trigger) {
        QVariantMap properties{{u"description"_s, u"Quick send"_s}};
        if (!trigger.isNull())
            properties.insert(u"trigger_description"_s, trigger);
        return {{id, properties}};
    }
    void changed(const QString& ofSession, const QList<Shortcut>& now) {
        QDBusMessage signal = QDBusMessage::createSignal(
            portalPath, u"org.freedesktop.portal.GlobalShortcuts"_s, u"ShortcutsChanged"_s);
        signal << QVariant::fromValue(QDBusObjectPath(ofSession)) << QVariant::fromValue(now);
        m_connection.send(signal);
    }
    void activate(const QString& id) {
        QDBusMessage signal = QDBusMessage::createSignal(
            portalPath, u"org.freedesktop.portal.GlobalShortcuts"_s, u"Activated"_s);
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1) << QVariantMap();
        m_connection.send(signal);
    }

private:
    QString requestPath(const QVariantMap& options) const {
        QString sender = message().service().mid(1);
        sender.replace(u'.', u'_');
        return u"/org/freedesktop/portal/desktop/request/%1/%2"_s.arg(
            sender, options.value(u"handle_token"_s).toString());
    }
    void respond(const QVariantMap& options, const QVariantMap& results) {
        QDBusMessage response = QDBusMessage::createSignal(
            requestPath(options), u"org.freedesktop.portal.Request"_s, u"Response"_s);
        response << uint(0) << results;
        // After the method's reply, as the portal does.
        QMetaObject::invokeMethod(
            this, [this, response] { m_connection.send(response); }, Qt::QueuedConnection);
    }

    QDBusConnection m_connection;
};
} // namespace

class TestHotKeyPortal : public QObject {
    Q_OBJECT

    QProcess m_bus;
    QThread m_portalThread; // the client's calls block its own thread: the portal answers from another
    StandInPortal* m_portal = nullptr;

    // Runs `f` on the portal's thread and waits for it.
    template <typename F> void onPortal(F f) {
        QMetaObject::invokeMethod(m_portal, f, Qt::BlockingQueuedConnection);
    }

private Q_SLOTS:
    void initTestCase() {
        qDBusRegisterMetaType<Shortcut>();
        qDBusRegisterMetaType<QList<Shortcut>>();
        m_bus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        QVERIFY(m_bus.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 10000);
        const QString address = QString::fromUtf8(m_bus.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        QDBusConnection portal = QDBusConnection::connectToBus(address, u"portal"_s);
        QVERIFY(portal.isConnected());
        m_portal = new StandInPortal(portal);
        m_portal->moveToThread(&m_portalThread);
        m_portalThread.start();
        QVERIFY(portal.registerObject(
            portalPath, m_portal, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(portal.registerService(u"org.freedesktop.portal.Desktop"_s));
    }
    void cleanupTestCase() {
        QDBusConnection::disconnectFromBus(u"portal"_s);
        m_portalThread.quit();
        m_portalThread.wait();
        delete m_portal;
        m_bus.terminate();
        m_bus.waitForFinished();
    }

    void triggerOf_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("trigger"); // a null string: no description at all
        QTest::addColumn<QString>("expected");
        QTest::newRow("ours") << u"quick-send"_s << u"Super+Space"_s << u"Super+Space"_s;
        QTest::newRow("padded") << u"quick-send"_s << u"  Ctrl+Shift+K "_s << u"Ctrl+Shift+K"_s;
        QTest::newRow("another id") << u"other"_s << u"Super+Space"_s << QString();
        QTest::newRow("no description") << u"quick-send"_s << QString() << QString();
    }
    void triggerOf() {
        QFETCH(QString, id);
        QFETCH(QString, trigger);
        QFETCH(QString, expected);
        QCOMPARE(PortalHotKey::triggerOf(StandInPortal::shortcuts(id, trigger), u"quick-send"_s), expected);
    }

    // Bound, the keys are the portal's; rebound by the user, they follow; a change of another
    // session's shortcuts is not ours; a change without a description falls back to the default.
    void bindingFollowsThePortal() {
        PortalHotKey key;
        QSignalSpy changed(&key, &HotKey::bindingChanged);
        QSignalSpy pressed(&key, &HotKey::activated);
        QCOMPARE(key.binding(), HotKey::defaultBinding()); // nothing known yet
        QCOMPARE(key.registerShortcut(), 0);
        QTRY_COMPARE(key.binding(), u"Super+Space"_s);
        QCOMPARE(changed.size(), 1);
        QString requested;
        onPortal([&] { requested = m_portal->requested; });
        QCOMPARE(requested, u"CTRL+ALT+space"_s);

        QString session;
        onPortal([&] { session = m_portal->session; });
        onPortal([&] {
            m_portal->changed(session, StandInPortal::shortcuts(u"quick-send"_s, u"Ctrl+Shift+K"_s));
        });
        QTRY_COMPARE(key.binding(), u"Ctrl+Shift+K"_s);

        onPortal([&] {
            m_portal->changed(portalPath + u"/session/someone-else"_s,
                              StandInPortal::shortcuts(u"quick-send"_s, u"Alt+F1"_s));
            m_portal->changed(session, StandInPortal::shortcuts(u"quick-send"_s, QString()));
        });
        QTRY_COMPARE(key.binding(), HotKey::defaultBinding());
        QCOMPARE(changed.size(), 3); // Super+Space, Ctrl+Shift+K, the default: never Alt+F1

        onPortal([&] { m_portal->activate(u"quick-send"_s); });
        QTRY_COMPARE(pressed.size(), 1);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestHotKeyPortal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hotkey_portal.moc"
