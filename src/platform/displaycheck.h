#pragma once

#include <QString>
#include <optional>

// The desktop's display, looked at before the application object is made: Qt's X11 plugin aborts
// the whole process (and leaves a core dump) when it cannot open the display, so a program asks
// here first and says what is wrong in one line instead.
namespace DisplayCheck {
// Why the display the platform plugin will open cannot be reached, or nothing when it can or when
// another platform than X11 is in use (Wayland, off-screen), which opens its display its own way.
std::optional<QString> problem();
} // namespace DisplayCheck
