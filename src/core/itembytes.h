#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <memory>
#include <optional>

class JsonWriter;
class OpenFile;

// The bytes of an item's picture or formatted text, when it has them. Bytes made in memory (a new
// item, an arrival, a small member of the history) are held as they are; a large member read from
// the history stays in its file as the Base64 string it was read from, checked then, and is read
// and decoded each time something asks for the bytes. A history of hundreds of pictures then holds
// none of them until a card, a copy or an upload needs one.
//
// Copies share what they hold, and a value is safe to read from any thread.
class ItemBytes {
public:
    ItemBytes() = default;
    ItemBytes(std::nullopt_t) {}
    ItemBytes(QByteArray bytes) : m_memory(std::move(bytes)) {}
    ItemBytes(std::optional<QByteArray> bytes) : m_memory(std::move(bytes)) {}

    // The Base64 string token (quotes included) of `length` bytes at `offset` of `file`, which
    // decodes to `size` bytes and takes `jsonSize` bytes when written (its own length when
    // `canonical`, i.e. exactly what JsonWriter::base64 writes for them).
    static ItemBytes inFile(std::shared_ptr<const OpenFile> file, qint64 offset, qsizetype length,
                            qsizetype size, qint64 jsonSize, bool canonical);

    bool has_value() const { return m_memory.has_value() || m_file != nullptr; }
    explicit operator bool() const { return has_value(); }
    void reset();

    // Nothing here reads the file.
    qsizetype size() const;
    // The length of the Base64 string JsonWriter::base64 writes for the bytes, quotes included.
    qint64 jsonSize() const;
    // The bytes are in the file, not in memory.
    bool isInFile() const { return m_file != nullptr; }

    // The bytes (empty when there are none). Reading them from the file can fail only when the
    // file was changed in place since: that is logged (ostrel.store) and gives empty bytes.
    QByteArray bytes() const;
    QByteArray operator*() const { return bytes(); }
    QByteArray value_or(const QByteArray& fallback) const { return has_value() ? bytes() : fallback; }
    // The same for callers that report the failure: throws OstrelError.
    QByteArray load() const;
    std::optional<QByteArray> toOptional() const;
    // At least the first `n` bytes (all when there are fewer), reading only about that much of the
    // file: enough for a picture's header.
    QByteArray prefix(qsizetype n) const;

    // Writes the Base64 string; a canonical string in the file is copied as it stands. Throws
    // OstrelError when the file no longer holds it.
    void writeJson(JsonWriter& w) const;

    // The history's writer wrote the bytes, in our writer's form, at `offset` of `file` (the file
    // that has just replaced the one they were read from): read them there from now on, in every
    // copy of this value. Nothing for bytes in memory.
    void placeIn(const std::shared_ptr<const OpenFile>& file, qint64 offset) const;

    // Same bytes; two values read from the same place are equal without reading anything.
    friend bool operator==(const ItemBytes& a, const ItemBytes& b);
    // Spelt out: std::optional's own comparison with a value would otherwise be chosen, and call
    // an empty optional different from no bytes.
    friend bool operator==(const ItemBytes& a, const std::optional<QByteArray>& b) {
        return a == ItemBytes(b);
    }
    friend bool operator==(const ItemBytes& a, const QByteArray& b) { return a == ItemBytes(b); }

private:
    struct Span;
    std::optional<QByteArray> m_memory;
    std::shared_ptr<const Span> m_file;
};

Q_DECLARE_TYPEINFO(ItemBytes, Q_RELOCATABLE_TYPE);
