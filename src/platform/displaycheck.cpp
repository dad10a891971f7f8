/*
 * Predicts whether Qt will load its X11 plugin and, if so, opens a trial connection to the display
 * in the constructor. A failure ends up as a sentence in m_problem; a working connection is held
 * until close() or destruction.
 */
#include "platform/displaycheck.h"

#include <xcb/xcb.h>

namespace {
// Whether Qt will take the X11 plugin: asked for by name, or chosen by default outside a Wayland
// session.
bool usesX11() {
    // A platform asked for by name wins over the session: "offscreen" gives false even when
    // WAYLAND_DISPLAY is empty.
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

DisplayCheck::DisplayCheck() {
    if (!usesX11())
        return;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        m_problem = QStringLiteral("no display to show windows on: DISPLAY is not set");
        return;
    }
    m_connection = xcb_connect(display.constData(), nullptr);
    // xcb_connect() returns an object even on failure, and that too has to be released, hence
    // close().
    if (const int error = xcb_connection_has_error(m_connection)) {
        close();
        m_problem = QStringLiteral("cannot open the display \"%1\" named by DISPLAY: %2")
                        .arg(QString::fromLocal8Bit(display), reason(error));
    }
}

DisplayCheck::~DisplayCheck() {
    close();
}

// Resetting the pointer lets the destructor run after an explicit close() without disconnecting
// twice.
void DisplayCheck::close() {
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
}
