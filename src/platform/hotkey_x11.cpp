/*
 * Grabs the key on the root window and turns matching presses into activated(). registerShortcut()
 * looks up the keycode and the lock modifiers, places the grabs and, only if all succeed, installs
 * the event filter. m_keycode and m_ignoredMask are set there and used again by
 * nativeEventFilter() and ungrab(), so they must not change while the grabs are held. The
 * connection is borrowed and never closed here.
 */
#include "platform/hotkey_x11.h"

#include <QCoreApplication>
#include <QList>
#include <QLoggingCategory>
#include <X11/keysym.h>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

Q_LOGGING_CATEGORY(lcHotKey, "ostrel.platform.hotkey")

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
}

X11HotKey::~X11HotKey() {
    // The application object and the X connection must still exist at this point.
    QCoreApplication::instance()->removeNativeEventFilter(this);
    ungrab();
}

int X11HotKey::registerShortcut() {
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(m_connection);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, XK_space);
    // Several keys may produce a space; the first keycode is the one grabbed.
    m_keycode = codes ? codes[0] : 0;
    m_ignoredMask = numLockMask(m_connection, syms) | XCB_MOD_MASK_LOCK;
    std::free(codes);
    xcb_key_symbols_free(syms);
    if (m_keycode == 0)
        return 1; // no Space key on this keyboard map: nothing to grab

    // X compares a grab's modifiers exactly, so each lock state needs its own grab. With NumLock
    // on Mod2 the four masks are 0x0c, 0x1c, 0x0e and 0x1e.
    const uint16_t num = m_ignoredMask & ~uint16_t(XCB_MOD_MASK_LOCK);
    const QList<uint16_t> extras = {0, num, XCB_MOD_MASK_LOCK, uint16_t(num | XCB_MOD_MASK_LOCK)};
    QList<xcb_void_cookie_t> cookies;
    for (uint16_t extra : extras)
        cookies << xcb_grab_key_checked(m_connection, 1, m_root, wantedMods | extra, m_keycode,
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    int status = 0;
    // All four requests are sent before the first check waits for the server. The first error
    // found becomes the status.
    for (const xcb_void_cookie_t& cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            if (status == 0)
                status = error->error_code; // BadAccess (10): another client holds the combination
            std::free(error);
        }
    }
    // Set before the status is looked at, because ungrab() does nothing without it and some of the
    // four grabs may have succeeded.
    m_grabbed = true;
    if (status != 0) {
        ungrab();
        return status;
    }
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

bool X11HotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks an event sent by another client, so it is masked off before the type
    // is compared.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // Drops the lock bits, and with 0xff the mouse-button bits, before comparing. With NumLock on
    // Mod2, state 0x1c reduces to 0x0c and matches; with Shift added, 0x1d reduces to 0x0d and
    // does not.
    if (key->detail != m_keycode || (key->state & ~m_ignoredMask & 0xff) != wantedMods)
        return false;
    // Scheduled, not run inside the event dispatch (the press may arrive while a window is busy).
    QMetaObject::invokeMethod(this, &HotKey::activated, Qt::QueuedConnection);
    // Returning true keeps Qt from handling the press as ordinary key input.
    return true;
}
