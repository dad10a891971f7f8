#pragma once

#include "core/item.h"

#include <QString>

// How far an item has travelled, as the history card and `ostrel list` show it. One rule for every
// view: a device's own acknowledgement of its own item does not count as a delivery.
enum class DeliveryBadge { Queued, Saved, Received };

DeliveryBadge deliveryBadge(const OstrelItem& item);
QString deliveryBadgeText(DeliveryBadge badge);
inline QString deliveryBadgeText(const OstrelItem& item) {
    return deliveryBadgeText(deliveryBadge(item));
}
