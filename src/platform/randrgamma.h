#pragma once

#include "platform/softbrightness.h"

#include <QMap>
#include <optional>

class Guardian;
struct xcb_connection_t;

// Gamma ramps through XRandR on the display named by $DISPLAY, over a connection of its own. The
// server keeps a ramp after its client is gone, so the ramps a CRTC had before our first change are
// kept here (and told to the guardian, when there is one) and put back by restore().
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
    // Red, green and blue of a CRTC, one after the other.
    std::optional<QList<uint16_t>> ramps(uint32_t crtc);
    bool setRamps(uint32_t crtc, const QList<uint16_t>& ramps);

    // Every CRTC changed since the last restore gets its ramps of before back.
    void restore();
    // Told the ramps of before of each CRTC this changes; outlives this object's use of it.
    void setGuardian(Guardian* guardian) { m_guardian = guardian; }

private:
    bool connect();
    QMap<uint32_t, QList<uint16_t>> m_before;
    Guardian* m_guardian = nullptr;
    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
};
