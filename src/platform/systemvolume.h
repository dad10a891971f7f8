#pragma once

#include "platform/monitorlevel.h"

#include <QObject>
#include <atomic>

// A software output volume below what the output device gives: while the level is below 100, what
// other applications play is routed through a path that multiplies it by `gain()`; at 100 the path is
// gone and the system plays as usual. The application makes one and hands it to the volume sliders.
class SystemVolume : public QObject {
    Q_OBJECT

public:
    ~SystemVolume() override;

    // Takes a level on the 0–100 scale: clamps it (anything not below 100 counts as 100), sets the
    // gain to (level/100)², then stops the path at 100 and otherwise starts it — which, when it is
    // already running, only hands the new gain to it.
    void applyLevel(double level);
    float gain() const { return m_gain.load(std::memory_order_relaxed); }
    // The volume level the sliders show and set (setting it applies it), under "systemVolume".
    MonitorLevel& level() { return m_level; }

    // Applies the level stored under "systemVolume" in QSettings("Ostrel", "Ostrel"), the volume
    // slider's key (100 when absent or not a number): the application calls this once at launch.
    void restoreStoredLevel();

    // Builds and starts the path when it is not running.
    virtual void start() = 0;
    // Tears the path down and puts the output back as it was; safe at any time. The application calls
    // it at quit and on SIGTERM, so that sound is never left lowered.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // The gain of a level, as applyLevel() computes it.
    static float gainForLevel(double level);

Q_SIGNALS:
    void runningChanged(bool running);

protected:
    explicit SystemVolume(QObject* parent = nullptr);
    // The gain changed while the path may be running; the path picks it up.
    virtual void gainChanged() {}

private:
    std::atomic<float> m_gain{1.0f};
    MonitorLevel m_level{QStringLiteral("systemVolume"), [this](double level) { applyLevel(level); }};
};
