#pragma once

#include "core/inbox.h"

#include <QIcon>
#include <QString>

// The tray symbol: two opposed arrows in a rounded square. Its variants are icon-theme names
// (installed in hicolor, compiled in as a fallback): "ostrel-tray-on-dark" (light strokes) and
// "ostrel-tray-on-light" (dark strokes) where the panel's tone is known, else the symbolic
// "ostrel-tray-symbolic", mid-grey, which trays that recolour symbolic icons draw in their own
// foreground. withState marks it: a red badge with the number of unread arrivals (top right), and
// while the line does not work a faded symbol (still 3:1 against its panel) with an amber dot
// (offline, pair again; ringed on light panels) or a pause mark in the symbol's colour (paused on
// all devices), bottom left.
namespace TrayIcon {
enum class PanelTone { Unknown, Dark, Light };
QString iconName(PanelTone tone);
QIcon icon(PanelTone tone = PanelTone::Unknown);
// The compiled-in variant alone, at its fixed sizes: the same symbol without asking the icon theme,
// whose index the first lookup reads (some milliseconds, which the launch does not wait for).
QIcon builtIn(PanelTone tone = PanelTone::Unknown);
// The tone of a panel whose ground is `ground`, or whose tray draws its text in `foreground`.
PanelTone toneOfGround(const QColor& ground);
PanelTone toneOfForeground(const QColor& foreground);
// What the desktop tells: the tray manager's _NET_SYSTEM_TRAY_COLORS (its foreground) on X11,
// else the panel's ground around the icon's place on the screen; Unknown when neither is known.
PanelTone panelTone(const QRect& iconGeometry);
QIcon withState(const QIcon& base, int unread, Inbox::LineState state, PanelTone tone = PanelTone::Unknown);
// The colour the variant for `tone` draws its strokes in.
QColor strokeColour(PanelTone tone);
// The tray's tooltip: "Ostrel", the unread arrivals, and the status line while the line does not work.
QString toolTip(int unread, Inbox::LineState state, const QString& status);
} // namespace TrayIcon
