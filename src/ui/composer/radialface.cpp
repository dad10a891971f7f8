/*
 * Keeps child widgets at fixed offsets from the centre of a round face and paints the disc behind
 * them. The constructor builds the orbit buttons from a constant table; buttons and utilities
 * alike are recorded in m_placed, and relayout() runs that list through place(). Resizing, showing
 * and a child's layout request all lead to relayout(), so positions follow the current size hints.
 * The editor is held apart from the list, centred and lowered beneath the rest.
 */
#include "ui/composer/radialface.h"

#include "ui/composer/orbitbutton.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>

namespace {
// x and y lead from the face's centre to the button's centre, with y growing downwards: -157 is
// above the centre.
struct OrbitSpec {
    const char* label;
    const char* symbol;
    qreal x;
    qreal y;
    bool primary;
    const char* help;
};
// Paste on top, Image left, Inbox right, Send (the primary) at the bottom.
constexpr OrbitSpec orbitSpecs[] = {
    {"Paste", "doc.on.clipboard", 0, -157, false, "Replace the message with what is on the clipboard"},
    {"Image", "photo", -163, 0, false, "Attach an image file"},
    {"Inbox", "tray.full", 163, 0, false, "Open the inbox"},
    {"Send", "arrow.up", 0, 157, true, "Send to your devices"},
};
} // namespace

OstrelRadialFace::OstrelRadialFace(Actions actions, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    resize(Size, Size);
    // Matched to orbitSpecs by position, not by label, so both must keep the same order or a
    // button runs another's action.
    std::function<void()> handlers[] = {std::move(actions.paste), std::move(actions.attach),
                                        std::move(actions.inboxAction), std::move(actions.send)};
    int i = 0;
    for (const OrbitSpec& spec : orbitSpecs) {
        OrbitButton* b = makeOrbit(QString::fromLatin1(spec.label), QString::fromLatin1(spec.symbol),
                                   QPointF(spec.x, spec.y), spec.primary, std::move(handlers[i++]));
        b->setToolTip(QString::fromLatin1(spec.help));
        b->setAccessibleDescription(b->toolTip());
        m_orbits << b;
    }
}

OrbitButton* OstrelRadialFace::makeOrbit(const QString& label, const QString& symbol, QPointF offset,
                                         bool primary, std::function<void()> action) {
    auto* button = new OrbitButton(label, symbol, primary, this);
    button->setObjectName(QStringLiteral("orbit") + label);
    connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] {
        // Calling an empty std::function throws, so a button without an action does nothing.
        if (action)
            action();
    });
    m_placed << Placed{button, offset, std::nullopt};
    place(m_placed.last());
    return button;
}

// Reads the table, so it needs no face. An unknown label gives (0, 0), which is the centre itself.
QPointF OstrelRadialFace::orbitOffset(const QString& label) {
    for (const OrbitSpec& spec : orbitSpecs)
        if (label == QLatin1StringView(spec.label))
            return QPointF(spec.x, spec.y);
    return {};
}

OrbitButton* OstrelRadialFace::orbit(const QString& label) const {
    for (OrbitButton* b : m_orbits)
        if (b->text() == label)
            return b;
    return nullptr;
}

void OstrelRadialFace::setEditor(QWidget* editor) {
    // The old editor goes only once control is back in the event loop, so the new one must be a
    // different widget.
    if (m_editor)
        m_editor->deleteLater();
    m_editor = editor;
    editor->setParent(this);
    editor->lower(); // behind the orbit buttons and the utilities
    // setParent() hides a widget, so it has to be shown again.
    editor->show();
    relayout();
}

void OstrelRadialFace::addUtility(QWidget* utility, QPointF offset, std::optional<QPointF> anchor) {
    utility->setParent(this);
    m_placed << Placed{utility, offset, anchor};
    utility->raise();
    utility->show();
    place(m_placed.last());
}

// The edge counts as inside. At 420 by 420 the radius is 210: (420, 210) is in, while the corner
// (0, 0) is out.
bool OstrelRadialFace::discContains(QPointF local) const {
    const QPointF d = local - centre();
    const qreal r = std::min(width(), height()) / 2.0;
    return d.x() * d.x() + d.y() * d.y() <= r * r;
}

void OstrelRadialFace::place(const Placed& placed) {
    QWidget* w = placed.widget;
    // The QPointer turns null when the widget is deleted elsewhere; its entry stays in the list
    // and is skipped.
    if (!w)
        return;
    QSize size = w->sizeHint();
    if (!size.isValid())
        size = w->size();
    size = size.expandedTo(w->minimumSize());
    // The anchor is the widget's own point that lands on the offset. With the face at 420, a 40 by
    // 40 widget at offset (0, -157) without an anchor gets its top left at (210 - 20, 210 - 157 -
    // 20) = (190, 33).
    const QPointF anchor = placed.anchor.value_or(QPointF(size.width() / 2.0, size.height() / 2.0));
    const QPointF topLeft = centre() + placed.offset - anchor;
    w->setGeometry(QRect(qRound(topLeft.x()), qRound(topLeft.y()), size.width(), size.height()));
}

void OstrelRadialFace::relayout() {
    if (m_editor) {
        const QSize size = m_editor->sizeHint();
        const QPointF topLeft = centre() - QPointF(size.width() / 2.0, size.height() / 2.0);
        m_editor->setGeometry(QRect(qRound(topLeft.x()), qRound(topLeft.y()), size.width(), size.height()));
    }
    for (const Placed& placed : m_placed)
        place(placed);
}

bool OstrelRadialFace::event(QEvent* event) {
    // A child's size hint changed (the card grows with a failure line or the sliders).
    if (event->type() == QEvent::LayoutRequest)
        relayout();
    return QWidget::event(event);
}

void OstrelRadialFace::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    relayout(); // size hints may have changed while hidden, unannounced
}

void OstrelRadialFace::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void OstrelRadialFace::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal d = std::min(width(), height());
    // The same circle as in discContains(); change both together, or presses no longer match what
    // is drawn.
    const QRectF disc(centre().x() - d / 2, centre().y() - d / 2, d, d);

    // The frosted disc: a dark translucent fill stands for the blurred material behind it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0.11f, 0.115f, 0.13f, 0.86f));
    p.drawEllipse(disc);
    // Light from the top-leading corner, shade towards the bottom-trailing one.
    QLinearGradient sheen(disc.topLeft(), disc.bottomRight());
    sheen.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.14f));
    sheen.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, 0));
    sheen.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.15f));
    p.setBrush(sheen);
    p.drawEllipse(disc);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.28f), 1));
    // Half a pixel in, so the one-unit pen, centred on its path, stays within the disc.
    p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));

    // The inner ring.
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.08f), 1));
    // At full size the ring's radius is 210 - 48 = 162, close to the distance of the orbit
    // buttons' centres.
    const QRectF ring = disc.adjusted(InnerRingInset, InnerRingInset, -InnerRingInset, -InnerRingInset);
    p.drawEllipse(ring);
}

#include "moc_radialface.cpp" // in this object: a program takes only the classes it uses
