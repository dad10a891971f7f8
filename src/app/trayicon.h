#pragma once

#include "core/inbox.h"

#include <QIcon>
#include <QString>

// The tray symbol: two opposed arrows in a rounded square, from the icon theme when it has one,
// else drawn. withState marks it: a red badge with the number of unread arrivals (top right), and
// while the line does not work a faded symbol with an amber dot (offline, pair again) or a pause
// mark (paused on all devices), bottom left.
namespace TrayIcon {
QIcon icon();
QIcon drawn(); // the drawn fallback, always available
QIcon withState(const QIcon& base, int unread, Inbox::LineState state);
// The tray's tooltip: "Ostrel", the unread arrivals, and the status line while the line does not work.
QString toolTip(int unread, Inbox::LineState state, const QString& status);
} // namespace TrayIcon
