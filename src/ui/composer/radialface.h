#pragma once

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class OrbitButton;

// The generic round layout, 420 points across: a frosted disc with a faint inner ring, one centre
// content, four orbit buttons (Paste on top, Image left, Inbox right, Send at the bottom) and
// front-layer utilities placed by their offset from the centre.
//
// Presses on the disc where no control is are left unhandled, so the window holding the face can
// drag itself by them.
class OstrelRadialFace : public QWidget {
    Q_OBJECT

public:
    static constexpr int Size = 420;
    static constexpr int InnerRingInset = 48;

    struct Actions {
        std::function<void()> paste;
        std::function<void()> attach;
        std::function<void()> inboxAction;
        std::function<void()> send;
    };

    explicit OstrelRadialFace(Actions actions, QWidget* parent = nullptr);

    // The centre content, kept centred as its size hint changes.
    void setEditor(QWidget* editor);
    // A front-layer element whose point `anchor` (in its own coordinates; its centre when null)
    // sits at `offset` from the face's centre.
    void addUtility(QWidget* utility, QPointF offset, std::optional<QPointF> anchor = std::nullopt);

    OrbitButton* orbit(const QString& label) const;
    QList<OrbitButton*> orbits() const { return m_orbits; }
    // The offsets of the orbit buttons' centres from the face's centre.
    static QPointF orbitOffset(const QString& label);

    QPointF centre() const { return QPointF(width() / 2.0, height() / 2.0); }
    bool discContains(QPointF local) const;

    QSize sizeHint() const override { return QSize(Size, Size); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Placed {
        QPointer<QWidget> widget;
        QPointF offset;
        std::optional<QPointF> anchor;
    };
    OrbitButton* makeOrbit(const QString& label, const QString& symbol, QPointF offset, bool primary,
                           std::function<void()> action);
    void relayout();
    void place(const Placed& placed);

    QPointer<QWidget> m_editor;
    QList<OrbitButton*> m_orbits;
    QList<Placed> m_placed;
};
