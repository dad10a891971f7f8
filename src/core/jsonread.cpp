/*
 * Turns simdjson's error codes into OstrelError exceptions, so a caller gets either a usable value
 * or an exception. parse() yields the root element, asObject() and asArray() open it, and the
 * typed required functions chain the key lookup with a conversion. The key handed to a conversion
 * serves only to name the field in the message.
 */
#include "core/jsonread.h"

#include "core/json.h"

namespace OstrelJsonRead {
namespace {
QString keyName(std::string_view key) {
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}

// Both texts go into one arg() call, so a "%1" inside a key name is not itself replaced.
[[noreturn]] void wrongType(std::string_view key, const char* expected) {
    throw OstrelError::decoding(
        QStringLiteral("Expected %1 for “%2”.").arg(QLatin1StringView(expected), keyName(key)));
}
} // namespace

// The result refers to memory owned by the parser: the parser must outlive it, and parsing again
// with the same one makes earlier elements invalid.
Element parse(simdjson::dom::parser& parser, QByteArrayView bytes) {
    if (bytes.isEmpty())
        throw OstrelError::decoding(QStringLiteral("No JSON text (the data is empty)."));
    Element e;
    const auto err = parser.parse(bytes.data(), size_t(bytes.size())).get(e);
    if (err)
        throw OstrelError::decoding(
            QStringLiteral("Not valid JSON (%1).").arg(QLatin1StringView(simdjson::error_message(err))));
    return e;
}

Object asObject(Element e, std::string_view what) {
    Object o;
    if (e.get_object().get(o))
        wrongType(what, "an object");
    return o;
}

Array asArray(Element e, std::string_view what) {
    Array a;
    if (e.get_array().get(a))
        wrongType(what, "an array");
    return a;
}

std::optional<Element> member(Object o, std::string_view key) {
    Element e;
    // The lookup error is tested first, because e holds no element when the key is absent.
    if (o.at_key(key).get(e) || e.is_null())
        return std::nullopt;
    return e;
}

Element required(Object o, std::string_view key) {
    auto e = member(o, key);
    if (!e)
        throw OstrelError::decoding(QStringLiteral("No value for the key “%1”.").arg(keyName(key)));
    return *e;
}

QString toString(Element e, std::string_view key) {
    std::string_view s;
    if (e.get_string().get(s))
        wrongType(key, "a string");
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

bool toBool(Element e, std::string_view key) {
    bool b = false;
    if (e.get_bool().get(b))
        wrongType(key, "a boolean");
    return b;
}

// A number written with a fraction, such as 1.0, is refused, and so is one outside the signed
// 64-bit range.
qint64 toInt64(Element e, std::string_view key) {
    int64_t v = 0;
    if (e.get_int64().get(v))
        wrongType(key, "a 64-bit integer");
    return v;
}

// Whole numbers are accepted too and converted to double.
double toDouble(Element e, std::string_view key) {
    double v = 0;
    if (e.get_double().get(v))
        wrongType(key, "a number");
    return v;
}

QUuid toUuid(Element e, std::string_view key) {
    std::string_view s;
    if (e.get_string().get(s))
        wrongType(key, "a UUID string");
    // Malformed text gets the same message as a value of another type.
    auto id = OstrelJson::parseUuid(s);
    if (!id)
        wrongType(key, "a UUID string");
    return *id;
}

QString requiredString(Object o, std::string_view key) {
    return toString(required(o, key), key);
}
bool requiredBool(Object o, std::string_view key) {
    return toBool(required(o, key), key);
}
qint64 requiredInt64(Object o, std::string_view key) {
    return toInt64(required(o, key), key);
}
QUuid requiredUuid(Object o, std::string_view key) {
    return toUuid(required(o, key), key);
}
} // namespace OstrelJsonRead
