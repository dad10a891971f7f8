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
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon withState(const QIcon& base, int unread, Inbox::LineState state) {
    if (unread <= 0 && state == Inbox::LineState::working)
        return base;
    QIcon marked;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const bool works = state == Inbox::LineState::working;
        p.setOpacity(works ? 1.0 : 0.45);
        p.drawPixmap(0, 0, base.pixmap(size, size));
        p.setOpacity(1.0);
        const qreal s = size / 22.0;
        if (!works) {
            const QRectF mark(0, size - 9 * s, 9 * s, 9 * s);
            p.setPen(Qt::NoPen);
            if (state == Inbox::LineState::paused) {
                p.setBrush(QColor(0xd0, 0xd0, 0xd0));
                p.drawRect(QRectF(mark.left() + 1.5 * s, mark.top() + 1 * s, 2.2 * s, 7 * s));
                p.drawRect(QRectF(mark.left() + 5.3 * s, mark.top() + 1 * s, 2.2 * s, 7 * s));
            } else {
                p.setBrush(QColor(0xff, 0xa0, 0x1e)); // amber: saved here, not on the line
                p.drawEllipse(mark.adjusted(0.5 * s, 0.5 * s, -0.5 * s, -0.5 * s));
            }
        }
        if (unread > 0) {
            const QRectF badge(size - 11 * s, 0, 11 * s, 11 * s);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xe5, 0x39, 0x35));
            p.drawEllipse(badge);
            if (size >= 22) {
                QFont f;
                f.setPixelSize(int(7.5 * s));
                f.setBold(true);
                p.setFont(f);
                p.setPen(Qt::white);
                p.drawText(badge, Qt::AlignCenter,
                           unread > 9 ? QStringLiteral("9+") : QString::number(unread));
            }
        }
        p.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

QString toolTip(int unread, Inbox::LineState state, const QString& status) {
    QString tip = QStringLiteral("Ostrel");
    if (unread == 1)
        tip += QStringLiteral(" · 1 new item");
    else if (unread > 1)
        tip += QStringLiteral(" · %1 new items").arg(unread);
    if (state != Inbox::LineState::working)
        tip += QStringLiteral(" · ") + status;
    return tip;
}

QIcon icon() {
    // The icon-theme name closest to a square with two opposed arrows.
    const QIcon themed = QIcon::fromTheme(QStringLiteral("exchange-positions"));
    return themed.isNull() ? drawn() : themed;
}

} // namespace TrayIcon
