/*
 * Supplies the dark theme, the condensed display face and two scalable shapes. The colour
 * functions build their values afresh on each call, and applyDarkTheme() spreads them over the
 * palette roles that widgets read. The family lookup keeps its result in a function-local static,
 * the one piece of shared state, and needs the application object to exist first. The shapes are
 * computed from the rectangle passed in, so the glyph widget just hands over its current size at
 * each paint.
 */
#include "ui/style/style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>

namespace OstrelStyle {
namespace {
QColor rgb(double r, double g, double b) {
    return QColor::fromRgbF(float(r), float(g), float(b));
}
} // namespace

QColor ink() {
    return rgb(0.045, 0.049, 0.055);
}
QColor plate() {
    return rgb(0.075, 0.08, 0.088);
}
QColor raised() {
    return rgb(0.105, 0.11, 0.118);
}
QColor ivory() {
    return rgb(0.92, 0.9, 0.86);
}
QColor muted() {
    return rgb(0.58, 0.59, 0.6);
}
QColor red() {
    return rgb(0.84, 0.19, 0.15);
}
QColor line() {
    return QColor::fromRgbF(1, 1, 1, 0.12f);
}

QString displayFamily() {
    // Initialising a local static is thread-safe: if FontWarmer's thread is still searching, a
    // caller on another thread waits here for that same result. A font installed later is not
    // noticed, since an empty result is kept too.
    static const QString family = [] {
        const QStringList wanted{QStringLiteral("DINCondensed-Bold"), QStringLiteral("DIN Condensed"),
                                 QStringLiteral("Roboto Condensed"), QStringLiteral("DejaVu Sans Condensed"),
                                 QStringLiteral("Liberation Sans Narrow")};
        const QStringList installed = QFontDatabase::families();
        // The order of `wanted` decides, not that of the installed list: with both Roboto
        // Condensed and DejaVu Sans Condensed present, Roboto Condensed is returned.
        for (const QString& name : wanted) {
            if (installed.contains(name, Qt::CaseInsensitive))
                return name;
        }
        return QString(); // the system font, made condensed and bold below
    }();
    return family;
}

QFont displayFont(qreal pointSize) {
    QFont font;
    const QString family = displayFamily();
    if (!family.isEmpty())
        font.setFamily(family);
    font.setStretch(QFont::Condensed);
    font.setWeight(QFont::Bold);
    font.setPointSizeF(pointSize);
    return font;
}

void applyDarkTheme(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, plate());
    p.setColor(QPalette::WindowText, ivory());
    p.setColor(QPalette::Base, ink());
    p.setColor(QPalette::AlternateBase, raised());
    p.setColor(QPalette::Text, ivory());
    p.setColor(QPalette::PlaceholderText, muted());
    p.setColor(QPalette::Button, raised());
    p.setColor(QPalette::ButtonText, ivory());
    p.setColor(QPalette::BrightText, red());
    p.setColor(QPalette::Highlight, red());
    p.setColor(QPalette::HighlightedText, ivory());
    p.setColor(QPalette::Link, ivory());
    p.setColor(QPalette::LinkVisited, muted());
    p.setColor(QPalette::ToolTipBase, raised());
    p.setColor(QPalette::ToolTipText, ivory());
    p.setColor(QPalette::Mid, line());
    // Must follow the calls above: setColor() without a group writes all groups, so it would
    // overwrite these disabled colours.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, muted());
    app.setPalette(p);
}
} // namespace OstrelStyle

namespace OstrelGlyph {
void paint(QPainter& painter, const QRectF& frame, const QColor& ink, const QColor& accent) {
    const qreal w = frame.width();
    const qreal h = frame.height();
    // Maps unit coordinates into the frame: in a 100 by 50 frame at the origin, (0.43, 0.13)
    // becomes (43, 6.5).
    auto at = [&](qreal x, qreal y) { return QPointF(frame.left() + x * w, frame.top() + y * h); };

    // The second chevron is the first turned half a circle about (0.5, 0.5): (0.43, 0.13) pairs
    // with (0.57, 0.87). Move a point together with its partner to keep the symmetry.
    QPainterPath strokes;
    strokes.moveTo(at(0.43, 0.13));
    strokes.lineTo(at(0.13, 0.43));
    strokes.lineTo(at(0.40, 0.70));
    strokes.moveTo(at(0.60, 0.30));
    strokes.lineTo(at(0.87, 0.57));
    strokes.lineTo(at(0.57, 0.87));

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke follows the width alone, while the square below follows both sides: a 100 by 50
    // frame gives a 15-wide stroke and a 19 by 9.5 square.
    QPen pen(ink, 0.15 * w, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.strokePath(strokes, pen);
    const QSizeF square(0.19 * w, 0.19 * h);
    painter.fillRect(QRectF(frame.center() - QPointF(square.width() / 2, square.height() / 2), square),
                     accent);
    painter.restore();
}
} // namespace OstrelGlyph

namespace CutPlate {
// Runs clockwise from the top-left. For a 100 by 40 rectangle at the origin and a cut of 10:
// (0,0), (90,0), (100,10), (100,40), (10,40), (0,30).
QPainterPath path(const QRectF& r, qreal cut) {
    QPainterPath p;
    p.moveTo(r.left(), r.top());
    p.lineTo(r.right() - cut, r.top());
    p.lineTo(r.right(), r.top() + cut);
    p.lineTo(r.right(), r.bottom());
    p.lineTo(r.left() + cut, r.bottom());
    p.lineTo(r.left(), r.bottom() - cut);
    p.closeSubpath();
    return p;
}
} // namespace CutPlate

OstrelGlyphView::OstrelGlyphView(QColor ink, QColor accent, QWidget* parent)
    : QWidget(parent), m_ink(ink), m_accent(accent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QString()); // decorative
    setFocusPolicy(Qt::NoFocus);
}

void OstrelGlyphView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    OstrelGlyph::paint(painter, QRectF(rect()), m_ink, m_accent);
}

#include "moc_style.cpp" // in this object: a program takes only the classes it uses
