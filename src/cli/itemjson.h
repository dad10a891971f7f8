#pragma once

#include "core/devicelabels.h"
#include "core/item.h"

#include <QByteArray>

// One item as scripts read it from `ostrel list --json` (and every other command that prints items as
// JSON): one compact object on one line, its keys always in this order:
//   id          the item's id, upper case
//   kind        "image" when it carries a picture, else "rich" when it carries formatted text, else "text"
//   text        its plain text (a picture's caption)
//   device      the label of the device that sent it
//   created     when it was made, ISO-8601 in UTC with milliseconds ("2026-12-16T14:33:41.120Z")
//   uploaded    whether it reached the service
//   receivedBy  the labels of the devices that received it
//   delivery    "queued", "saved" or "received", as the history shows it
// The content itself (formatting, picture) is `ostrel show ID --format …`; the stored form is
// `ostrel export`.
namespace CliItemJson {
// Without the line break; `here` is the device whose history it is (for `delivery`).
QByteArray line(const OstrelItem& item, const DeviceLabels& here);
QString kind(const OstrelItem& item);
QString isoTime(double created);
} // namespace CliItemJson
