#pragma once

#include "platform/systemvolume.h"

#include <QList>

// A volume path that only records what was asked of it, for tests of its callers.
class FakeSystemVolume : public SystemVolume {
public:
    void start() override {
        ++starts;
        if (!running)
            ++builds;
        running = true;
    }
    void stop() override {
        ++stops;
        running = false;
    }
    bool isRunning() const override { return running; }

    bool running = false;
    int starts = 0;
    int builds = 0; // starts that found the path idle
    int stops = 0;
    QList<float> gains; // the gain each time it changed

protected:
    void gainChanged() override { gains.append(gain()); }
};
