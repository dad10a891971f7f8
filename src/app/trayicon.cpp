#include "app/trayicon.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <xcb/xcb.h>

namespace TrayIcon {

QColor strokeColour(PanelTone tone) {
    switch (tone) {
    case PanelTone::Dark:
        return QColor(0xf4, 0xf1, 0xea);
    case PanelTone::Light:
        return QColor(0x2b, 0x2b, 0x2b);
    case PanelTone::Unknown:
        break;
    }
    return QColor(0xbe, 0xbe, 0xbe);
}

namespace {
// The faded symbol of a line that does not work: its strokes in a colour 30 % of the way to a
// typical ground of its panel, drawn opaque. Opaque, because trays composite a translucent icon
// in their own ways (tint2 weighs the alpha twice: 0.7 opacity came out at 4:1 on its dark panel
// instead of 8:1); this way the contrast is the same on every tray, some 5:1 on a light panel and
// 8:1 on a dark one against about 13:1 at full strength, and at least the 3:1 a thin mark needs.
// The symbolic variant, whose panel is not known, is not faded.
QPixmap faded(const QPixmap& symbol, PanelTone tone) {
    if (tone == PanelTone::Unknown)
        return symbol;
    const QColor stroke = strokeColour(tone);
    const QColor ground = tone == PanelTone::Dark ? QColor(0x20, 0x20, 0x20) : QColor(0xe8, 0xe8, 0xe8);
    const auto mix = [](int a, int b) { return int(a * 0.7 + b * 0.3 + 0.5); };
    QPixmap out = symbol;
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), QColor(mix(stroke.red(), ground.red()), mix(stroke.green(), ground.green()),
                                  mix(stroke.blue(), ground.blue())));
    return out;
}
} // namespace

QIcon withState(const QIcon& base, int unread, Inbox::LineState state, PanelTone tone) {
    if (unread <= 0 && state == Inbox::LineState::working)
        return base;
    const QColor stroke = strokeColour(tone);
    QIcon marked;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const bool works = state == Inbox::LineState::working;
        const QPixmap symbol = base.pixmap(size, size);
        p.drawPixmap(0, 0, works ? symbol : faded(symbol, tone));
        const qreal s = size / 22.0;
        if (!works) {
            const QRectF mark(0, size - 9 * s, 9 * s, 9 * s);
            if (state == Inbox::LineState::paused) {
                // In the symbol's own colour: what reads on the panel.
                p.setPen(Qt::NoPen);
                p.setBrush(stroke);
                p.drawRect(QRectF(mark.left() + 1.5 * s, mark.top() + 1 * s, 2.2 * s, 7 * s));
                p.drawRect(QRectF(mark.left() + 5.3 * s, mark.top() + 1 * s, 2.2 * s, 7 * s));
            } else {
                // Amber: saved here, not on the line. Amber alone hardly differs from a light
                // panel, so a dark ring holds it there (and keeps it apart from the strokes).
                p.setPen(tone == PanelTone::Dark ? QPen(Qt::NoPen)
                                                 : QPen(strokeColour(PanelTone::Light), 1.2 * s));
                p.setBrush(QColor(0xff, 0xa0, 0x1e));
                p.drawEllipse(mark.adjusted(0.6 * s, 0.6 * s, -0.6 * s, -0.6 * s));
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

QString iconName(PanelTone tone) {
    switch (tone) {
    case PanelTone::Dark:
        return QStringLiteral("ostrel-tray-on-dark");
    case PanelTone::Light:
        return QStringLiteral("ostrel-tray-on-light");
    case PanelTone::Unknown:
        break;
    }
    return QStringLiteral("ostrel-tray-symbolic");
}

QIcon builtIn(PanelTone tone) {
    const QString name = iconName(tone);
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64}) {
        const QString size = QString::number(side);
        QFile file(u":/icons/" + size + u'x' + size + u'/' + name + u".rgba");
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        if (bytes.size() != qsizetype(side) * side * 4)
            continue; // not built in at this size: the others stand in
        const QImage image(reinterpret_cast<const uchar*>(bytes.constData()), side, side, side * 4,
                           QImage::Format_RGBA8888_Premultiplied);
        icon.addPixmap(QPixmap::fromImage(image)); // a copy: the bytes go with this scope
    }
    return icon;
}

QIcon icon(PanelTone tone) {
    return QIcon::fromTheme(iconName(tone), builtIn(tone));
}

PanelTone toneOfGround(const QColor& ground) {
    return ground.lightnessF() < 0.5 ? PanelTone::Dark : PanelTone::Light;
}

PanelTone toneOfForeground(const QColor& foreground) {
    return foreground.lightnessF() < 0.5 ? PanelTone::Light : PanelTone::Dark;
}

namespace {
std::optional<QColor> trayForeground() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return std::nullopt;
    const auto atom = [c](const QByteArray& name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    };
    int screen = 0;
    if (const char* display = getenv("DISPLAY"); display && strchr(display, '.'))
        screen = atoi(strchr(display, '.') + 1);
    const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S" + QByteArray::number(screen));
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t tray = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
    free(owner);
    if (tray == XCB_WINDOW_NONE)
        return std::nullopt;
    xcb_get_property_reply_t* colours = xcb_get_property_reply(
        c, xcb_get_property(c, 0, tray, atom("_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, 0, 12), nullptr);
    std::optional<QColor> out;
    if (colours && colours->format == 32 && xcb_get_property_value_length(colours) >= 12) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(colours));
        out = QColor::fromRgba64(quint16(v[0]), quint16(v[1]), quint16(v[2]));
    }
    free(colours);
    return out;
}

// The mean colour of a ring two pixels wide around `r` on the screen: the panel behind the icon.
std::optional<QColor> groundAround(const QRect& r) {
    if (r.isEmpty())
        return std::nullopt;
    QScreen* screen = QGuiApplication::screenAt(r.center());
    if (!screen)
        return std::nullopt;
    const QRect ring = r.adjusted(-2, -2, 2, 2);
    const QPoint origin = ring.topLeft() - screen->geometry().topLeft();
    const QImage shot = screen->grabWindow(0, origin.x(), origin.y(), ring.width(), ring.height()).toImage();
    if (shot.isNull())
        return std::nullopt;
    double red = 0, green = 0, blue = 0;
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            if (x >= 2 && x < shot.width() - 2 && y >= 2 && y < shot.height() - 2)
                continue;
            const QColor c = shot.pixelColor(x, y);
            red += c.redF();
            green += c.greenF();
            blue += c.blueF();
            ++n;
        }
    if (n == 0)
        return std::nullopt;
    return QColor::fromRgbF(float(red / n), float(green / n), float(blue / n));
}
} // namespace

PanelTone panelTone(const QRect& iconGeometry) {
    if (const std::optional<QColor> fg = trayForeground())
        return toneOfForeground(*fg);
    if (const std::optional<QColor> ground = groundAround(iconGeometry))
        return toneOfGround(*ground);
    return PanelTone::Unknown;
}

} // namespace TrayIcon
