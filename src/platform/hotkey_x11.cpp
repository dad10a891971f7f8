#include "platform/hotkey_x11.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QList>
#include <QLoggingCategory>
#include <QWindow>
#include <X11/keysym.h>
#include <algorithm>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

Q_LOGGING_CATEGORY(lcHotKey, "ostrel.platform.hotkey")
// Every key event the server sends us, before Qt sees it: off unless asked for.
Q_LOGGING_CATEGORY(lcServerKeys, "ostrel.platform.keys", QtWarningMsg)

namespace {
constexpr uint16_t wantedMods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1; // Control + Alt

// The modifier bit that Num_Lock is mapped to on this server (Mod2 on nearly every layout).
uint16_t numLockMask(xcb_connection_t* c, xcb_key_symbols_t* syms) {
    uint16_t mask = 0;
    xcb_keycode_t* numCodes = xcb_key_symbols_get_keycode(syms, XK_Num_Lock);
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (reply && numCodes) {
        const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
        // The reply is a flat table of eight rows, one per modifier, with perMod keycodes each. A
        // match in row 4 gives 1 << 4 = 0x10, which is Mod2. Zero entries are unused slots.
        const int perMod = reply->keycodes_per_modifier;
        for (int mod = 0; mod < 8; ++mod)
            for (int k = 0; k < perMod; ++k)
                for (const xcb_keycode_t* n = numCodes; *n != XCB_NO_SYMBOL; ++n)
                    if (map[mod * perMod + k] == *n && *n != 0)
                        mask = uint16_t(1u << mod);
    }
    std::free(reply);
    std::free(numCodes);
    // With Num_Lock unmapped or the query failed, Mod2 is assumed.
    return mask ? mask : uint16_t(XCB_MOD_MASK_2);
}
} // namespace

X11HotKey::X11HotKey(xcb_connection_t* connection, QObject* parent)
    : HotKey(parent), m_connection(connection) {
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    m_root = xcb_setup_roots_iterator(setup).data->root;
    m_keySink.setObjectName(QStringLiteral("hotKeySink"));
    m_keySink.setFlags(Qt::Tool | Qt::FramelessWindowHint);
}

X11HotKey::~X11HotKey() {
    QCoreApplication::instance()->removeNativeEventFilter(this);
    releaseKeyboard();
    ungrab();
}

int X11HotKey::registerShortcut() {
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(m_connection);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, XK_space);
    m_keycode = codes ? codes[0] : 0;
    m_ignoredMask = numLockMask(m_connection, syms) | XCB_MOD_MASK_LOCK;
    std::free(codes);
    xcb_key_symbols_free(syms);
    if (m_keycode == 0)
        return 1; // no Space key on this keyboard map: nothing to grab

    const uint16_t num = m_ignoredMask & ~uint16_t(XCB_MOD_MASK_LOCK);
    const QList<uint16_t> extras = {0, num, XCB_MOD_MASK_LOCK, uint16_t(num | XCB_MOD_MASK_LOCK)};
    QList<xcb_void_cookie_t> cookies;
    for (uint16_t extra : extras)
        cookies << xcb_grab_key_checked(m_connection, 1, m_root, wantedMods | extra, m_keycode,
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC);
    int status = 0;
    for (const xcb_void_cookie_t& cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            if (status == 0)
                status = error->error_code; // BadAccess (10): another client holds the combination
            std::free(error);
        }
    }
    m_grabbed = true;
    if (status != 0) {
        ungrab();
        return status;
    }
    m_keySink.create();
    QCoreApplication::instance()->installNativeEventFilter(this);
    qCDebug(lcHotKey) << "grabbed keycode" << m_keycode;
    return 0;
}

void X11HotKey::ungrab() {
    if (!m_grabbed)
        return;
    const uint16_t num = m_ignoredMask & ~uint16_t(XCB_MOD_MASK_LOCK);
    for (uint16_t extra : {uint16_t(0), num, uint16_t(XCB_MOD_MASK_LOCK), uint16_t(num | XCB_MOD_MASK_LOCK)})
        xcb_ungrab_key(m_connection, m_keycode, m_root, wantedMods | extra);
    // xcb buffers requests; without the flush the release could sit unsent while the key stays
    // taken.
    xcb_flush(m_connection);
    m_grabbed = false;
}

void X11HotKey::releaseKeyboard() {
    if (!m_holding)
        return;
    xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
    xcb_flush(m_connection);
    m_holding = false;
    qCDebug(lcHotKey) << "keyboard given back";
}

bool X11HotKey::knownWindow(uint32_t window) {
    const QList<QWindow*> windows = QGuiApplication::allWindows();
    return std::any_of(windows.cbegin(), windows.cend(),
                       [window](const QWindow* w) { return w->handle() && w->winId() == WId(window); });
}

bool X11HotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    qCDebug(lcServerKeys) << (type == XCB_KEY_PRESS ? "press" : "release") << key->detail << "state"
                          << key->state << "to window" << key->event
                          << (knownWindow(key->event) ? "known" : "unknown") << "time" << key->time
                          << (m_holding ? "held" : "");
    const bool hotKey = type == XCB_KEY_PRESS && key->detail == m_keycode &&
                        (key->state & ~m_ignoredMask & 0xff) == wantedMods;
    if (!hotKey) {
        // While we hold the keyboard, a key of another client's focus is reported to the root, and
        // one may be reported to a window of ours Qt no longer knows (going while the window
        // manager moves the focus): Qt drops keys of windows it does not know, so they go to the sink.
        if (m_holding && m_keySink.handle() && !knownWindow(key->event)) {
            if (key->event != m_root)
                qCDebug(lcHotKey) << "a key reported to the unknown window" << key->event
                                  << "goes to the sink";
            key->event = xcb_window_t(m_keySink.winId());
        }
        return false;
    }
    // The keyboard is frozen since the press: take it as a whole, then let the queued keys come.
    const xcb_grab_keyboard_cookie_t grab =
        xcb_grab_keyboard(m_connection, 1, m_root, key->time, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_allow_events(m_connection, XCB_ALLOW_ASYNC_KEYBOARD, key->time);
    xcb_flush(m_connection);
    if (xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(m_connection, grab, nullptr)) {
        m_holding = reply->status == XCB_GRAB_STATUS_SUCCESS;
        if (!m_holding)
            qCDebug(lcHotKey) << "the keyboard could not be taken:" << reply->status;
        std::free(reply);
    }
    // Qt learns the press's time (the panel's user time and its activation carry it; a window
    // manager that prevents focus stealing compares them) but delivers the press nowhere: it is
    // reported as the root window's, which has no Qt window.
    key->event = m_root;
    setLastPressTime(key->time);
    Q_EMIT activated();
    return false;
}

#include "moc_hotkey_x11.cpp" // in this object: a program takes only the classes it uses
