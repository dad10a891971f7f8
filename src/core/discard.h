#pragma once

#include "core/devicelabels.h"
#include "core/item.h"

#include <QList>
#include <QString>

// What joining another line, clearing the shared history or resetting takes from this device, said
// the same way by the command line's question and the devices sheet's confirmation.
namespace OstrelDiscard {

struct Count {
    qsizetype items = 0;  // in the history here
    qsizetype unsent = 0; // of them, this device's own not yet on the line
};

Count count(const QList<OstrelItem>& history, const DeviceLabels& here);

// One sentence for "join", "clear" or "reset". A join keeps this device's unsent items and sends
// them to the line it joins; clearing and resetting lose them.
QString sentence(const QString& action, Count count);

} // namespace OstrelDiscard
