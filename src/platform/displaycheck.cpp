#include "platform/displaycheck.h"

#include <xcb/xcb.h>

namespace {
// Whether Qt will take the X11 plugin: asked for by name, or chosen by default outside a Wayland
// session.
bool usesX11() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty())
        return platform.startsWith("xcb");
    return qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString reason(int error) {
    switch (error) {
    case XCB_CONN_CLOSED_PARSE_ERR:
        return QStringLiteral("that is not a display name");
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return QStringLiteral("that display has no such screen");
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
        return QStringLiteral("out of memory");
    default:
        return QStringLiteral("no X server accepts connections there");
    }
}
} // namespace

std::optional<QString> DisplayCheck::problem() {
    if (!usesX11())
        return std::nullopt;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("no display to show windows on: DISPLAY is not set");
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error == 0)
        return std::nullopt;
    return QStringLiteral("cannot open the display \"%1\" named by DISPLAY: %2")
        .arg(QString::fromLocal8Bit(display), reason(error));
}
