#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>

class FloatingPanel;
class QPropertyAnimation;

// The panel's idle watch: while it is shown, a 0.2 s tick looks at the pointer; after 10 s without
// activity the panel fades out over 2.5 s and is hidden (nothing is sent). Activity — a key in any
// of our windows, the pointer over the round face, a modal dialog or a sheet — brings it back to
// full opacity within 0.15 s.
class PanelIdleWatch : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Pointer = std::function<QPoint()>;
    using ModalCheck = std::function<bool()>;

    static constexpr std::chrono::milliseconds Tick{200};
    static constexpr std::chrono::milliseconds IdleLimit{10000};
    static constexpr std::chrono::milliseconds FadeOut{2500};
    static constexpr std::chrono::milliseconds FadeIn{150};

    // The clock, pointer and modal check default to the real ones; tests drive their own.
    explicit PanelIdleWatch(FloatingPanel* panel, Clock clock = {}, Pointer pointer = {},
                            ModalCheck modal = {}, QObject* parent = nullptr);

    // Resets the idle state at full opacity and (re)starts the tick.
    void start();
    // Records activity; cancels a fade in progress.
    void wake();
    // One tick (the timer calls it; tests call it directly).
    void tick();

    bool fading() const { return m_fading; }
    bool ticking() const { return m_timer.isActive(); }

Q_SIGNALS:
    // The fade ran to its end and the panel was hidden.
    void fadedOut();

private:
    void fadeEnded();

    QPointer<FloatingPanel> m_panel;
    Clock m_clock;
    Pointer m_pointer;
    ModalCheck m_modal;
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_idleSince;
    bool m_fading = false;
    QPropertyAnimation* m_fade;
};
