#pragma once

#include "platform/hotkey.h"

#include <QDBusObjectPath>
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

private Q_SLOTS:
    void onSessionCreated(uint response, const QVariantMap& results);
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);

private:
    QString m_session;
};
