#pragma once

#include "core/records.h"
#include "core/settings.h"

#include <QString>
#include <QStringList>
#include <optional>

struct OstrelItem;

// This device's label on the line and the labels it had before a rename. Items carry the label of
// the device that made them; the checks for "made here" and "acknowledged here" go through this.
struct DeviceLabels {
    QString current;
    QList<OstrelRegistration::Former> former;

    // Made on this device: under its label, or under a former one before it was left.
    bool isOwn(const OstrelItem& item) const;
    // Whether `labels` (an item's receivedBy) names this device under any of its labels.
    bool among(const QStringList& labels) const;

    // The labels of the device these settings and its registration (none before it registered)
    // describe: an explicit deviceLabel setting wins; else the label it registered with; else this
    // computer's name.
    static DeviceLabels of(const OstrelSettings& settings,
                           const std::optional<OstrelRegistration>& registration);
    // The same from the storage folder's registration file (throws OstrelError when it is unreadable).
    static DeviceLabels of(const OstrelSettings& settings);
    // This computer's host name as a label: trimmed, at most 100 characters, "Linux" when empty.
    static QString hostLabel();
    // Whether the label is fixed by the deviceLabel setting (then renames are refused).
    static bool setExplicitly(const OstrelSettings& settings) {
        return !settings.deviceLabel.trimmed().isEmpty();
    }
};
