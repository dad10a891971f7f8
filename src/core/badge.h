#pragma once

#include "core/devicelabels.h"
#include "core/item.h"

#include <QString>

// How far an item has travelled, as the history card and `ostrel list` show it. One rule for every
// view: an item has been received once a device other than its sender holds it. A device's own
// acknowledgement of its own item does not count; an item from another device that is here has
// reached this device, whether or not the line lists this device's acknowledgement yet.
enum class DeliveryBadge { Queued, Saved, Received };

// `here` is the device the history belongs to.
DeliveryBadge deliveryBadge(const OstrelItem& item, const DeviceLabels& here);
QString deliveryBadgeText(DeliveryBadge badge);
inline QString deliveryBadgeText(const OstrelItem& item, const DeviceLabels& here) {
    return deliveryBadgeText(deliveryBadge(item, here));
}
