#pragma once

#include "platform/softbrightness.h"

#include <QHash>

// Outputs given by the test; remembers the factor last set on each CRTC.
class FakeDisplayGamma : public DisplayGamma {
public:
    QList<DisplayOutput> outputs() override { return list; }
    void setFactor(const DisplayOutput& output, float factor) override {
        factors.insert(output.crtc, factor);
    }

    QList<DisplayOutput> list;
    QHash<uint32_t, float> factors; // CRTC → factor
};
