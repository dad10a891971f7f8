/*
 * Draws a round toggle with a word under it and keeps its tooltip and accessible texts in step
 * with the state. setState() and setLine() store what they are given and end in describe(), which
 * rewrites the texts and asks for a repaint; paintEvent() then reads the same fields through
 * symbol(), stateLabel() and troubled(). A click changes no field here: the picture changes when
 * setState() is next called.
 */
#include "ui/composer/syncswitch.h"

#include "ui/style/style.h"
#include "ui/style/symbols.h"

#include <QPainter>
#include <QRadialGradient>

SyncSwitch::SyncSwitch(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("syncSwitch"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    resize(sizeHint());
    // The fields already hold these values; the call is for describe(), without which the tooltip
    // and accessible name would be empty until the first update from outside.
    setState(true, false);
}

void SyncSwitch::setState(bool syncEnabled, bool pending) {
    m_enabled = syncEnabled;
    m_pending = pending;
    describe();
}

void SyncSwitch::setLine(Inbox::LineState state, const QString& status) {
    m_line = state;
    m_lineStatus = status;
    describe();
}

void SyncSwitch::describe() {
    const bool syncEnabled = m_enabled;
    const bool pending = m_pending;
    setAccessibleName(syncEnabled ? QStringLiteral("Turn Ostrel server off")
                                  : QStringLiteral("Turn Ostrel server on"));
    QString help;
    // The order is a priority: a pending change hides a line problem, which hides the plain on or
    // off text. With sync off troubled() is false, so an offline line still reads as off.
    if (pending)
        help = QStringLiteral("Waiting for Supabase to confirm the shared setting");
    else if (troubled())
        help = m_lineStatus;
    else if (syncEnabled)
        help = QStringLiteral("Ostrel server on · click to pause sync on all devices");
    else
        help = QStringLiteral("Ostrel server off · click to resume sync");
    setToolTip(help);
    setAccessibleDescription(help);
    update();
}

QString SyncSwitch::stateLabel() const {
    if (troubled())
        return m_line == Inbox::LineState::pairAgain ? QStringLiteral("Pair Again")
                                                     : QStringLiteral("Offline");
    return m_enabled ? QStringLiteral("Server On") : QStringLiteral("Server Off");
}

QString SyncSwitch::symbol() const {
    return m_enabled ? QStringLiteral("antenna.radiowaves.left.and.right") : QStringLiteral("power");
}

QRectF SyncSwitch::circleRect() const {
    return QRectF(SwitchCentre.x() - Circle / 2.0, SwitchCentre.y() - Circle / 2.0, Circle, Circle);
}

bool SyncSwitch::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - SwitchCentre;
    // Squared distances need no root: with the radius 15, a point 9 right and 12 down gives 81 +
    // 144 = 225, on the edge, and still counts.
    return d.x() * d.x() + d.y() * d.y() <= (Circle / 2.0) * (Circle / 2.0);
}

void SyncSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = circleRect();
    const QColor red = OstrelStyle::red();

    if (!m_enabled) {
        // The glow: the red circle's shadow, blurred over 9 points around it.
        const qreal r = Circle / 2.0;
        QRadialGradient glow(SwitchCentre, r + Glow);
        QColor strong = red;
        strong.setAlphaF(0.75f);
        QColor faint = red;
        faint.setAlphaF(0);
        glow.setColorAt(0, strong);
        // The circle's edge lies at 15 / 24 = 0.625 of the gradient's radius, so the whole fade
        // falls on the 9 points outside it.
        glow.setColorAt(r / (r + Glow), strong);
        glow.setColorAt(1, faint);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(SwitchCentre, r + Glow, r + Glow);
    }

    QColor fill = m_enabled ? QColor::fromRgbF(1, 1, 1, 0.08f) : red;
    if (!m_enabled)
        fill.setAlphaF(0.88f);
    if (isDown())
        fill = fill.lighter(130);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(circle);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, m_enabled ? 0.16f : 0.7f), 1));
    // Inset by half the pen's width, so that the outline stays inside the circle.
    p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.6f), 1.5));
        p.drawEllipse(circle.adjusted(-2, -2, 2, 2));
    }

    OstrelSymbol::paint(p, symbol(), circle, 13, m_enabled ? QColor::fromRgbF(1, 1, 1, 0.72f) : Qt::white,
                        0.11);

    QFont f;
    f.setPixelSize(9);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(m_enabled && !troubled() ? QColor::fromRgbF(1, 1, 1, 0.55f) : red);
    // From y 39 (24 + 22 - 7) to 53, inside the 54-point size hint.
    const QRectF label(0, SwitchCentre.y() + LabelDrop - 7, width(), 14);
    p.drawText(label, Qt::AlignCenter, stateLabel());
}

#include "moc_syncswitch.cpp" // in this object: a program takes only the classes it uses
