#pragma once

class QWidget;

// Keeps a top-level window on the desktop layer: below other windows, on every workspace, out of
// taskbars and pagers. Call after the native window exists and before it is first shown. On X11 the
// hints are EWMH states and the window type; other platforms get only what Qt's flags give.
namespace DesktopHints {
// The window type the tile asks for: a utility window, which window managers leave out of task
// switching and do not decorate once it is frameless.
inline constexpr int utilityWindowType = 0x20; // Qt's xcb window type flag for _NET_WM_WINDOW_TYPE_UTILITY
void apply(QWidget* window);
} // namespace DesktopHints
