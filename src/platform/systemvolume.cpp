/*
 * Turns a slider level into a gain and starts or stops the routing path that the subclass
 * provides.
 */
#include "platform/systemvolume.h"

#include <QSettings>

SystemVolume::SystemVolume(QObject* parent) : QObject(parent) {}

SystemVolume::~SystemVolume() = default;

static double clampedLevel(double level) {
    // Written as a negation so that NaN also gives 100.
    if (!(level < 100.0))
        return 100.0;
    return level < 0.0 ? 0.0 : level;
}

float SystemVolume::gainForLevel(double level) {
    const double l = clampedLevel(level) / 100.0;
    // Squared: level 50 gives 0.25, level 10 gives 0.01.
    return static_cast<float>(l * l);
}

void SystemVolume::applyLevel(double level) {
    const double clamped = clampedLevel(level);
    // Stored first, so gainChanged() and start() find the new gain.
    m_gain.store(gainForLevel(clamped), std::memory_order_relaxed);
    if (clamped == 100.0) {
        stop();
        return;
    }
    gainChanged();
    start();
}

void SystemVolume::restoreStoredLevel() {
    const QSettings defaults(QStringLiteral("Ostrel"), QStringLiteral("Ostrel"));
    bool ok = false;
    const double level = defaults.value(QStringLiteral("systemVolume"), 100.0).toDouble(&ok);
    applyLevel(ok ? level : 100.0);
}

#include "moc_systemvolume.cpp" // in this object: a program takes only the classes it uses
