#pragma once

#include "core/itembytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class JsonWriter;
class OpenFile;

// Seconds since 2001-01-01 00:00:00 UTC, the line's date format.
namespace OstrelDate {
inline constexpr qint64 referenceEpochMSecs = 978307200000LL; // 2001-01-01 in Unix milliseconds
double now();
double fromDateTime(const QDateTime& t);
QDateTime toDateTime(double seconds);
} // namespace OstrelDate

// One message of the line. Its JSON form is a file and wire format shared with every device.
struct OstrelItem {
    QUuid id;
    QString text;
    ItemBytes richText; // flat RTFD
    ItemBytes image;    // PNG from this computer; whatever the sender stored otherwise
    double created = 0; // seconds since 2001-01-01 UTC
    QString device;
    bool uploaded = false;
    QStringList receivedBy;

    bool operator==(const OstrelItem&) const = default;

    void writeJson(JsonWriter& w) const;
    QByteArray toJson() const;
    // toJson().size(), without making it: a pass over the text and bytes, no copy; bytes still in
    // the history file are not read.
    qint64 jsonSize() const;
    // Throws OstrelError (decoding) for a missing or null required key, a wrong type, a bad UUID
    // or bad Base64. Unknown keys are ignored.
    static OstrelItem fromJson(QByteArrayView json);
};

// Every member moves by plain memory copy (Qt's containers and ItemBytes hold pointers), so
// QList can grow a history by realloc instead of moving each item.
Q_DECLARE_TYPEINFO(OstrelItem, Q_RELOCATABLE_TYPE);

namespace OstrelItems {
QByteArray toJson(const QList<OstrelItem>& items);
// The same bytes, handed to `put` in pieces of a few megabytes, for writers that stream. With
// `placed`, it hears where in them it wrote each member whose bytes are in a file (offset of the
// string's opening quote), so that they can be read from what was written instead.
struct Placed {
    const ItemBytes* bytes;
    qint64 offset;
};
void writeJson(const QList<OstrelItem>& items, const std::function<void(QByteArrayView)>& put,
               std::vector<Placed>* placed = nullptr);
// The whole array fails if any one item fails.
QList<OstrelItem> fromJson(const QByteArray& json);
// The same over a buffer with at least 64 readable bytes past `size` (MappedFile).
// `done(offset)` hears, after each item, that the bytes before `offset` are never read again.
// Given the file the buffer holds, pictures and formatted texts of at least `threshold` bytes of
// Base64 are checked and left in it (ItemBytes::inFile) instead of decoded.
inline constexpr qsizetype inFileFrom = 64 * 1024;
QList<OstrelItem> fromPaddedJson(const char* data, size_t size, size_t capacity,
                                 const std::function<void(size_t)>& done = {},
                                 const std::shared_ptr<const OpenFile>& file = {},
                                 qsizetype threshold = inFileFrom);
} // namespace OstrelItems
