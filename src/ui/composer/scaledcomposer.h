#pragma once

#include <QWidget>

class QGraphicsProxyWidget;
class QGraphicsScene;
class QGraphicsView;
class RadialComposer;

// A composer drawn at a smaller scale where there is less than its 420 points: the face keeps its
// 420 × 420 layout and is scaled by side ÷ 420 (side = the smaller of 420 and the width), from its
// top-left corner, in a side × side frame centred in the width. Clicks and keys reach it scaled.
class ScaledComposer : public QWidget {
    Q_OBJECT

public:
    // Takes ownership of `composer`, which must have no parent.
    explicit ScaledComposer(RadialComposer* composer, QWidget* parent = nullptr);

    RadialComposer* composer() const { return m_composer; }
    qreal scale() const;
    // Where the face is drawn, in this widget's coordinates.
    QRect faceRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(1, 1); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    RadialComposer* m_composer = nullptr;
    QGraphicsScene* m_scene = nullptr;
    QGraphicsView* m_view = nullptr;
    QGraphicsProxyWidget* m_proxy = nullptr;
};
