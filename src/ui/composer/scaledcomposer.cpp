/*
 * Shows a composer shrunk to the width at hand by drawing it through a graphics view, so its own
 * layout stays at full size. The scene keeps the composer's full coordinates, and resizeEvent()
 * fits the view to a square and scales the scene to it.
 */
#include "ui/composer/scaledcomposer.h"

#include "ui/composer/radialcomposer.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>

ScaledComposer::ScaledComposer(RadialComposer* composer, QWidget* parent)
    : QWidget(parent), m_composer(composer) {
    setAttribute(Qt::WA_TranslucentBackground);
    m_scene = new QGraphicsScene(this);
    m_scene->setSceneRect(0, 0, RadialComposer::FaceSize, RadialComposer::FaceSize);
    // Embedding needs a composer without a parent; from here on the proxy and the composer are
    // deleted together.
    m_proxy = m_scene->addWidget(composer);
    m_proxy->setPos(0, 0);

    m_view = new QGraphicsView(m_scene, this);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_view->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    m_view->setBackgroundBrush(Qt::NoBrush);
    m_view->setStyleSheet(QStringLiteral("QGraphicsView { background: transparent; }"));
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setFocusProxy(nullptr);
    setFocusProxy(m_view);
}

qreal ScaledComposer::scale() const {
    return qreal(faceRect().width()) / RadialComposer::FaceSize;
}

QRect ScaledComposer::faceRect() const {
    // Never larger than the full face, and at least 1 so the scale stays above zero. A width of
    // 300 gives a side of 300 and a scale of about 0.71; a width of 500 gives 420, starting at x =
    // 40.
    const int side = std::max(1, std::min(RadialComposer::FaceSize, width()));
    return QRect((width() - side) / 2, 0, side, side);
}

QSize ScaledComposer::sizeHint() const {
    return QSize(RadialComposer::FaceSize, RadialComposer::FaceSize);
}

// The same limits as in faceRect(), so the height matches the square.
int ScaledComposer::heightForWidth(int width) const {
    return std::max(1, std::min(RadialComposer::FaceSize, width));
}

void ScaledComposer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QRect face = faceRect();
    m_view->setGeometry(face);
    const qreal s = qreal(face.width()) / RadialComposer::FaceSize;
    m_view->setTransform(QTransform::fromScale(s, s));
}

#include "moc_scaledcomposer.cpp" // in this object: a program takes only the classes it uses
