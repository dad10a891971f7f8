/*
 * Settles how far an item has travelled by testing its acknowledgements, then its origin, then its
 * upload flag, and words the result for display.
 */
#include "core/badge.h"

DeliveryBadge deliveryBadge(const OstrelItem& item, const DeviceLabels& here) {
    for (const QString& name : item.receivedBy)
        if (name != item.device)
            return DeliveryBadge::Received;
    if (!here.isOwn(item))
        return DeliveryBadge::Received; // it came here from its sender
    // What is left is this device's own item, acknowledged by no other.
    return item.uploaded ? DeliveryBadge::Saved : DeliveryBadge::Queued;
}

QString deliveryBadgeText(DeliveryBadge badge) {
    switch (badge) {
    case DeliveryBadge::Received:
        return QStringLiteral("RECEIVED BY DEVICE");
    case DeliveryBadge::Saved:
        return QStringLiteral("SAVED TO SERVER");
    case DeliveryBadge::Queued:
        break;
    }
    return QStringLiteral("QUEUED ON THIS DEVICE");
}
