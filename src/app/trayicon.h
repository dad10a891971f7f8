#pragma once

#include <QIcon>

// The tray symbol: two opposed arrows in a rounded square, from the icon theme when it has one,
// else drawn.
namespace TrayIcon {
QIcon icon();
QIcon drawn(); // the drawn fallback, always available
} // namespace TrayIcon
