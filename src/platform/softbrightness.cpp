#include "platform/softbrightness.h"

#include "platform/randrgamma.h"

#include <QSet>
#include <QSettings>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {
DisplayGamma* installed = nullptr;
constexpr qsizetype maxDisplays = 8;
} // namespace

namespace SoftBrightness {

float factor(double level) {
    const double l = std::isnan(level) ? 100.0 : std::clamp(level, 15.0, 100.0);
    return static_cast<float>(l / 100.0);
}

bool isBuiltIn(const DisplayOutput& output) {
    for (const auto prefix : {"eDP"_L1, "LVDS"_L1, "DSI"_L1})
        if (output.name.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    return output.connectorType.compare("Panel"_L1, Qt::CaseInsensitive) == 0;
}

QList<DisplayOutput> external(const QList<DisplayOutput>& outputs) {
    QList<DisplayOutput> online;
    for (const auto& o : outputs)
        if (o.online() && online.size() < maxDisplays)
            online.append(o);
    QList<DisplayOutput> out;
    for (const auto& o : online)
        if (!isBuiltIn(o))
            out.append(o);
    return out;
}

QList<uint32_t> externalDisplays() {
    QList<uint32_t> ids;
    for (const auto& o : external(gamma().outputs()))
        ids.append(o.id);
    return ids;
}

void apply(double level) {
    const float f = factor(level);
    const QList<DisplayOutput> all = gamma().outputs();
    // A CRTC that mirrors onto a built-in panel would dim the panel too: it is left alone.
    QSet<uint32_t> builtInCrtcs;
    for (const auto& o : all)
        if (o.online() && isBuiltIn(o))
            builtInCrtcs.insert(o.crtc);
    QSet<uint32_t> done;
    for (const auto& o : external(all)) {
        if (builtInCrtcs.contains(o.crtc) || done.contains(o.crtc))
            continue;
        done.insert(o.crtc);
        gamma().setFactor(o, f);
    }
}

void reapply() {
    const QSettings defaults(u"Ostrel"_s, u"Ostrel"_s);
    const QVariant stored = defaults.value(u"softBrightness"_s);
    bool ok = false;
    const double level = stored.toDouble(&ok);
    if (!stored.isValid() || !ok || std::isnan(level) || level >= 100)
        return;
    apply(level);
}

DisplayGamma& gamma() {
    if (installed)
        return *installed;
    static RandrGamma randr;
    return randr;
}

void setGamma(DisplayGamma* g) {
    installed = g;
}

} // namespace SoftBrightness
