#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;
class QPainterPath;

// Small monochrome symbols addressed by the names the views use ("arrow.up", "power",
// "doc.on.clipboard"...). Each is taken from the freedesktop icon theme (its "-symbolic" form,
// tinted) when the theme has it, else drawn here, so a desktop without an icon theme still shows
// every control's symbol.
namespace OstrelSymbol {

// The freedesktop icon name for a symbol name; empty for unknown names.
QString themeName(const QString& symbol);

// Whether a drawn form exists (every symbol the views use has one).
bool hasDrawing(const QString& symbol);

// Paints the symbol centred in `box`, `size` points tall, in `colour`. `weight` is the stroke width
// of the drawn forms relative to the size (medium ≈ 0.09, semibold ≈ 0.11).
void paint(QPainter& painter, const QString& symbol, const QRectF& box, qreal size, const QColor& colour,
           qreal weight = 0.09);

// Draws only the built-in form (tests, and icon themes that render badly at small sizes).
void paintDrawn(QPainter& painter, const QString& symbol, const QRectF& box, qreal size, const QColor& colour,
                qreal weight = 0.09);

// Draws a form given in a unit square (y down) as the drawn symbols are: `strokes` stroked with
// round ends at `weight`, `fills` filled, both in `colour`, scaled to `size` and centred in `box`.
void paintPaths(QPainter& painter, const QPainterPath& strokes, const QPainterPath& fills, const QRectF& box,
                qreal size, const QColor& colour, qreal weight);

} // namespace OstrelSymbol
