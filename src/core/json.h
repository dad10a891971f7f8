#pragma once

// JSON as every device on the line writes it: compact, keys in declaration order, "/" written
// "\/", non-ASCII as UTF-8, bytes as standard Base64, UUIDs in upper case, dates as seconds since
// 2001-01-01 in the shortest form that reads back to the same double.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUuid>
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

class JsonWriter {
public:
    explicit JsonWriter(qsizetype reserve = 0) { out.resize(std::max<qsizetype>(reserve, 64)); }

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name); // ASCII key
    void string(const QString& s);
    void stringUtf8(std::string_view utf8);
    void base64(QByteArrayView bytes);
    void uuid(const QUuid& id);
    void integer(qint64 v);
    void number(double v);
    void boolean(bool v);
    void null();
    void raw(QByteArrayView json); // already-encoded JSON text, inserted as one value

    QByteArray take() {
        out.resize(len);
        len = 0;
        return std::move(out);
    }
    QByteArrayView bytes() const { return QByteArrayView(out.constData(), len); }
    // For writers that stream: hands what was written so far to `sink` and starts the buffer
    // again, keeping the nesting, so the bytes joined are the ones take() would have given.
    template <typename Sink> void drain(Sink&& sink) {
        if (len > 0)
            sink(QByteArrayView(out.constData(), len));
        len = 0;
    }

private:
    friend struct JsonWriterAccess;
    void separator();
    // The buffer is kept sized to its capacity; `len` bytes of it are written.
    char* room(qsizetype n) {
        if (len + n > out.size())
            grow(n);
        return out.data() + len;
    }
    void grow(qsizetype n);
    void put(const char* p, qsizetype n) {
        std::memcpy(room(n), p, size_t(n));
        len += n;
    }
    void put(char c) {
        *room(1) = c;
        ++len;
    }
    void appendEscaped(std::string_view s);
    QByteArray out;
    qsizetype len = 0;
    // One bit per open container: whether a value was already written at that level.
    QList<bool> first;
    bool afterKey = false;
};

namespace OstrelJson {
// Standard Base64 (RFC 4648, "=" padding, no line breaks).
QByteArray toBase64(QByteArrayView bytes);
// Strict: the standard alphabet only, correct padding, no white space. Returns nullopt on any fault.
// "\/" escapes of a raw JSON token are accepted, as a JSON reader would have turned them into "/".
std::optional<QByteArray> fromBase64(std::string_view text, bool jsonEscapedSolidus = false);
// What fromBase64(text, true) would give, without making it: the decoded size, and whether `text`
// is exactly what JsonWriter::base64 writes for those bytes (every "/" escaped, unused bits zero).
// Nullopt where fromBase64 would fail.
struct Base64Scan {
    qsizetype size = 0;
    bool canonical = false;
};
std::optional<Base64Scan> scanBase64(std::string_view text);

// 8-4-4-4-12 hexadecimal in either case; nullopt otherwise.
std::optional<QUuid> parseUuid(std::string_view text);
QString uuidString(const QUuid& id); // upper case, no braces
QByteArray uuidBytes(const QUuid& id);

// Sizes of what JsonWriter writes, without writing it: string(s) with its quotes, base64(bytes)
// with its quotes (every "/" escaped), and the UTF-8 form of a string.
qint64 encodedSize(const QString& s);
qint64 encodedBase64Size(QByteArrayView bytes);
qint64 utf8Size(const QString& s);

// Shortest text that reads back as the same double, as the platform encoder writes numbers.
QByteArray formatDouble(double v);
} // namespace OstrelJson

// A JSON value for request bodies: objects keep member order.
class JsonValue;
using JsonMember = std::pair<QString, JsonValue>;

class JsonValue {
public:
    struct Raw {
        QByteArray json;
    };
    using Object = QList<JsonMember>;

    JsonValue() : v(nullptr) {}
    JsonValue(std::nullptr_t) : v(nullptr) {}
    JsonValue(bool b) : v(b) {}
    JsonValue(int i) : v(qint64(i)) {}
    JsonValue(qint64 i) : v(i) {}
    JsonValue(double d) : v(d) {}
    JsonValue(QString s) : v(std::move(s)) {}
    JsonValue(Raw r) : v(std::move(r)) {}
    JsonValue(Object o);

    void write(JsonWriter& w) const;
    QByteArray toJson() const;

    bool isObject() const { return std::holds_alternative<std::shared_ptr<const Object>>(v); }
    const Object* object() const;

private:
    std::variant<std::nullptr_t, bool, qint64, double, QString, Raw, std::shared_ptr<const Object>> v;
};
using JsonObject = JsonValue::Object;
