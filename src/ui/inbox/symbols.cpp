/*
 * Draws named symbols as vector strokes, either straight onto a widget's painter or into the
 * pixmaps of a QIcon. A name is first looked up in the shared set; failing that, it is matched
 * against the drawings here, which are given in fractions of a square so that they scale to any
 * size. The icon function renders through the same paint function, so buttons and icons show the
 * same shapes.
 */
#include "ui/inbox/symbols.h"

#include "ui/style/symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace InboxSymbols {
namespace {
// Maps fractions of the frame to painter coordinates, with y growing downwards. In a 20-pixel
// square at (10, 10), the point (0.5, 0.25) becomes (20, 15).
QPointF at(const QRectF& f, qreal x, qreal y) {
    return {f.left() + x * f.width(), f.top() + y * f.height()};
}

// The points form one path, so corners get the pen's round join. The caller must have the brush
// off, since drawPath would otherwise fill the open shape.
void polyline(QPainter& p, const QRectF& f, std::initializer_list<std::pair<qreal, qreal>> points) {
    QPainterPath path;
    bool first = true;
    for (const auto& [x, y] : points) {
        if (first)
            path.moveTo(at(f, x, y));
        else
            path.lineTo(at(f, x, y));
        first = false;
    }
    p.drawPath(path);
}
} // namespace

void paint(QPainter& p, const QRectF& frame, const QString& name, const QColor& color) {
    const qreal side = std::min(frame.width(), frame.height());
    // Symbols the composer draws too come from the shared set, so one symbol looks the same everywhere.
    if (OstrelSymbol::hasDrawing(name)) {
        OstrelSymbol::paint(p, name, frame, side, color);
        return;
    }
    // The largest centred square in the frame, so symbols are never stretched: a 40 by 20 frame
    // gives a side of 20, starting 10 in from the left.
    const QRectF f(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke grows with the symbol but stays at least 1 wide: a side of 32 gives 2.88, while a
    // side of 10 would give 0.9 and is raised to 1. A name that matches no branch below draws
    // nothing.
    QPen pen(color, std::max<qreal>(1.0, side * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (name == u"chevron.left") {
        polyline(p, f, {{0.62, 0.2}, {0.32, 0.5}, {0.62, 0.8}});
    } else if (name == u"chevron.right") {
        polyline(p, f, {{0.38, 0.2}, {0.68, 0.5}, {0.38, 0.8}});
    } else if (name == u"line.3.horizontal") {
        for (qreal y : {0.28, 0.5, 0.72})
            polyline(p, f, {{0.15, y}, {0.85, y}});
    } else if (name == u"xmark.circle") {
        p.drawEllipse(QRectF(at(f, 0.08, 0.08), at(f, 0.92, 0.92)));
        polyline(p, f, {{0.34, 0.34}, {0.66, 0.66}});
        polyline(p, f, {{0.66, 0.34}, {0.34, 0.66}});
    } else if (name == u"diamond.inset.filled") {
        QPainterPath outer;
        outer.moveTo(at(f, 0.5, 0.04));
        outer.lineTo(at(f, 0.96, 0.5));
        outer.lineTo(at(f, 0.5, 0.96));
        outer.lineTo(at(f, 0.04, 0.5));
        outer.closeSubpath();
        p.drawPath(outer);
        QPainterPath inner;
        inner.moveTo(at(f, 0.5, 0.24));
        inner.lineTo(at(f, 0.76, 0.5));
        inner.lineTo(at(f, 0.5, 0.76));
        inner.lineTo(at(f, 0.24, 0.5));
        inner.closeSubpath();
        // The inner diamond needs fillPath with an explicit colour because the painter's brush is
        // off.
        p.fillPath(inner, color);
    } else if (name == u"laptopcomputer") {
        p.drawRect(QRectF(at(f, 0.2, 0.2), at(f, 0.8, 0.66)));
        polyline(p, f, {{0.04, 0.8}, {0.96, 0.8}});
    } else if (name == u"iphone") {
        p.drawRoundedRect(QRectF(at(f, 0.3, 0.06), at(f, 0.7, 0.94)), side * 0.08, side * 0.08);
        polyline(p, f, {{0.44, 0.16}, {0.56, 0.16}});
    } else if (name == u"desktopcomputer") {
        p.drawRect(QRectF(at(f, 0.08, 0.12), at(f, 0.92, 0.68)));
        polyline(p, f, {{0.5, 0.68}, {0.5, 0.86}});
        polyline(p, f, {{0.3, 0.88}, {0.7, 0.88}});
    } else if (name == u"doc.on.doc") {
        // The rear sheet is an open line that stops short of the front one. Nothing is filled, so
        // a full rectangle would show through the front sheet.
        polyline(p, f, {{0.3, 0.22}, {0.3, 0.08}, {0.86, 0.08}, {0.86, 0.7}, {0.72, 0.7}});
        p.drawRect(QRectF(at(f, 0.14, 0.26), at(f, 0.7, 0.92)));
    }
    p.restore();
}

QIcon icon(const QString& name, const QColor& color) {
    QIcon result;
    for (const auto& [mode, tint] :
         {std::pair{QIcon::Normal, color},
          std::pair{QIcon::Disabled, QColor(color.red(), color.green(), color.blue(), 90)}}) {
        for (int size : {16, 24, 32, 48}) {
            // Each pixmap has twice the pixels of its nominal size, so 16 becomes 32 by 32. With
            // the ratio set before the painter opens, drawing still uses 0 to 16. A new pixmap has
            // undefined content and must be cleared first.
            QPixmap pm(size * 2, size * 2);
            pm.setDevicePixelRatio(2);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            paint(p, QRectF(0, 0, size, size), name, tint);
            // The painter has to let go of the pixmap before the icon takes its copy.
            p.end();
            result.addPixmap(pm, mode);
        }
    }
    return result;
}
} // namespace InboxSymbols
