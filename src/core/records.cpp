// Reading the service's replies and the identity files. Strict where a key is required, lenient
// about keys we do not know: a newer service may add fields.

#include "core/records.h"

#include "core/error.h"
#include "core/json.h"
#include "core/jsonread.h"

using namespace OstrelJsonRead;

namespace {
// Members are written in the order listed, and each value goes out as a JSON string, so this suits
// only records whose fields are all text.
QByteArray writeObject(std::initializer_list<std::pair<const char*, QString>> members) {
    JsonWriter w;
    w.beginObject();
    for (const auto& [key, value] : members) {
        w.key(key);
        w.string(value);
    }
    w.endObject();
    return w.take();
}

// The array and its elements are read under the same key name. Order and duplicates are kept, and
// an empty array gives an empty list.
QStringList stringList(Element e, std::string_view key) {
    QStringList out;
    for (Element s : asArray(e, key))
        out << toString(s, key);
    return out;
}

// The braces fill OstrelDevice by position, so this order must match the field order in the
// struct.
OstrelDevice deviceFrom(Element e) {
    const Object o = asObject(e, "device");
    return {requiredUuid(o, "id"), requiredString(o, "name"), requiredBool(o, "current")};
}
} // namespace

// The fully encoded form percent-encodes spaces and non-ASCII characters, so the stored text
// passes the strict parse in fromJson.
QByteArray CloudConfiguration::toJson() const {
    return writeObject(
        {{"url", url.toString(QUrl::FullyEncoded)}, {"publishableKey", publishableKey}, {"token", token}});
}

CloudConfiguration CloudConfiguration::fromJson(QByteArrayView json) {
    // The parser owns the memory that the object and its elements point into, so it must outlive
    // every read below. The returned record holds its own copies.
    simdjson::dom::parser parser;
    const Object o = asObject(parse(parser, json), "connection");
    CloudConfiguration c;
    const QString url = requiredString(o, "url");
    // Strict mode rejects malformed text instead of repairing it, and an empty string gives an
    // invalid URL too, so both end in the error below.
    c.url = QUrl(url, QUrl::StrictMode);
    // Any URL decodes; whether it is one we may send the token to is checked before each request.
    if (!c.url.isValid())
        throw OstrelError::decoding(QStringLiteral("The value of “url” is not a URL."));
    c.publishableKey = requiredString(o, "publishableKey");
    c.token = requiredString(o, "token");
    return c;
}

OstrelManifest OstrelManifest::fromJson(QByteArrayView json) {
    simdjson::dom::parser parser;
    const Object o = asObject(parse(parser, json), "manifest");
    OstrelManifest m;
    if (auto g = member(o, "generation"))
        m.generation = toInt64(*g, "generation");
    if (auto d = member(o, "deleted"))
        for (Element id : asArray(*d, "deleted"))
            m.deleted << toUuid(id, "deleted");
    m.revision = requiredString(o, "revision");
    for (Element e : asArray(required(o, "items"), "items")) {
        const Object entry = asObject(e, "items");
        Entry item;
        item.id = requiredUuid(entry, "id");
        item.receivedBy = stringList(required(entry, "receivedBy"), "receivedBy");
        m.items << std::move(item);
    }
    if (auto n = member(o, "next"))
        m.next = toUuid(*n, "next");
    if (auto en = member(o, "enabled"))
        m.enabled = toBool(*en, "enabled");
    // An extra of newer services: a pass never fails over it.
    if (auto t = member(o, "realtimeTopic"); t && t->is_string()) {
        QString topic = toString(*t, "realtimeTopic");
        if (!topic.isEmpty())
            m.realtimeTopic = std::move(topic);
    }
    return m;
}

// The top level is the array itself, with no object around it. An exception from one entry ends
// the whole read, so a caller never gets a partial list.
QList<OstrelDevice> OstrelDevice::listFromJson(QByteArrayView json) {
    simdjson::dom::parser parser;
    QList<OstrelDevice> out;
    for (Element e : asArray(parse(parser, json), "devices"))
        out << deviceFrom(e);
    return out;
}

QByteArray OstrelRegistration::toJson() const {
    JsonWriter w;
    w.beginObject();
    w.key("id");
    w.string(OstrelJson::uuidString(id));
    w.key("name");
    w.string(name);
    if (!former.isEmpty()) {
        w.key("former");
        w.beginArray();
        for (const Former& f : former) {
            w.beginObject();
            w.key("name");
            w.string(f.name);
            w.key("until");
            w.number(f.until);
            w.endObject();
        }
        w.endArray();
    }
    w.endObject();
    return w.take();
}

OstrelRegistration OstrelRegistration::fromJson(QByteArrayView json) {
    simdjson::dom::parser parser;
    const Object o = asObject(parse(parser, json), "registration");
    OstrelRegistration r{requiredUuid(o, "id"), requiredString(o, "name"), {}};
    if (auto former = member(o, "former"))
        for (Element e : asArray(*former, "former")) {
            const Object f = asObject(e, "former");
            r.former << Former{requiredString(f, "name"), toDouble(required(f, "until"), "until")};
        }
    return r;
}

OstrelNameReply OstrelNameReply::fromJson(QByteArrayView json) {
    simdjson::dom::parser parser;
    const Element reply = parse(parser, json);
    if (!reply.is_object())
        return {}; // an older service's join reply (any JSON text)
    const auto name = member(asObject(reply, "reply"), "name");
    return {name ? std::optional<QString>(toString(*name, "name")) : std::nullopt};
}

OstrelInvite OstrelInvite::fromJson(QByteArrayView json) {
    simdjson::dom::parser parser;
    const Object o = asObject(parse(parser, json), "invite");
    return {requiredString(o, "code")};
}

OstrelOperationResult OstrelOperationResult::fromJson(QByteArrayView json) {
    simdjson::dom::parser parser;
    parse(parser, json); // any valid JSON text will do; an empty body is not one
    return {};
}

// The root element itself is read as the boolean, not a member of an object.
BoolResult BoolResult::fromJson(QByteArrayView json) {
    simdjson::dom::parser parser;
    return {toBool(parse(parser, json), "result")};
}
