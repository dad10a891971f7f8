#include "json.h"

#include <array>
#include <charconv>
#include <cmath>

namespace {
constexpr char b64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> makeDecodeTable() {
    std::array<signed char, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(b64Alphabet[i])] = static_cast<signed char>(i);
    return t;
}
constexpr auto b64Decode = makeDecodeTable();

constexpr char hexDigits[] = "0123456789abcdef";

// What must be escaped in a JSON string as the platform encoder writes it.
constexpr std::array<bool, 256> makeEscapeTable() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = true;
    t['"'] = t['\\'] = t['/'] = true;
    return t;
}
constexpr auto needsEscape = makeEscapeTable();

void appendEscaped(QByteArray& out, std::string_view s) {
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const char* run = p;
        while (p < end && !needsEscape[static_cast<unsigned char>(*p)])
            ++p;
        out.append(run, p - run);
        if (p == end)
            break;
        const unsigned char c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '/':
            out.append("\\/", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        case '\b':
            out.append("\\b", 2);
            break;
        case '\f':
            out.append("\\f", 2);
            break;
        default: {
            const char esc[6] = {'\\', 'u', '0', '0', hexDigits[c >> 4], hexDigits[c & 15]};
            out.append(esc, 6);
        }
        }
    }
}
} // namespace

void JsonWriter::separator() {
    if (afterKey) {
        afterKey = false;
        return;
    }
    if (!first.isEmpty()) {
        if (first.last())
            first.last() = false;
        else
            out.append(',');
    }
}

void JsonWriter::beginObject() {
    separator();
    out.append('{');
    first.append(true);
}

void JsonWriter::endObject() {
    first.removeLast();
    out.append('}');
}

void JsonWriter::beginArray() {
    separator();
    out.append('[');
    first.append(true);
}

void JsonWriter::endArray() {
    first.removeLast();
    out.append(']');
}

void JsonWriter::key(std::string_view name) {
    separator();
    out.append('"');
    appendEscaped(out, name);
    out.append("\":", 2);
    afterKey = true;
}

void JsonWriter::string(const QString& s) {
    const QByteArray utf8 = s.toUtf8();
    stringUtf8(std::string_view(utf8.constData(), size_t(utf8.size())));
}

void JsonWriter::stringUtf8(std::string_view utf8) {
    separator();
    out.append('"');
    appendEscaped(out, utf8);
    out.append('"');
}

void JsonWriter::base64(QByteArrayView bytes) {
    separator();
    out.append('"');
    // Encode straight into the output, writing every "/" as "\/".
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    const qsizetype start = out.size();
    out.resize(start + ((n + 2) / 3) * 8); // worst case: every character escaped
    char* o = out.data() + start;
    auto put = [&o](unsigned v) {
        const char c = b64Alphabet[v & 63];
        if (c == '/')
            *o++ = '\\';
        *o++ = c;
    };
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        put(v >> 18);
        put(v >> 12);
        put(v >> 6);
        put(v);
    }
    if (n - i == 1) {
        const unsigned v = unsigned(in[i]) << 16;
        put(v >> 18);
        put(v >> 12);
        *o++ = '=';
        *o++ = '=';
    } else if (n - i == 2) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8);
        put(v >> 18);
        put(v >> 12);
        put(v >> 6);
        *o++ = '=';
    }
    out.resize(o - out.constData());
    out.append('"');
}

void JsonWriter::uuid(const QUuid& id) {
    const QByteArray s = OstrelJson::uuidBytes(id);
    stringUtf8(std::string_view(s.constData(), size_t(s.size())));
}

void JsonWriter::integer(qint64 v) {
    separator();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr - buf);
}

void JsonWriter::number(double v) {
    separator();
    out.append(OstrelJson::formatDouble(v));
}

void JsonWriter::boolean(bool v) {
    separator();
    if (v)
        out.append("true", 4);
    else
        out.append("false", 5);
}

void JsonWriter::null() {
    separator();
    out.append("null", 4);
}

void JsonWriter::raw(QByteArrayView json) {
    separator();
    out.append(json);
}

namespace OstrelJson {
QByteArray toBase64(QByteArrayView bytes) {
    JsonWriter w((bytes.size() + 2) / 3 * 4 + 2);
    w.base64(bytes);
    QByteArray quoted = w.take();
    QByteArray plain;
    plain.reserve(quoted.size());
    for (qsizetype i = 1; i + 1 < quoted.size(); ++i)
        if (quoted[i] != '\\')
            plain.append(quoted[i]);
    return plain;
}

std::optional<QByteArray> fromBase64(std::string_view text, bool jsonEscapedSolidus) {
    QByteArray out;
    out.resize(qsizetype(text.size() / 4 * 3 + 3));
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    unsigned acc = 0;
    int have = 0; // characters in the current quantum
    int pad = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            if (!jsonEscapedSolidus || i + 1 >= text.size() || text[i + 1] != '/')
                return std::nullopt;
            c = '/';
            ++i;
        }
        if (c == '=') {
            // Padding: only in the last quantum, after at least two characters, then only "=".
            if (have < 2)
                return std::nullopt;
            ++pad;
            ++have;
            if (have == 4) {
                if (i + 1 != text.size())
                    return std::nullopt;
            }
            continue;
        }
        if (pad)
            return std::nullopt;
        const int v = b64Decode[c];
        if (v < 0)
            return std::nullopt;
        acc = (acc << 6) | unsigned(v);
        if (++have == 4) {
            *o++ = static_cast<unsigned char>(acc >> 16);
            *o++ = static_cast<unsigned char>(acc >> 8);
            *o++ = static_cast<unsigned char>(acc);
            acc = 0;
            have = 0;
        }
    }
    if (have == 0 && pad == 0) {
        // complete quanta only
    } else if (have == 4 && pad == 2) {
        *o++ = static_cast<unsigned char>(acc >> 4);
    } else if (have == 4 && pad == 1) {
        *o++ = static_cast<unsigned char>(acc >> 10);
        *o++ = static_cast<unsigned char>(acc >> 2);
    } else {
        return std::nullopt; // a partial quantum without its padding
    }
    out.resize(reinterpret_cast<char*>(o) - out.constData());
    return out;
}

std::optional<QUuid> parseUuid(std::string_view t) {
    if (t.size() != 36)
        return std::nullopt;
    for (size_t i = 0; i < 36; ++i) {
        const char c = t[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return std::nullopt;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(QLatin1StringView(t.data(), qsizetype(t.size())));
}

QByteArray uuidBytes(const QUuid& id) {
    return id.toByteArray(QUuid::WithoutBraces).toUpper();
}

QString uuidString(const QUuid& id) {
    return QString::fromLatin1(uuidBytes(id));
}

QByteArray formatDouble(double v) {
    if (!std::isfinite(v))
        return QByteArrayLiteral("0"); // never produced by our records; JSON has no such numbers
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QByteArray(buf, r.ptr - buf);
}
} // namespace OstrelJson

JsonValue::JsonValue(Object o) : v(std::make_shared<const Object>(std::move(o))) {}

const JsonValue::Object* JsonValue::object() const {
    if (auto p = std::get_if<std::shared_ptr<const Object>>(&v))
        return p->get();
    return nullptr;
}

void JsonValue::write(JsonWriter& w) const {
    std::visit(
        [&w](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>)
                w.null();
            else if constexpr (std::is_same_v<T, bool>)
                w.boolean(x);
            else if constexpr (std::is_same_v<T, qint64>)
                w.integer(x);
            else if constexpr (std::is_same_v<T, double>)
                w.number(x);
            else if constexpr (std::is_same_v<T, QString>)
                w.string(x);
            else if constexpr (std::is_same_v<T, Raw>)
                w.raw(x.json);
            else {
                w.beginObject();
                for (const auto& [k, val] : *x) {
                    const QByteArray key = k.toUtf8();
                    w.key(std::string_view(key.constData(), size_t(key.size())));
                    val.write(w);
                }
                w.endObject();
            }
        },
        v);
}

QByteArray JsonValue::toJson() const {
    JsonWriter w;
    write(w);
    return w.take();
}
