#pragma once

#include "platform/hotkey.h"

#include <QAbstractNativeEventFilter>
#include <QWindow>
#include <cstdint>

struct xcb_connection_t;

// Control+Alt+Space grabbed on the X root window, once for every combination of NumLock and
// CapsLock, so that the locks do not disable the shortcut. A native event filter catches the press.
//
// What is typed right after the hot key must reach the panel, which a window manager maps and
// focuses only some time later (much later on a busy machine), and may hand the focus elsewhere in
// between. So the passive grab freezes the keyboard at the press (the server queues the keys that
// follow), and the filter turns it into an active grab of the whole keyboard for this application
// before it thaws it: no key goes to another client until releaseKeyboard(). Keys the server reports
// to the root window meanwhile (the focus being in another client's window) are handed to Qt as keys
// of a hidden window of ours, so that they reach the application's event filters like any other.
class X11HotKey : public HotKey, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit X11HotKey(xcb_connection_t* connection, QObject* parent = nullptr);
    ~X11HotKey() override;

    int registerShortcut() override;
    void releaseKeyboard() override;
    bool holdsKeyboard() const { return m_holding; }
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void ungrab();
    // Whether `window` is one Qt delivers events of.
    static bool knownWindow(uint32_t window);

    xcb_connection_t* m_connection;
    uint32_t m_root = 0;
    uint8_t m_keycode = 0;
    uint16_t m_ignoredMask = 0; // NumLock and CapsLock
    bool m_grabbed = false;
    bool m_holding = false;
    QWindow m_keySink; // never shown: the Qt window of keys the server reports to the root
};
