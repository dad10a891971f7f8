#pragma once

#include "platform/hotkey.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QPair>
#include <QVariantMap>

// Wayland has no global key grab for ordinary clients. Where the desktop portal offers the
// GlobalShortcuts interface, the shortcut is bound through it (the desktop may ask the user to
// confirm); where it does not, registration fails and the panel stays reachable through the tray,
// `ostrel panel` and ostrel:// URLs.
class PortalHotKey : public HotKey {
    Q_OBJECT

public:
    using HotKey::HotKey;
    int registerShortcut() override;

    // Status logged when the session bus or the portal's GlobalShortcuts interface is missing.
    static constexpr int Unavailable = -1;

    using Shortcut = QPair<QString, QVariantMap>;
    // What the user reads as the trigger of `id` among the portal's shortcuts (its
    // "trigger_description"); empty when the list has no such shortcut or no description.
    static QString triggerOf(const QList<Shortcut>& shortcuts, const QString& id);

private Q_SLOTS:
    void onSessionCreated(uint response, const QVariantMap& results);
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);
    void onBound(uint response, const QVariantMap& results);
    void onShortcutsChanged(const QDBusMessage& message);

private:
    QString m_session;
};
