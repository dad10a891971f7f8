/*
 * Paints a round button with a label under it and decides which points of its box count as a
 * press. hits() and paintEvent() both take their geometry from circleRect() and labelRect(), which
 * follow the widget's current size. QAbstractButton asks hitButton() whether a mouse position
 * counts, and that defers to hits().
 */
#include "ui/composer/orbitbutton.h"

#include "ui/style/symbols.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

OrbitButton::OrbitButton(const QString& label, const QString& symbol, bool primary, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_primary(primary) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Must follow setText(), because sizeHint() measures the text.
    resize(sizeHint());
}

// Measuring, hit testing and painting share this font; a different one in any of them would
// misalign the label.
QFont OrbitButton::labelFont() {
    QFont f;
    f.setPixelSize(int(LabelSize));
    f.setWeight(QFont::Medium);
    return f;
}

QSize OrbitButton::sizeHint() const {
    const QFontMetricsF fm(labelFont());
    // A label 60.3 wide gives 62.3, then 63 + 2 = 65; a short one gives 51 + 2 = 53.
    const qreal width = std::max<qreal>(Circle, fm.horizontalAdvance(text()) + 2);
    return QSize(int(std::ceil(width)) + 2, Circle + Spacing + int(std::ceil(fm.height())));
}

QRectF OrbitButton::circleRect() const {
    return QRectF((width() - Circle) / 2.0, 0, Circle, Circle);
}

QRectF OrbitButton::labelRect() const {
    return QRectF(0, Circle + Spacing, width(), height() - Circle - Spacing);
}

bool OrbitButton::hitButton(const QPoint& pos) const {
    return hits(pos);
}

bool OrbitButton::hits(QPointF pos) const {
    const QRectF circle = circleRect();
    const QPointF d = pos - circle.center();
    // Squared distances spare the root: the limit is 25.5 * 25.5 = 650.25, edge included.
    if (d.x() * d.x() + d.y() * d.y() <= (Circle / 2.0) * (Circle / 2.0))
        return true;
    const QFontMetricsF fm(labelFont());
    const qreal textWidth = fm.horizontalAdvance(text());
    const QRectF label = labelRect();
    // Spans the measured text, centred as it is painted, not the full width of labelRect().
    return QRectF(label.center().x() - textWidth / 2, label.top(), textWidth, label.height()).contains(pos);
}

void OrbitButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = circleRect();
    const bool down = isDown();

    QColor fill = m_primary ? palette().color(QPalette::Highlight) : QColor::fromRgbF(1, 1, 1, 0.09f);
    // Lowers the brightness to 80% and keeps the alpha, so a translucent fill stays translucent.
    if (down)
        fill = fill.darker(125);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(circle);
    // Stroked inside the border: the pen's centre line half a point in.
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, m_primary ? 0.35f : 0.17f), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.6f), 1.5));
        p.drawEllipse(circle.adjusted(-2, -2, 2, 2));
    }

    OstrelSymbol::paint(p, m_symbol, circle, SymbolSize, Qt::white, 0.09);

    p.setFont(labelFont());
    p.setPen(QColor::fromRgbF(1, 1, 1, 0.7f));
    p.drawText(labelRect(), Qt::AlignHCenter | Qt::AlignTop, text());
}

#include "moc_orbitbutton.cpp" // in this object: a program takes only the classes it uses
