#pragma once

#include "core/inbox.h"

#include <QAbstractButton>

// The shared sync switch of the face's top-right corner: a 30-point round button (an antenna while
// the line syncs, a red glowing power symbol while it is paused on all devices) with the state
// label "Server On" / "Server Off" under it ("Offline" or "Pair Again" while the line is on here but
// does not work; the tooltip then gives the inbox's status). Only the circle takes clicks; the label is
// drawn, not a control, so it is neither clickable nor announced on its own.
class SyncSwitch : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int Circle = 30;
    static constexpr qreal Glow = 9;
    // Where the switch's centre is inside the widget, and how far below it the label's centre sits.
    static constexpr QPointF SwitchCentre{30, 24};
    static constexpr qreal LabelDrop = 22;

    explicit SyncSwitch(QWidget* parent = nullptr);

    // The inbox's published state, as the switch shows it.
    void setState(bool syncEnabled, bool pending);
    // Whether the line works, with the inbox's status line that says why not.
    void setLine(Inbox::LineState state, const QString& status);
    Inbox::LineState lineState() const { return m_line; }
    bool syncEnabled() const { return m_enabled; }
    QString stateLabel() const;
    QString symbol() const;
    QRectF circleRect() const;

    QSize sizeHint() const override { return QSize(60, 54); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    bool m_enabled = true;
    bool m_pending = false;
    Inbox::LineState m_line = Inbox::LineState::working;
    QString m_lineStatus;
    void describe();
    bool troubled() const {
        return m_enabled && (m_line == Inbox::LineState::offline || m_line == Inbox::LineState::pairAgain);
    }
};
