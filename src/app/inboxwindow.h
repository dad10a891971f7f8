#pragma once

#include "platform/platform.h"

#include <QMainWindow>

class Inbox;
class InboxView;
class OstrelActivities;

// The inbox window: made once, reused; closing only hides it. Dark, titled "Ostrel", at least
// 420 x 600, its frame remembered between runs.
class InboxWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int Width = 1120;
    static constexpr int MinWidth = 420;
    static constexpr int MinHeight = 600;
    // The settings key of the remembered frame.
    static QString frameKey();

    InboxWindow(Inbox& inbox, const Platform& platform, OstrelActivities& activities, int contentHeight,
                QWidget* parent = nullptr);

    // Centres the window on its screen, then applies a remembered frame when there is one.
    void placeFirstTime();
    InboxView* view() const;
    // Whether the user can be taken to have seen it: shown, not minimised, and the active window,
    // itself or one of its sheets (the history, the devices, a question), which are windows of their own.
    bool seenNow() const;

Q_SIGNALS:
    // The window or one of its sheets became the active one: what arrived is seen.
    void seen();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rememberFrame();
    bool m_placed = false;
};
