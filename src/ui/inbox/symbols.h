#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

// The symbols the inbox window shows, by their symbol names ("chevron.left", "doc.on.doc", ...):
// those of the shared set (OstrelSymbol) from there, the window's own drawn here, so that they look
// the same on every desktop and icon theme.
namespace InboxSymbols {
// Draws `name` into `frame` with `color`; an unknown name draws nothing.
void paint(QPainter& painter, const QRectF& frame, const QString& name, const QColor& color);
// The same as an icon for buttons (normal and disabled forms).
QIcon icon(const QString& name, const QColor& color);
} // namespace InboxSymbols
