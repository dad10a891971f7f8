#include "platform/hotkey_portal.h"

#include "platform/systemlog.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QLoggingCategory>
#include <QRandomGenerator>

Q_LOGGING_CATEGORY(lcPortal, "ostrel.platform.portal")

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString shortcutId = QStringLiteral("quick-send");

// The random number keeps requests on separate object paths; letters and digits alone keep the
// token valid as a path element.
QString token() {
    return QStringLiteral("ostrel%1").arg(QRandomGenerator::system()->generate());
}

// The Request object path the portal will answer on, from our unique name and handle token.
QString requestPath(const QString& handleToken) {
    // The unique name ":1.42" becomes "1_42", so token ostrel7 gives the path
    // .../request/1_42/ostrel7.
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, handleToken);
}

using Shortcut = PortalHotKey::Shortcut;

// The shortcuts of a portal reply or signal: a(sa{sv}), which arrives as a QDBusArgument.
QList<Shortcut> shortcutsOf(const QVariant& value) {
    QList<Shortcut> out;
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == u"a(sa{sv})")
            argument >> out;
    } else if (value.canConvert<QList<Shortcut>>()) {
        out = value.value<QList<Shortcut>>();
    }
    return out;
}
} // namespace

QString PortalHotKey::triggerOf(const QList<Shortcut>& shortcuts, const QString& id) {
    for (const Shortcut& shortcut : shortcuts)
        if (shortcut.first == id)
            return shortcut.second.value(QStringLiteral("trigger_description")).toString().trimmed();
    return {};
}

int PortalHotKey::registerShortcut() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Unavailable;
    QDBusMessage probe = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    probe << shortcutsInterface << QStringLiteral("version");
    const QDBusMessage version = bus.call(probe, QDBus::Block, 3000);
    if (version.type() != QDBusMessage::ReplyMessage)
        return Unavailable;

    const QString handle = token();
    bus.connect(portalService, requestPath(handle), requestInterface, QStringLiteral("Response"), this,
                SLOT(onSessionCreated(uint, QVariantMap)));
    QDBusMessage create = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface,
                                                         QStringLiteral("CreateSession"));
    create << QVariantMap{{QStringLiteral("handle_token"), handle},
                          {QStringLiteral("session_handle_token"), token()}};
    const QDBusMessage reply = bus.call(create, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcPortal) << "CreateSession failed:" << reply.errorMessage();
        return Unavailable;
    }
    bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    // The user may bind the shortcut to other keys in the desktop's settings at any time.
    bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("ShortcutsChanged"), this,
                SLOT(onShortcutsChanged(QDBusMessage)));
    return 0;
}

void PortalHotKey::onSessionCreated(uint response, const QVariantMap& results) {
    if (response != 0) {
        systemLog(QStringLiteral("Ostrel shortcut registration failed: %1").arg(int(response)));
        return;
    }
    m_session = results.value(QStringLiteral("session_handle")).toString();
    QDBusMessage bind = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface,
                                                       QStringLiteral("BindShortcuts"));
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    const QList<Shortcut> shortcuts{
        {shortcutId, QVariantMap{{QStringLiteral("description"), QStringLiteral("Quick send")},
                                 {QStringLiteral("preferred_trigger"), QStringLiteral("CTRL+ALT+space")}}}};
    // The answer to the binding says which keys the desktop (or the user, asked by it) chose.
    const QString handle = token();
    QDBusConnection::sessionBus().connect(portalService, requestPath(handle), requestInterface,
                                          QStringLiteral("Response"), this, SLOT(onBound(uint, QVariantMap)));
    bind << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), handle}};
    QDBusConnection::sessionBus().asyncCall(bind);
}

void PortalHotKey::onBound(uint response, const QVariantMap& results) {
    if (response != 0) {
        qCWarning(lcPortal) << "BindShortcuts answered" << response;
        return;
    }
    setBinding(triggerOf(shortcutsOf(results.value(QStringLiteral("shortcuts"))), shortcutId));
}

void PortalHotKey::onShortcutsChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || arguments[0].value<QDBusObjectPath>().path() != m_session)
        return;
    setBinding(triggerOf(shortcutsOf(arguments[1]), shortcutId));
}

void PortalHotKey::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                               const QVariantMap&) {
    if (session.path() == m_session && id == shortcutId)
        Q_EMIT activated();
}

#include "moc_hotkey_portal.cpp" // in this object: a program takes only the classes it uses
