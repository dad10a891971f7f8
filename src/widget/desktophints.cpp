#include "widget/desktophints.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

Q_LOGGING_CATEGORY(lcHints, "ostrel.widget.hints")

namespace DesktopHints {
namespace {
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}
} // namespace

void apply(QWidget* window) {
    // Qt reads the window type from this property whenever it applies the window's flags, and
    // applies them only when they change: toggle a flag that means nothing on X11, and back.
    window->winId();
    QWindow* handle = window->windowHandle();
    handle->setProperty("_q_xcb_wm_window_type", utilityWindowType);
    const Qt::WindowFlags flags = handle->flags();
    handle->setFlags(flags ^ Qt::WindowContextHelpButtonHint);
    handle->setFlags(flags);

    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) {
        qCInfo(lcHints) << "not on X11: the tile is kept below other windows only as far as"
                        << QGuiApplication::platformName() << "allows";
        return;
    }
    const xcb_window_t id = xcb_window_t(window->winId());

    // Before the first map the states are plain properties (the window manager reads them when it
    // manages the window); Qt merges its own states into what it finds here.
    const xcb_atom_t state = intern(c, "_NET_WM_STATE");
    const xcb_atom_t states[] = {intern(c, "_NET_WM_STATE_BELOW"), intern(c, "_NET_WM_STATE_STICKY"),
                                 intern(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 intern(c, "_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, 4, states);
    // Every workspace.
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, intern(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    xcb_flush(c);
}
} // namespace DesktopHints
