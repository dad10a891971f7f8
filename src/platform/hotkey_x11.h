#pragma once

#include "platform/hotkey.h"

#include <QAbstractNativeEventFilter>
#include <cstdint>

struct xcb_connection_t;

// Control+Alt+Space grabbed on the X root window, once for every combination of NumLock and
// CapsLock, so that the locks do not disable the shortcut. A native event filter catches the press.
class X11HotKey : public HotKey, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit X11HotKey(xcb_connection_t* connection, QObject* parent = nullptr);
    ~X11HotKey() override;

    int registerShortcut() override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void ungrab();

    xcb_connection_t* m_connection;
    uint32_t m_root = 0;
    uint8_t m_keycode = 0;
    uint16_t m_ignoredMask = 0; // NumLock and CapsLock
    bool m_grabbed = false;
};
