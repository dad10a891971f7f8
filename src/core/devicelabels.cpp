/*
 * Answers whether an item or an acknowledgement belongs to this device, matching its current label
 * and its former ones. The labels come from the settings, the stored registration or the host
 * name, and the checks then work on that snapshot alone.
 */
#include "core/devicelabels.h"

#include "core/historystore.h"
#include "core/item.h"

#include <QSysInfo>

bool DeviceLabels::isOwn(const OstrelItem& item) const {
    if (item.device == current)
        return true;
    // A former label counts for items created up to and including its `until`; a later item under
    // that name is not taken as ours.
    for (const OstrelRegistration::Former& f : former)
        if (item.device == f.name && item.created <= f.until)
            return true;
    return false;
}

bool DeviceLabels::among(const QStringList& labels) const {
    if (labels.contains(current))
        return true;
    for (const OstrelRegistration::Former& f : former)
        if (labels.contains(f.name))
            return true;
    return false;
}

QString DeviceLabels::hostLabel() {
    QString name = QSysInfo::machineHostName().trimmed();
    // A fully qualified name says more than the line needs: the first part names the computer.
    if (const qsizetype dot = name.indexOf(u'.'); dot > 0)
        name.truncate(dot);
    // "localhost.localdomain" was cut to "localhost" above, so it ends as "Linux" too.
    if (name.isEmpty() || name == u"localhost")
        name = QStringLiteral("Linux");
    return name.left(100);
}

DeviceLabels DeviceLabels::of(const OstrelSettings& settings,
                              const std::optional<OstrelRegistration>& registration) {
    DeviceLabels labels;
    if (registration)
        labels.former = registration->former;
    if (setExplicitly(settings))
        labels.current = settings.deviceLabel.trimmed();
    else if (registration && !registration->name.trimmed().isEmpty())
        labels.current = registration->name;
    else
        labels.current = hostLabel();
    return labels;
}

DeviceLabels DeviceLabels::of(const OstrelSettings& settings) {
    return of(settings, HistoryStore(settings.storageFolder()).readRegistration());
}
