/*
 * Embeds the composer in a graphics view so that it can shrink without being laid out again.
 * setComposer builds the view, scene and proxy, and place fits the view to the slot, both then and
 * on each resize. The frame and the scale derive from the same width, so the scaled scene exactly
 * fills the view.
 */
#include "ui/inbox/composerslot.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>

ComposerSlot::ComposerSlot(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("composerSlot"));
    setFixedHeight(DesignSide);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The scene takes ownership of the composer through its proxy, so the caller must pass a widget
// without a parent and must not delete it afterwards.
void ComposerSlot::setComposer(QWidget* composer) {
    delete m_view; // the scene goes with it, and with the scene the previous composer
    m_composer = composer;
    m_view = new QGraphicsView(this);
    m_scene = new QGraphicsScene(m_view);
    m_view->setScene(m_scene);
    m_view->setObjectName(QStringLiteral("composerView"));
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_view->setStyleSheet(QStringLiteral("background: transparent"));
    m_view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Tab enters the view, which hands keys to the composer inside the scene.
    m_view->setFocusPolicy(Qt::StrongFocus);
    m_view->setAccessibleName(QStringLiteral("Quick Send"));
    composer->setAttribute(Qt::WA_TranslucentBackground);
    composer->resize(DesignSide, DesignSide);
    m_proxy = m_scene->addWidget(composer);
    m_proxy->setPos(0, 0);
    m_scene->setSceneRect(0, 0, DesignSide, DesignSide);
    place();
}

qreal ComposerSlot::scale() const {
    return qreal(std::min(DesignSide, width())) / DesignSide;
}

// A slot 500 wide gives a side of 420 at x 40; one 315 wide gives a side of 315 at x 0 and a scale
// of 0.75.
QRect ComposerSlot::composerFrame() const {
    const int side = std::min(DesignSide, width());
    return QRect((width() - side) / 2, 0, side, side);
}

void ComposerSlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void ComposerSlot::place() {
    // A resize can arrive before a composer has been set.
    if (!m_view)
        return;
    const QRect frame = composerFrame();
    m_view->setGeometry(frame);
    // scale() multiplies the current transform, so without the reset two passes at 0.75 would
    // shrink the composer to 0.5625.
    m_view->resetTransform();
    m_view->scale(scale(), scale());
    m_view->setSceneRect(0, 0, DesignSide, DesignSide);
}
