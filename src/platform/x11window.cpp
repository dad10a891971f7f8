/*
 * Sets window-manager hints and asks about compositing by speaking xcb over Qt's own X11
 * connection. makeSticky() writes the properties a window manager reads when it maps a window, and
 * for a visible window also sends requests to the root window. Both functions look atoms up by
 * name, which costs a round trip to the server each time, and return early when Qt has no X11
 * connection.
 */
#include "platform/x11window.h"

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // The 0 asks the server to create a missing atom, so XCB_ATOM_NONE comes back only when the
    // request fails.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // xcb replies belong to the caller and are released with free(), which accepts the null of a
    // failed request.
    std::free(reply);
    return a;
}
} // namespace

namespace X11Window {

void makeSticky(QWindow* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || !window)
        return;
    // winId() creates the native window if there is none yet, so the hints can be set before the
    // first show.
    const xcb_window_t id = xcb_window_t(window->winId());
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    const xcb_atom_t states[] = {atom(c, "_NET_WM_STATE_STICKY"), atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    // Before mapping the window manager reads the property; Qt merges its own states into it.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, id, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 3, states);
    // Once a window is mapped, the window manager owns its state property, and changes are
    // requested by client messages to the root, here one per state.
    if (window->isVisible()) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        for (xcb_atom_t state : states) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = id;
            event.type = atom(c, "_NET_WM_STATE");
            event.data.data32[0] = 1; // add
            event.data.data32[1] = state;
            event.data.data32[3] = 1; // from an application
            xcb_send_event(c, 0, root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&event));
        }
    }
    // xcb only buffers requests; without the flush they could sit unsent.
    xcb_flush(c);
}

bool blendsTranslucency() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return true;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, "_NET_WM_CM_S0")), nullptr);
    // A failed request counts as no compositing manager.
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

} // namespace X11Window
