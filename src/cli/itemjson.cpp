/*
 * Turns an item into one JSON object for scripts, with kind() and isoTime() supplying the derived
 * values and deliveryBadge() the delivery state. The key names and the words for kind and delivery
 * are output that scripts match on.
 */
#include "cli/itemjson.h"

#include "core/badge.h"
#include "core/json.h"

namespace CliItemJson {

QString kind(const OstrelItem& item) {
    // The picture is tested first: an item with both a picture and formatted text is an "image".
    if (item.image)
        return QStringLiteral("image");
    return item.richText ? QStringLiteral("rich") : QStringLiteral("text");
}

// Converted to UTC before formatting, which gives the closing "Z" instead of local time.
QString isoTime(double created) {
    return OstrelDate::toDateTime(created).toUTC().toString(Qt::ISODateWithMs);
}

QByteArray line(const OstrelItem& item, const DeviceLabels& here) {
    JsonWriter w;
    w.beginObject();
    w.key("id");
    w.uuid(item.id);
    w.key("kind");
    w.string(kind(item));
    w.key("text");
    w.string(item.text);
    w.key("device");
    w.string(item.device);
    w.key("created");
    w.string(isoTime(item.created));
    w.key("uploaded");
    w.boolean(item.uploaded);
    w.key("receivedBy");
    w.beginArray();
    for (const QString& name : item.receivedBy)
        w.string(name);
    w.endArray();
    w.key("delivery");
    switch (deliveryBadge(item, here)) {
    case DeliveryBadge::Queued:
        w.string(QStringLiteral("queued"));
        break;
    case DeliveryBadge::Saved:
        w.string(QStringLiteral("saved"));
        break;
    case DeliveryBadge::Received:
        w.string(QStringLiteral("received"));
        break;
    }
    w.endObject();
    return w.take();
}

} // namespace CliItemJson
