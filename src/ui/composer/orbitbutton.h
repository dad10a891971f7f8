#pragma once

#include <QAbstractButton>
#include <QString>

// One round button of the face: a 51-point circle with a symbol, and a small label under it.
// Only the circle and the label take clicks; the rest of the widget's box lets them through to
// the disc (which drags the panel).
class OrbitButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int Circle = 51;
    static constexpr int Spacing = 6;
    static constexpr qreal SymbolSize = 21;
    static constexpr qreal LabelSize = 10;

    OrbitButton(const QString& label, const QString& symbol, bool primary, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    bool isPrimary() const { return m_primary; }
    // In the button's own coordinates.
    QRectF circleRect() const;
    QRectF labelRect() const;
    // Whether a press at `pos` belongs to the button: on the circle or on the label's text.
    bool hits(QPointF pos) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    static QFont labelFont();
    QString m_symbol;
    bool m_primary = false;
};
