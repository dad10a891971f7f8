/*
 * Supplies the tray symbol, falling back to strokes drawn once for each of several sizes when the
 * theme lookup gives a null icon.
 */
#include "app/trayicon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace TrayIcon {

QIcon drawn() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Coordinates are on a 22-unit grid: at 22 pixels the pen is 1.6 wide, at 64 the scale is
        // about 2.91 and the pen about 4.65.
        const qreal s = size / 22.0;
        QPen pen(Qt::white, 1.6 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.drawRoundedRect(QRectF(2 * s, 2 * s, 18 * s, 18 * s), 4 * s, 4 * s);
        // right arrow on top, left arrow below
        p.drawLine(QPointF(6 * s, 8.5 * s), QPointF(16 * s, 8.5 * s));
        p.drawPolyline(
            QPolygonF({QPointF(13 * s, 5.5 * s), QPointF(16 * s, 8.5 * s), QPointF(13 * s, 11.5 * s)}));
        p.drawLine(QPointF(16 * s, 13.5 * s), QPointF(6 * s, 13.5 * s));
        p.drawPolyline(
            QPolygonF({QPointF(9 * s, 10.5 * s), QPointF(6 * s, 13.5 * s), QPointF(9 * s, 16.5 * s)}));
        // Painting has to end before the pixmap is handed to the icon, as it must not be copied
        // while a painter is active on it.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon icon() {
    // The icon-theme name closest to a square with two opposed arrows.
    const QIcon themed = QIcon::fromTheme(QStringLiteral("exchange-positions"));
    return themed.isNull() ? drawn() : themed;
}

} // namespace TrayIcon
