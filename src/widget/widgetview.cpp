/*
 * Draws a snapshot as a square tile and turns mouse input into either a click or a window move.
 * Screen painting and render() both go through the static paint(), so they give the same picture.
 * The three mouse handlers share their state: a press records where pointer and window stood, a
 * move past the threshold turns the press into a drag, and a release emits activated() only if no
 * drag began.
 */
#include "widget/widgetview.h"

#include "ui/widgetface/widgetface.h"
#include "widget/ostrelwidget.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

OstrelWidgetView::OstrelWidgetView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAccessibleName(OstrelWidget::displayName);
    setAccessibleDescription(OstrelWidget::description);
    setCursor(Qt::PointingHandCursor);
}

void OstrelWidgetView::setEntry(const OstrelSnapshot& entry) {
    m_entry = entry;
    setToolTip(m_entry.text);
    update();
}

void OstrelWidgetView::setTinted(bool tinted) {
    m_tinted = tinted;
    update();
}

void OstrelWidgetView::paint(QPainter& painter, const QRectF& tile, const OstrelSnapshot& entry,
                             bool tinted) {
    if (!tinted)
        ConsoleBackdrop::paint(painter, tile);
    const qreal pad = OstrelWidgetFace::Padding;
    OstrelWidgetFace::paint(painter, tile.adjusted(pad, pad, -pad, -pad), entry, tinted);
}

QImage OstrelWidgetView::render(const OstrelSnapshot& entry, bool tinted, qreal devicePixelRatio) {
    // Rounded up so that a fractional ratio cuts nothing off: a 170 point tile at 1.25 needs 212.5
    // pixels and gets 213.
    const int side = qCeil(OstrelWidgetFace::TileSize * devicePixelRatio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, QRectF(0, 0, OstrelWidgetFace::TileSize, OstrelWidgetFace::TileSize), entry, tinted);
    painter.end();
    return image;
}

void OstrelWidgetView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Source mode replaces pixels. Blending a transparent fill would change nothing and leave an
    // old picture under a tinted one.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    paint(painter, QRectF(rect()), m_entry, m_tinted);
}

void OstrelWidgetView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_dragging = false;
    m_systemMove = false;
    m_pressGlobal = event->globalPosition().toPoint();
    m_pressWindowPos = window()->pos();
    event->accept();
}

void OstrelWidgetView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint delta = event->globalPosition().toPoint() - m_pressGlobal;
    // Small jitter during a click stays below this distance, so the release still counts as a
    // click.
    if (!m_dragging && delta.manhattanLength() < QApplication::startDragDistance())
        return;
    if (!m_dragging) {
        m_dragging = true;
        // The window manager moves the tile where it can (it knows about struts and snapping).
        QWindow* handle = window()->windowHandle();
        m_systemMove = handle && handle->startSystemMove();
    }
    // The offset is from the press, not from the last event, so skipped events add no error.
    if (!m_systemMove)
        window()->move(m_pressWindowPos + delta);
    event->accept();
}

void OstrelWidgetView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    const bool wasDrag = m_dragging;
    m_dragging = false;
    event->accept();
    // Releasing outside the tile cancels the click.
    if (!wasDrag && rect().contains(event->position().toPoint()))
        Q_EMIT activated(OstrelWidget::url());
}
