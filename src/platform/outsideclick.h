#pragma once

#include <QObject>
#include <QPoint>
#include <memory>

// Mouse-button presses anywhere on the desktop, including other applications' windows, without
// grabbing the pointer. X11: XInput2 raw button events on the root window over a connection of our
// own; the pointer position is read when the press arrives. Elsewhere `start()` returns false.
class OutsideClickMonitor : public QObject {
    Q_OBJECT

public:
    explicit OutsideClickMonitor(QObject* parent = nullptr);
    ~OutsideClickMonitor() override;

    // Opens the connection and selects the events. False when the display offers no XInput2.
    bool start();

Q_SIGNALS:
    // A left or right button went down; `global` is the pointer in screen pixels (device pixels).
    void pressed(QPoint global);

private:
    void drain();
    struct X;
    std::unique_ptr<X> x;
};
