#pragma once

#include "ui/widgetface/ostrelsnapshot.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

// The widget's face: the wordmark plate, the latest text and the footer with the count. Shared by
// the widget and the application's self-check, so both draw the same face from the same values.
//
// `rect` is the face itself; the tile pads it by `Padding` on every side. In full colour the face
// uses the palette; tinted, every palette colour becomes `primary` and every background is left
// clear so that whatever lies beneath shows through (the footer's hairline keeps its colour).
namespace OstrelWidgetFace {
inline constexpr qreal TileSize = 170;
inline constexpr qreal Padding = 16;

// The tinted mode's one foreground colour.
QColor primary();

void paint(QPainter& painter, const QRectF& rect, const QString& text, qint64 count, bool tinted,
           const QColor& primary = OstrelWidgetFace::primary());
void paint(QPainter& painter, const QRectF& rect, const OstrelSnapshot& entry, bool tinted);

// At least two digits, zero-padded: 0 → "00", 7 → "07", 1234 → "1234".
QString formatCount(qint64 count);

// The self-check's preview: the face padded on every side of a TileSize square on the ink ground,
// at `devicePixelRatio` pixels per point.
QImage preview(const OstrelSnapshot& entry, qreal devicePixelRatio = 1);
} // namespace OstrelWidgetFace

// The tile's dark ground in full colour: ink, a diagonal shading from the top-left to the
// bottom-right corner, and two faint vertical rules 10 points in from the sides.
namespace ConsoleBackdrop {
void paint(QPainter& painter, const QRectF& rect);
}
