/*
 * Turns a brightness level into a gamma factor and sets it on the CRTCs that drive external
 * displays. apply() asks for the outputs afresh on each call, so display changes need no tracking
 * here; reapply() feeds it the level kept in the settings.
 */
#include "platform/softbrightness.h"

#include <QSet>
#include <QSettings>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {
constexpr qsizetype maxDisplays = 8;
} // namespace

float SoftBrightness::factor(double level) {
    // std::clamp would let NaN through, so NaN becomes 100 first. A level of 5 is raised to 15 and
    // gives 0.15.
    const double l = std::isnan(level) ? 100.0 : std::clamp(level, 15.0, 100.0);
    return static_cast<float>(l / 100.0);
}

bool SoftBrightness::isBuiltIn(const DisplayOutput& output) {
    for (const auto prefix : {"eDP"_L1, "LVDS"_L1, "DSI"_L1})
        if (output.name.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    return output.connectorType.compare("Panel"_L1, Qt::CaseInsensitive) == 0;
}

QList<DisplayOutput> SoftBrightness::external(const QList<DisplayOutput>& outputs) {
    QList<DisplayOutput> online;
    // The cap counts built-in panels too: with a panel listed first and eight monitors after it,
    // the eighth monitor is left out.
    for (const auto& o : outputs)
        if (o.online() && online.size() < maxDisplays)
            online.append(o);
    QList<DisplayOutput> out;
    for (const auto& o : online)
        if (!isBuiltIn(o))
            out.append(o);
    return out;
}

QList<uint32_t> SoftBrightness::externalDisplays() const {
    QList<uint32_t> ids;
    for (const auto& o : external(m_gamma.outputs()))
        ids.append(o.id);
    return ids;
}

void SoftBrightness::apply(double level) {
    const float f = factor(level);
    const QList<DisplayOutput> all = m_gamma.outputs();
    // A CRTC that mirrors onto a built-in panel would dim the panel too: it is left alone.
    QSet<uint32_t> builtInCrtcs;
    // Goes through all outputs, not just the first eight, so a panel late in the list still
    // protects its CRTC.
    for (const auto& o : all)
        if (o.online() && isBuiltIn(o))
            builtInCrtcs.insert(o.crtc);
    QSet<uint32_t> done;
    for (const auto& o : external(all)) {
        // Mirrored monitors share one CRTC and so one ramp, which is set once.
        if (builtInCrtcs.contains(o.crtc) || done.contains(o.crtc))
            continue;
        done.insert(o.crtc);
        m_gamma.setFactor(o, f);
    }
}

void SoftBrightness::reapply() {
    const QSettings defaults(u"Ostrel"_s, u"Ostrel"_s);
    const QVariant stored = defaults.value(u"softBrightness"_s);
    bool ok = false;
    const double level = stored.toDouble(&ok);
    if (!stored.isValid() || !ok || std::isnan(level) || level >= 100)
        return;
    apply(level);
}
