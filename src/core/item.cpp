/*
 * Writes items as JSON and reads them back, singly or as an array, and converts dates to seconds
 * from a fixed reference moment. Writing goes through OstrelItem::writeJson, whether the result is
 * one byte array or pieces handed to a callback. Reading uses simdjson's On Demand parser, which
 * walks the buffer forward: readItem takes members as they come, and decoding turns the parser's
 * exceptions into OstrelError. Given an open file, the array reader can leave large Base64 strings
 * in it, keeping only position and sizes; the piecewise writer reports where such strings land in
 * its output.
 */
#include "core/item.h"

#include "core/error.h"
#include "core/json.h"

#include <QTimeZone>
#include <simdjson.h>
#include <string>
#include <vector>

namespace OstrelDate {
double now() {
    return fromDateTime(QDateTime::currentDateTimeUtc());
}

// Moments before the reference give negative seconds; the division by 1000.0 keeps the
// milliseconds as a fraction.
double fromDateTime(const QDateTime& t) {
    return double(t.toMSecsSinceEpoch() - referenceEpochMSecs) / 1000.0;
}

// Rounds to the nearest millisecond, so 12.3456 s becomes 12346 ms. Plain truncation would lose a
// millisecond whenever the product lands just under a whole number.
QDateTime toDateTime(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(referenceEpochMSecs + qint64(std::llround(seconds * 1000.0)),
                                          QTimeZone::utc());
}
} // namespace OstrelDate

// The six members outside the two ifs are written even when empty, because readItem rejects an
// item that lacks one of them. Absent richText and image leave out their key altogether.
void OstrelItem::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.key("id");
    w.uuid(id);
    w.key("text");
    w.string(text);
    if (richText) {
        w.key("richText");
        richText.writeJson(w);
    }
    if (image) {
        w.key("image");
        image.writeJson(w);
    }
    w.key("created");
    w.number(created);
    w.key("device");
    w.string(device);
    w.key("uploaded");
    w.boolean(uploaded);
    w.key("receivedBy");
    w.beginArray();
    for (const QString& label : receivedBy)
        w.string(label);
    w.endArray();
    w.endObject();
}

// Gives the length toJson() would have without encoding the big members, so bytes left in a file
// need not be loaded for it.
qint64 OstrelItem::jsonSize() const {
    // The item without its big members, written; then their encoded sizes in place of the empty
    // ones it holds.
    OstrelItem shell = *this;
    shell.text.clear();
    if (shell.richText)
        shell.richText = QByteArray();
    if (shell.image)
        shell.image = QByteArray();
    // The emptied text still takes two bytes for its quotes. Those come off because encodedSize
    // counts the quotes itself; the same holds for the two members below.
    qint64 size = shell.toJson().size() - 2 + OstrelJson::encodedSize(text);
    if (richText)
        size += richText.jsonSize() - 2;
    if (image)
        size += image.jsonSize() - 2;
    return size;
}

QByteArray OstrelItem::toJson() const {
    // Base64 turns 3 bytes into 4 characters, so 14/10 leaves some slack: 300 bytes need 400
    // characters and get 420. The 160 is for keys, punctuation and the short members.
    JsonWriter w(text.size() * 2 + richText.size() * 14 / 10 + image.size() * 14 / 10 + 160);
    writeJson(w);
    return w.take();
}

namespace {
namespace od = simdjson::ondemand;

// The problem text comes first and the key last, as in: Expected a string for “text”. Since it
// never returns, callers need no return after it.
[[noreturn]] void fail(const char* key, const char* problem) {
    throw OstrelError::decoding(
        QStringLiteral("%1 “%2”.").arg(QLatin1StringView(problem), QLatin1StringView(key)));
}

QString readString(od::value v, const char* key) {
    if (v.type() != od::json_type::string)
        fail(key, "Expected a string for");
    const std::string_view s = v.get_string();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The file a buffer holds, for bytes left in it.
struct Source {
    // Start of the parsed buffer. Offsets into the file are counted from here, so the buffer has
    // to begin at the file's first byte.
    const char* base = nullptr;
    std::shared_ptr<const OpenFile> file;
    // Compared with the encoded length between the quotes, not with the decoded size.
    qsizetype threshold = 0;
};

// Base64 straight from the raw token: no copy of the escaped text, "\/" handled while decoding.
ItemBytes readBase64(od::value v, const char* key, const Source* source) {
    if (v.type() != od::json_type::string)
        fail(key, "Expected a Base64 string for");
    // The raw token starts at the opening quote but may run on to the next token, hence the
    // trimming below.
    std::string_view raw = v.raw_json_token();
    while (!raw.empty() && raw.back() != '"')
        raw.remove_suffix(1); // trailing white space after the closing quote
    if (raw.size() < 2)
        fail(key, "Invalid Base64 in");
    const std::string_view token = raw;
    raw = raw.substr(1, raw.size() - 2);
    // A string that is long enough stays in the file if the scan accepts it. If the scan returns
    // nothing, control falls through to the ordinary decoding below, which either copes with the
    // string or reports it.
    if (source && qsizetype(raw.size()) >= source->threshold) {
        if (const auto scan = OstrelJson::scanBase64(raw)) {
            // Checked now, so that reading it later fails only if the file changed in place. A
            // string written otherwise than our writer would write it is measured as ours will be.
            qint64 jsonSize = qint64(token.size());
            if (!scan->canonical) {
                const auto bytes = OstrelJson::fromBase64(raw, true);
                if (!bytes)
                    fail(key, "Invalid Base64 in");
                jsonSize = OstrelJson::encodedBase64Size(*bytes);
            }
            // Offset and length both include the quotes, as does jsonSize, which
            // OstrelItem::jsonSize relies on when it subtracts two.
            return ItemBytes::inFile(source->file, qint64(token.data() - source->base),
                                     qsizetype(token.size()), scan->size, jsonSize, scan->canonical);
        }
    }
    if (auto bytes = OstrelJson::fromBase64(raw, true))
        return std::move(*bytes);
    // Rarely, another writer escapes with \u; take the slow road through a real unescape.
    if (raw.find("\\u") != std::string_view::npos) {
        std::string unescaped;
        unescaped.reserve(raw.size());
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\') {
                unescaped.push_back(raw[i]);
                continue;
            }
            if (i + 1 < raw.size() && raw[i + 1] == '/') {
                unescaped.push_back('/');
                ++i;
            } else if (i + 5 < raw.size() && raw[i + 1] == 'u') {
                bool ok = false;
                const uint code = QByteArrayView(raw.substr(i + 2, 4)).toUInt(&ok, 16);
                if (!ok || code > 0x7f)
                    fail(key, "Invalid Base64 in");
                unescaped.push_back(char(code));
                i += 5;
            } else {
                fail(key, "Invalid Base64 in");
            }
        }
        // Slashes are already unescaped here, so the flag passed in the earlier calls is left out.
        if (auto bytes = OstrelJson::fromBase64(unescaped))
            return std::move(*bytes);
    }
    fail(key, "Invalid Base64 in");
}

// A member this reader does not know is still read through, so that text no JSON reader accepts
// (a misspelt literal, a bad escape, "01", "[1,,2]") fails the item instead of being skipped and
// then dropped by the next save. Only unknown members pay for it.
constexpr int maxUnknownDepth = 512;

// On Demand checks a value only when it is read, so each case fetches its value and lets value()
// throw on bad text. The depth limit bounds the recursion: readItem starts at 1, so 512 nested
// arrays pass and a 513th fails.
void validateUnknown(od::value v, int depth) {
    if (depth > maxUnknownDepth)
        throw OstrelError::decoding(QStringLiteral("Not valid JSON (an unknown member nests too deeply)."));
    switch (v.type()) {
    case od::json_type::object:
        for (auto field : v.get_object()) {
            (void)field.unescaped_key().value();
            validateUnknown(field.value(), depth + 1);
        }
        break;
    case od::json_type::array:
        for (auto element : v.get_array())
            validateUnknown(element.value(), depth + 1);
        break;
    case od::json_type::string:
        (void)v.get_string().value();
        break;
    case od::json_type::number:
        (void)v.get_double().value();
        break;
    case od::json_type::boolean:
        (void)v.get_bool().value();
        break;
    case od::json_type::null:
        // The type is judged from the first letter alone; is_null() looks at the whole word.
        if (!v.is_null())
            throw OstrelError::decoding(QStringLiteral("Not valid JSON (a misspelt null)."));
        break;
    }
}

bool isNull(od::value& v) {
    return v.type() == od::json_type::null;
}

// Device labels repeat across a history: share one QString per distinct label.
class LabelCache {
public:
    // Finds a label by its unescaped UTF-8 bytes. The returned QString shares its data with the
    // cached one.
    QString get(od::value v, const char* key) {
        if (v.type() != od::json_type::string)
            fail(key, "Expected a string for");
        const std::string_view s = v.get_string();
        for (const auto& [bytes, label] : labels)
            if (bytes == s)
                return label;
        QString label = QString::fromUtf8(s.data(), qsizetype(s.size()));
        // The search is linear, so the list stops at 16 entries. Later labels are still returned,
        // just not shared.
        if (labels.size() < 16)
            labels.emplace_back(std::string(s), label);
        return label;
    }

private:
    // Keys are owned copies, so they do not depend on the parser's string buffer.
    std::vector<std::pair<std::string, QString>> labels;
};

// Accepts members in any order. If a key is repeated, the last value that is not null wins for the
// required members, while a null richText or image clears an earlier one. Without a source, Base64
// is decoded into memory.
OstrelItem readItem(od::object obj, LabelCache& labels, const Source* source = nullptr) {
    OstrelItem item;
    enum : unsigned {
        hasId = 1,
        hasText = 2,
        hasCreated = 4,
        hasDevice = 8,
        hasUploaded = 16,
        hasReceived = 32
    };
    // One bit for each required member that had a value. A null leaves its bit unset, so null
    // alone counts as missing.
    unsigned seen = 0;
    for (auto field : obj) {
        const std::string_view key = field.unescaped_key();
        od::value v = field.value();
        if (key == "id") {
            if (isNull(v))
                continue;
            if (v.type() != od::json_type::string)
                fail("id", "Expected a UUID string for");
            auto id = OstrelJson::parseUuid(v.get_string());
            if (!id)
                fail("id", "Invalid UUID in");
            item.id = *id;
            seen |= hasId;
        } else if (key == "text") {
            if (isNull(v))
                continue;
            item.text = readString(v, "text");
            seen |= hasText;
        } else if (key == "richText") {
            if (isNull(v))
                item.richText.reset();
            else
                item.richText = readBase64(v, "richText", source);
        } else if (key == "image") {
            if (isNull(v))
                item.image.reset();
            else
                item.image = readBase64(v, "image", source);
        } else if (key == "created") {
            if (isNull(v))
                continue;
            if (v.type() != od::json_type::number)
                fail("created", "Expected a number for");
            item.created = v.get_double();
            seen |= hasCreated;
        } else if (key == "device") {
            if (isNull(v))
                continue;
            item.device = labels.get(v, "device");
            seen |= hasDevice;
        } else if (key == "uploaded") {
            if (isNull(v))
                continue;
            if (v.type() != od::json_type::boolean)
                fail("uploaded", "Expected a boolean for");
            item.uploaded = v.get_bool();
            seen |= hasUploaded;
        } else if (key == "receivedBy") {
            if (isNull(v))
                continue;
            if (v.type() != od::json_type::array)
                fail("receivedBy", "Expected an array of strings for");
            // A repeated key must replace the earlier list, not add to it.
            item.receivedBy.clear();
            for (auto element : v.get_array()) {
                od::value label = element.value();
                item.receivedBy.append(labels.get(label, "receivedBy"));
            }
            seen |= hasReceived;
        } else {
            validateUnknown(v, 1);
        }
    }
    static constexpr std::pair<unsigned, const char*> requiredKeys[] = {
        {hasId, "id"},         {hasText, "text"},         {hasCreated, "created"},
        {hasDevice, "device"}, {hasUploaded, "uploaded"}, {hasReceived, "receivedBy"}};
    // If only "device" is missing, seen is 1+2+4+16+32 = 55, and 55 & 8 is 0, so the error names
    // device. With several missing, the first in the table is named.
    for (const auto& [bit, name] : requiredKeys)
        if (!(seen & bit))
            fail(name, "No value for the key");
    return item;
}

// simdjson reads up to SIMDJSON_PADDING bytes past the end; use the caller's buffer when it has
// that much spare capacity (OstrelFiles::read allocates it), otherwise copy once.
template <typename F> auto withPadded(const QByteArray& json, F&& f) {
    if (json.capacity() - json.size() >= qsizetype(simdjson::SIMDJSON_PADDING))
        return f(
            simdjson::padded_string_view(json.constData(), size_t(json.size()), size_t(json.capacity())));
    // This copy lives only until f returns, so the result of f must not point into the view.
    simdjson::padded_string copy(json.constData(), size_t(json.size()));
    return f(simdjson::padded_string_view(copy));
}

// Only simdjson's exceptions are translated; an OstrelError thrown inside f passes through
// unchanged.
template <typename F> auto decoding(F&& f) {
    try {
        return f();
    } catch (const simdjson::simdjson_error& e) {
        throw OstrelError::decoding(QStringLiteral("Not valid JSON (%1).").arg(QLatin1StringView(e.what())));
    }
}
} // namespace

OstrelItem OstrelItem::fromJson(QByteArrayView json) {
    const QByteArray bytes = json.toByteArray();
    return decoding([&] {
        return withPadded(bytes, [](simdjson::padded_string_view view) {
            od::parser parser;
            od::document doc = parser.iterate(view);
            if (doc.type() != od::json_type::object)
                throw OstrelError::decoding(QStringLiteral("Expected an item object."));
            LabelCache labels;
            OstrelItem item = readItem(doc.get_object(), labels);
            // The parser gives a location only while text remains and an error once it has reached
            // the end, so here success means leftover text.
            if (!doc.current_location().error())
                throw OstrelError::decoding(QStringLiteral("Unexpected text after the item."));
            return item;
        });
    });
}

namespace OstrelItems {
QByteArray toJson(const QList<OstrelItem>& items) {
    qsizetype estimate = 2;
    for (const OstrelItem& item : items)
        estimate += item.text.size() * 2 + item.richText.size() * 14 / 10 + item.image.size() * 14 / 10 + 200;
    JsonWriter w(estimate);
    w.beginArray();
    for (const OstrelItem& item : items)
        item.writeJson(w);
    w.endArray();
    return w.take();
}

// Hands the array to put in pieces cut between items, so memory use depends on the piece size and
// the largest item, not on the whole list. An empty list still yields "[]".
void writeJson(const QList<OstrelItem>& items, const std::function<void(QByteArrayView)>& put,
               std::vector<Placed>* placed) {
    // 4 MiB, with a further quarter reserved below because a piece is drained only after the item
    // that crosses the limit is complete.
    constexpr qsizetype piece = 4 << 20;
    JsonWriter w(piece + (piece >> 2));
    qint64 drained = 0;
    const auto drain = [&] {
        // Counted before draining, while the buffer still holds the bytes; the offsets in placed
        // depend on this total.
        drained += w.bytes().size();
        w.drain(put);
    };
    w.beginArray();
    for (const OstrelItem& item : items) {
        // Position in the whole output, not in the buffer; subtracting drained turns it back into
        // a buffer index.
        const qint64 start = drained + w.bytes().size();
        item.writeJson(w);
        if (placed) {
            // Each member's string ends where the item's closing text begins: find them from
            // the end of what the item wrote, by their sizes in our writer's form.
            const QByteArrayView written = w.bytes().sliced(qsizetype(start - drained));
            // The pointers stored in placed refer to the caller's items, so that list must stay
            // alive and unchanged while they are used.
            for (const ItemBytes* member : {&item.richText, &item.image}) {
                if (!member->isInFile())
                    continue;
                const QByteArray key = member == &item.image ? "\"image\":\"" : "\"richText\":\"";
                // Quotes inside a JSON string are escaped, so this pattern cannot match within the
                // item's text. The stored offset is that of the value's opening quote: "image":"
                // has 9 characters, so a match at 50 gives start + 58.
                const qsizetype at = written.indexOf(key);
                if (at >= 0)
                    placed->push_back({member, start + at + key.size() - 1});
            }
        }
        if (w.bytes().size() >= piece)
            drain();
    }
    w.endArray();
    // Sends what is left since the last full piece, including the closing bracket.
    drain();
}

// The memory from data up to capacity must be readable and include simdjson's padding after size.
// An error in one item fails the whole read; no partial list is returned.
QList<OstrelItem> fromPaddedJson(const char* data, size_t size, size_t capacity,
                                 const std::function<void(size_t)>& done,
                                 const std::shared_ptr<const OpenFile>& file, qsizetype threshold) {
    const Source source{data, file, threshold};
    return decoding([&] {
        od::parser parser;
        od::document doc = parser.iterate(simdjson::padded_string_view(data, size, capacity));
        if (doc.type() != od::json_type::array)
            throw OstrelError::decoding(QStringLiteral("Expected an array of items."));
        QList<OstrelItem> items;
        LabelCache labels;
        for (auto element : doc.get_array()) {
            od::value v = element.value();
            if (v.type() != od::json_type::object)
                throw OstrelError::decoding(QStringLiteral("Expected an item object."));
            // Without a file there is nothing to leave bytes in, so threshold then has no effect.
            items.append(readItem(v.get_object(), labels, file ? &source : nullptr));
            // Reports how many bytes have been consumed after each item. If the position cannot be
            // had, only that report is skipped.
            if (done) {
                const char* at = nullptr;
                if (doc.current_location().get(at) == simdjson::SUCCESS && at > data)
                    done(size_t(at - data));
            }
        }
        if (!doc.current_location().error())
            throw OstrelError::decoding(QStringLiteral("Unexpected text after the items."));
        return items;
    });
}

QList<OstrelItem> fromJson(const QByteArray& json) {
    return withPadded(json, [](simdjson::padded_string_view view) {
        // The capacity is passed on so that the padding withPadded made sure of stays known to the
        // parser.
        return fromPaddedJson(view.data(), view.length(), view.capacity());
    });
}
} // namespace OstrelItems
