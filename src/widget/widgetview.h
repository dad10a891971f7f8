#pragma once

#include "ui/widgetface/ostrelsnapshot.h"

#include <QImage>
#include <QPoint>
#include <QUrl>
#include <QWidget>

// What the tile shows for one timeline entry: the face over the console backdrop in full colour, or
// alone on a clear ground when tinted. A click anywhere opens the widget's URL; a drag moves the tile.
class OstrelWidgetView : public QWidget {
    Q_OBJECT

public:
    explicit OstrelWidgetView(QWidget* parent = nullptr);

    void setEntry(const OstrelSnapshot& entry);
    const OstrelSnapshot& entry() const { return m_entry; }
    void setTinted(bool tinted);
    bool tinted() const { return m_tinted; }

    // The whole tile for `entry` into `tile` (a square of OstrelWidgetFace::TileSize points).
    static void paint(QPainter& painter, const QRectF& tile, const OstrelSnapshot& entry, bool tinted);
    // The same as an image, transparent where the tinted tile is clear.
    static QImage render(const OstrelSnapshot& entry, bool tinted, qreal devicePixelRatio = 1);

Q_SIGNALS:
    void activated(const QUrl& url);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    OstrelSnapshot m_entry;
    bool m_tinted = false;
    QPoint m_pressGlobal;
    QPoint m_pressWindowPos;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_systemMove = false;
};
