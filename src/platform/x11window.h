#pragma once

class QWindow;

// Window-manager hints Qt has no API for. Each does nothing off X11.
namespace X11Window {
// On every workspace (EWMH sticky, desktop 0xFFFFFFFF), kept out of the task bar and pager.
// Call before the first show; the hints are also sent to a running window manager when mapped.
void makeSticky(QWindow* window);
// Whether translucent windows blend with what is behind them: on X11 only while a compositing
// manager runs (one owns the _NET_WM_CM_S0 selection); elsewhere always.
bool blendsTranslucency();
} // namespace X11Window
