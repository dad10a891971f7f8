#pragma once

#include "platform/softbrightness.h"

#include <optional>

struct xcb_connection_t;

// Gamma ramps through XRandR on the display named by $DISPLAY, over a connection of its own.
class RandrGamma : public DisplayGamma {
public:
    RandrGamma() = default;
    ~RandrGamma() override;
    RandrGamma(const RandrGamma&) = delete;
    RandrGamma& operator=(const RandrGamma&) = delete;

    QList<DisplayOutput> outputs() override;
    void setFactor(const DisplayOutput& output, float factor) override;

    // The red ramp of an output's CRTC as the server reports it (the three are set alike).
    std::optional<QList<uint16_t>> redRamp(const DisplayOutput& output);

private:
    bool connect();
    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
};
