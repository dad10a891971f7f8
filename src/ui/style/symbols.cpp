/*
 * Paints named symbols in a given colour, from the desktop's icon theme where it has a match and
 * from built-in vector forms otherwise. paint() looks up the theme name first and tints the themed
 * icon; if there is none, it falls back to paintDrawn(), which fetches a drawing function by the
 * same symbol name. That function fills two paths in a unit square, one to be stroked and one to
 * be filled, and paintPaths() scales them to the wanted size. Callers with paths of their own can
 * use paintPaths() directly.
 */
#include "ui/style/symbols.h"

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace OstrelSymbol {
namespace {

// Maps a symbol to its theme icon. An empty value and a missing key both make themeName() return
// an empty string, which leads paint() to the drawn form.
const QHash<QString, QString>& themeNames() {
    static const QHash<QString, QString> names{
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-paste-symbolic")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic-symbolic")},
        {QStringLiteral("tray.full"), QStringLiteral("mail-inbox-symbolic")},
        {QStringLiteral("arrow.up"), QStringLiteral("go-up-symbolic")},
        {QStringLiteral("antenna.radiowaves.left.and.right"), QStringLiteral("network-wireless-symbolic")},
        {QStringLiteral("power"), QStringLiteral("system-shutdown-symbolic")},
        {QStringLiteral("chevron.up"), QStringLiteral("pan-up-symbolic")},
        {QStringLiteral("chevron.down"), QStringLiteral("pan-down-symbolic")},
        {QStringLiteral("arrow.up.and.down.text.horizontal"), QString()}, // no themed equivalent
        // The monitor sliders' ends: themes draw these at odd sizes, the drawn forms match each other.
        {QStringLiteral("sun.min"), QString()},
        {QStringLiteral("sun.max"), QString()},
        {QStringLiteral("speaker.fill"), QString()},
        {QStringLiteral("speaker.wave.3.fill"), QString()},
    };
    return names;
}

// Each drawn form lives in a unit square (y down); the painter is scaled to the symbol's size.
using Drawing = void (*)(QPainterPath& strokes, QPainterPath& fills);

// Adds one open line to the path as a subpath of its own. The list must hold at least one point,
// because the first is read without a check.
void polyline(QPainterPath& p, std::initializer_list<QPointF> points) {
    auto it = points.begin();
    p.moveTo(*it);
    for (++it; it != points.end(); ++it)
        p.lineTo(*it);
}

void clipboardDocs(QPainterPath& s, QPainterPath&) {
    QPainterPath front;
    front.addRoundedRect(QRectF(0.14, 0.28, 0.52, 0.64), 0.08, 0.08);
    QPainterPath back;
    back.addRoundedRect(QRectF(0.34, 0.08, 0.52, 0.64), 0.08, 0.08);
    QPainterPath frontArea;
    // The front sheet's rectangle grown by 0.04 on each side. Cutting it out of the back sheet
    // hides the covered part and leaves a small gap between the two outlines.
    frontArea.addRect(QRectF(0.10, 0.24, 0.60, 0.72));
    s.addPath(front);
    s.addPath(back.subtracted(frontArea).simplified());
}

void photo(QPainterPath& s, QPainterPath& f) {
    s.addRoundedRect(QRectF(0.08, 0.18, 0.84, 0.64), 0.1, 0.1);
    polyline(s, {{0.16, 0.74}, {0.40, 0.48}, {0.58, 0.66}, {0.70, 0.56}, {0.86, 0.72}});
    f.addEllipse(QPointF(0.68, 0.36), 0.07, 0.07);
}

void trayFull(QPainterPath& s, QPainterPath&) {
    polyline(s, {{0.08, 0.56}, {0.08, 0.88}, {0.92, 0.88}, {0.92, 0.56}, {0.08, 0.56}});
    // The tray's lip, with a dip in the middle; it starts at the upper left corner of the box
    // drawn before.
    polyline(s, {{0.08, 0.56}, {0.32, 0.56}, {0.38, 0.68}, {0.62, 0.68}, {0.68, 0.56}});
    polyline(s, {{0.26, 0.14}, {0.74, 0.14}});
    polyline(s, {{0.20, 0.28}, {0.80, 0.28}});
    polyline(s, {{0.14, 0.42}, {0.86, 0.42}});
}

void arrowUp(QPainterPath& s, QPainterPath&) {
    // The shaft ends at 0.14, just short of the head's tip at 0.12, so its round cap does not
    // stick out above the tip.
    polyline(s, {{0.5, 0.88}, {0.5, 0.14}});
    polyline(s, {{0.18, 0.44}, {0.5, 0.12}, {0.82, 0.44}});
}

void antenna(QPainterPath& s, QPainterPath& f) {
    f.addEllipse(QPointF(0.5, 0.5), 0.09, 0.09);
    for (qreal r : {0.24, 0.42}) {
        const QRectF box(0.5 - r, 0.5 - r, 2 * r, 2 * r);
        // Angles are in degrees, counter-clockwise from the right. The first arc runs from 135 to
        // 225 on the left, the second from -45 to 45 on the right. arcMoveTo() starts a new
        // subpath, without which a line would join the arcs.
        s.arcMoveTo(box, 135);
        s.arcTo(box, 135, 90);
        s.arcMoveTo(box, -45);
        s.arcTo(box, -45, 90);
    }
}

void power(QPainterPath& s, QPainterPath&) {
    const QRectF box(0.16, 0.2, 0.68, 0.68);
    s.arcMoveTo(box, 125); // 290° of circle, open at the top where the bar stands
    // The sweep ends at 415°, that is 55°, which leaves a gap of 70° centred on the top.
    s.arcTo(box, 125, 290);
    polyline(s, {{0.5, 0.08}, {0.5, 0.5}});
}

void chevronUp(QPainterPath& s, QPainterPath&) {
    polyline(s, {{0.18, 0.68}, {0.5, 0.34}, {0.82, 0.68}});
}

void chevronDown(QPainterPath& s, QPainterPath&) {
    polyline(s, {{0.18, 0.34}, {0.5, 0.68}, {0.82, 0.34}});
}

void upDownText(QPainterPath& s, QPainterPath&) {
    polyline(s, {{0.22, 0.12}, {0.22, 0.88}});
    polyline(s, {{0.08, 0.26}, {0.22, 0.12}, {0.36, 0.26}});
    polyline(s, {{0.08, 0.74}, {0.22, 0.88}, {0.36, 0.74}});
    for (qreal y : {0.32, 0.5, 0.68})
        polyline(s, {{0.5, y}, {0.92, y}});
}

// Eight rays stand 45° apart around a filled disc, each from rayFrom to rayTo measured from the
// centre. rayFrom has to exceed core for a gap to remain: sunMin() leaves 0.12, sunMax() 0.11.
void sun(QPainterPath& s, QPainterPath& f, qreal core, qreal rayFrom, qreal rayTo) {
    f.addEllipse(QPointF(0.5, 0.5), core, core);
    for (int i = 0; i < 8; ++i) {
        const qreal a = i * M_PI / 4;
        polyline(s, {{0.5 + rayFrom * std::cos(a), 0.5 + rayFrom * std::sin(a)},
                     {0.5 + rayTo * std::cos(a), 0.5 + rayTo * std::sin(a)}});
    }
}

void sunMin(QPainterPath& s, QPainterPath& f) {
    sun(s, f, 0.13, 0.25, 0.33);
}

void sunMax(QPainterPath& s, QPainterPath& f) {
    sun(s, f, 0.19, 0.30, 0.46);
}

void speakerBody(QPainterPath& f, qreal x) {
    QPainterPath body;
    body.moveTo(x, 0.36);
    body.lineTo(x + 0.16, 0.36);
    body.lineTo(x + 0.40, 0.14);
    body.lineTo(x + 0.40, 0.86);
    body.lineTo(x + 0.16, 0.64);
    body.lineTo(x, 0.64);
    body.closeSubpath();
    f.addPath(body);
}

void speakerFill(QPainterPath&, QPainterPath& f) {
    speakerBody(f, 0.22);
}

void speakerWaves(QPainterPath& s, QPainterPath& f) {
    speakerBody(f, 0.02);
    // The arcs share a centre at 0.46, just right of the body, and span 50° above and below the
    // horizontal. The largest reaches 0.46 + 0.36 = 0.82.
    for (qreal r : {0.12, 0.24, 0.36}) {
        const QRectF box(0.46 - r, 0.5 - r, 2 * r, 2 * r);
        s.arcMoveTo(box, -50);
        s.arcTo(box, -50, 100);
    }
}

// The keys match those of themeNames(). A symbol added there also needs a drawing here, or nothing
// appears when the theme lacks its icon. Unknown names give null.
Drawing drawingFor(const QString& symbol) {
    static const QHash<QString, Drawing> drawings{
        {QStringLiteral("doc.on.clipboard"), &clipboardDocs},
        {QStringLiteral("photo"), &photo},
        {QStringLiteral("tray.full"), &trayFull},
        {QStringLiteral("arrow.up"), &arrowUp},
        {QStringLiteral("antenna.radiowaves.left.and.right"), &antenna},
        {QStringLiteral("power"), &power},
        {QStringLiteral("chevron.up"), &chevronUp},
        {QStringLiteral("chevron.down"), &chevronDown},
        {QStringLiteral("arrow.up.and.down.text.horizontal"), &upDownText},
        {QStringLiteral("sun.min"), &sunMin},
        {QStringLiteral("sun.max"), &sunMax},
        {QStringLiteral("speaker.fill"), &speakerFill},
        {QStringLiteral("speaker.wave.3.fill"), &speakerWaves},
    };
    return drawings.value(symbol, nullptr);
}

// Centres on the box but takes its side from `size` alone, so a size larger than the box reaches
// beyond it.
QRectF squareIn(const QRectF& box, qreal size) {
    return QRectF(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
}

} // namespace

QString themeName(const QString& symbol) {
    return themeNames().value(symbol);
}

bool hasDrawing(const QString& symbol) {
    return drawingFor(symbol) != nullptr;
}

void paintDrawn(QPainter& painter, const QString& symbol, const QRectF& box, qreal size, const QColor& colour,
                qreal weight) {
    const Drawing drawing = drawingFor(symbol);
    if (!drawing)
        return;
    QPainterPath strokes;
    QPainterPath fills;
    drawing(strokes, fills);
    paintPaths(painter, strokes, fills, box, size, colour, weight);
}

void paintPaths(QPainter& painter, const QPainterPath& strokes, const QPainterPath& fills, const QRectF& box,
                qreal size, const QColor& colour, qreal weight) {
    const QRectF square = squareIn(box, size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(square.topLeft());
    painter.scale(size, size);
    painter.setPen(QPen(colour, weight, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Without this, a brush already set on the painter would fill the open lines.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(strokes);
    // Filled parts get no outline, which would enlarge them by half the pen's width on each side.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(fills);
    painter.restore();
}

// `weight` affects the drawn form only; a themed icon keeps its own line widths.
void paint(QPainter& painter, const QString& symbol, const QRectF& box, qreal size, const QColor& colour,
           qreal weight) {
    const QString name = themeName(symbol);
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) {
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // Asks for device pixels, rounded up so the icon is not too small: size 13 at a ratio of
        // 1.25 is 16.25 and becomes 17.
        const int px = int(std::ceil(size * dpr));
        QImage image = QIcon::fromTheme(name).pixmap(QSize(px, px)).toImage();
        if (!image.isNull()) {
            // Symbolic icons are monochrome shapes: keep their alpha, take our colour.
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter tint(&image);
            // SourceIn replaces the icon's colours with the fill and multiplies it by the icon's
            // alpha, so transparent parts stay transparent and soft edges survive.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(image.rect(), colour);
            // Painting on the image has to end before the image is changed and drawn below.
            tint.end();
            image.setDevicePixelRatio(dpr);
            painter.drawImage(squareIn(box, size), image);
            return;
        }
    }
    // Reached when the symbol has no theme name, the theme lacks the icon, or the icon yields an
    // empty image.
    paintDrawn(painter, symbol, box, size, colour, weight);
}

} // namespace OstrelSymbol
