#pragma once

#include "platform/monitorlevel.h"

#include <QList>
#include <QString>
#include <cstdint>

// One output of the display server, as the gamma code needs it.
struct DisplayOutput {
    uint32_t id = 0;
    QString name;          // "HDMI-1", "eDP-1"…
    QString connectorType; // the output's "ConnectorType" property when it has one ("Panel" for built-in)
    bool connected = false;
    uint32_t crtc = 0; // 0: not driven

    bool online() const { return connected && crtc != 0; }
};

// The display server's gamma tables. One implementation talks to X11 through RandR; tests use a fake.
class DisplayGamma {
public:
    virtual ~DisplayGamma() = default;
    // Every output in the server's order; empty when the server cannot be asked.
    virtual QList<DisplayOutput> outputs() = 0;
    // Sets the output's CRTC ramp, red, green and blue alike, to a line from 0 to `factor` of full
    // output. Failures are not examined (logged only).
    virtual void setFactor(const DisplayOutput& output, float factor) = 0;
};

// Dims external displays in software by scaling their gamma ramps; built-in panels are never touched.
// The level lives in the settings key "softBrightness"; level() is the one copy every slider shows.
class SoftBrightness {
public:
    // Works on `gamma` (the application's RandR one; tests give a fake), which outlives it.
    explicit SoftBrightness(DisplayGamma& gamma)
        : m_gamma(gamma), m_level(QStringLiteral("softBrightness"), [this](double level) { apply(level); }) {}

    // The brightness level the sliders show and set (setting it applies it).
    MonitorLevel& level() { return m_level; }

    // max(min(level, 100), 15) / 100: the darkest setting keeps 15 % of full output.
    static float factor(double level);
    // Built in: named eDP, LVDS or DSI, or of connector type "Panel".
    static bool isBuiltIn(const DisplayOutput& output);
    // Of the first eight online outputs, those that are not built in, in order.
    static QList<DisplayOutput> external(const QList<DisplayOutput>& outputs);

    // The ids of the external displays of the display server.
    QList<uint32_t> externalDisplays() const;
    // The brightness slider's action: every external display to the factor of `level` (100 restores).
    void apply(double level);
    // Applies the stored "softBrightness" again (launch, display changes, wake); does nothing when it
    // is absent, not a number, or 100 or more.
    void reapply();

private:
    DisplayGamma& m_gamma;
    MonitorLevel m_level;
};
