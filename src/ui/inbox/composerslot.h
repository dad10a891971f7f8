#pragma once

#include <QWidget>

class QGraphicsScene;
class QGraphicsView;
class QGraphicsProxyWidget;

// Holds the embedded composer. The composer is always laid out at its design size (420 x 420);
// when the slot is narrower it is scaled down to the slot's width from its top-left corner, and
// the square it fills is centred in the slot's width.
class ComposerSlot : public QWidget {
    Q_OBJECT
public:
    static constexpr int DesignSide = 420;

    explicit ComposerSlot(QWidget* parent = nullptr);
    void setComposer(QWidget* composer);
    QWidget* composer() const { return m_composer; }
    // The square the composer occupies, in slot coordinates, and its scale.
    QRect composerFrame() const;
    qreal scale() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QWidget* m_composer = nullptr;
    QGraphicsScene* m_scene = nullptr;
    QGraphicsView* m_view = nullptr;
    QGraphicsProxyWidget* m_proxy = nullptr;
};
