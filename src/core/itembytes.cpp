/*
 * Gives an item's bytes one interface whether they sit in memory or stay as a Base64 token in a
 * file. A reading from the file copies the token's place under the span's lock and does the
 * reading and decoding after the lock is released, so placeIn can redirect all sharers of a span
 * while others read. load and writeJson throw when the token no longer decodes or passes its
 * check, bytes and prefix log that and return nothing, and comparison logs it and answers unequal.
 */
#include "core/itembytes.h"

#include "core/error.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"

#include <algorithm>
#include <cstring>
#include <mutex>

// Where the string is. The bytes never change; only the history's writer moves where they are
// read from (placeIn), while other threads may be reading: the place is read under the lock.
struct ItemBytes::Span {
    // These fields describe one token and are replaced together. The shared pointer keeps the old
    // file object alive for a reader that copied the place just before placeIn changed it.
    struct Place {
        std::shared_ptr<const OpenFile> file;
        qint64 offset = 0;
        qsizetype length = 0; // of the token, quotes included
        bool canonical = false;
    };
    // Set by inFile before the span is shared and not changed afterwards, so both sizes are read
    // without the lock.
    qsizetype size = 0; // decoded
    qint64 jsonSize = 0;
    mutable std::mutex lock;
    mutable Place place;

    Place where() const {
        std::lock_guard guard(lock);
        return place;
    }
    static QByteArray token(const Place& p) { return p.file->read(p.offset, p.length); }
};

namespace {
// Drops the two quotes and decodes what lies between them, accepting a "/" written as "\/".
QByteArray decodeToken(QByteArrayView token, const QString& path) {
    auto bytes = OstrelJson::fromBase64(std::string_view(token.data() + 1, size_t(token.size() - 2)), true);
    if (!bytes)
        throw OstrelError::decoding(
            QStringLiteral("A picture or formatted text in %1 no longer reads as it did.").arg(path));
    return std::move(*bytes);
}
} // namespace

ItemBytes ItemBytes::inFile(std::shared_ptr<const OpenFile> file, qint64 offset, qsizetype length,
                            qsizetype size, qint64 jsonSize, bool canonical) {
    ItemBytes b;
    auto span = std::make_shared<Span>();
    span->place = Span::Place{std::move(file), offset, length, canonical};
    span->size = size;
    span->jsonSize = jsonSize;
    b.m_file = std::move(span);
    return b;
}

// Const because it changes the shared span, not this value. The token's length becomes jsonSize:
// three 0xFF bytes read from an unescaped "////" took 6 characters with quotes, but take 10 once
// each "/" is escaped.
void ItemBytes::placeIn(const std::shared_ptr<const OpenFile>& file, qint64 offset) const {
    if (!m_file)
        return;
    std::lock_guard guard(m_file->lock);
    m_file->place = Span::Place{file, offset, qsizetype(m_file->jsonSize), true};
}

void ItemBytes::reset() {
    m_memory.reset();
    m_file.reset();
}

qsizetype ItemBytes::size() const {
    if (m_file)
        return m_file->size;
    return m_memory ? m_memory->size() : 0;
}

qint64 ItemBytes::jsonSize() const {
    if (m_file)
        return m_file->jsonSize;
    // Absent bytes count as empty ones, which gives 2 for the quotes.
    return OstrelJson::encodedBase64Size(m_memory.value_or(QByteArray()));
}

QByteArray ItemBytes::load() const {
    if (!m_file)
        return m_memory.value_or(QByteArray());
    // One copy serves both the read and the error text, so offset, length and path belong to the
    // same file.
    const Span::Place p = m_file->where();
    return decodeToken(Span::token(p), p.file->path());
}

QByteArray ItemBytes::bytes() const {
    if (!m_file)
        return m_memory.value_or(QByteArray());
    try {
        return load();
    } catch (const OstrelError& e) {
        qCWarning(lcStore) << "Bytes of the history could not be read again:" << e.description;
        return {};
    }
}

std::optional<QByteArray> ItemBytes::toOptional() const {
    if (!has_value())
        return std::nullopt;
    return bytes();
}

QByteArray ItemBytes::prefix(qsizetype n) const {
    if (!m_file || n >= m_file->size)
        return bytes();
    // Whole quanta of four characters; each may be written "\/", so twice as many cover them.
    const Span::Place p = m_file->where();
    // For n = 24 this is 8 quanta, 32 characters, so up to 64 are read. The cap is length - 1
    // because reading starts after the opening quote.
    const qsizetype want = std::min<qsizetype>(p.length - 1, (n + 2) / 3 * 4 * 2);
    try {
        const QByteArray head = p.file->read(p.offset + 1, want);
        QByteArray plain;
        plain.reserve(head.size());
        for (qsizetype i = 0; i < head.size(); ++i) {
            if (head[i] == '\\')
                continue;
            if (head[i] == '"' || head[i] == '=')
                break;
            plain.append(head[i]);
        }
        // The read may stop inside a quantum, and fromBase64 refuses a partial one without
        // padding.
        plain.truncate(plain.size() / 4 * 4);
        if (auto bytes = OstrelJson::fromBase64(std::string_view(plain.constData(), size_t(plain.size()))))
            return std::move(*bytes);
        throw OstrelError::decoding(
            QStringLiteral("A picture in %1 no longer reads as it did.").arg(p.file->path()));
    } catch (const OstrelError& e) {
        qCWarning(lcStore) << "Bytes of the history could not be read again:" << e.description;
        return {};
    }
}

void ItemBytes::writeJson(JsonWriter& w) const {
    const Span::Place p = m_file ? m_file->where() : Span::Place{};
    if (!m_file || !p.canonical) {
        // A token in another form is decoded and encoded again, so the output has the writer's
        // form either way.
        w.base64(load());
        return;
    }
    // Checked again before it is copied (a pass over it, no decoding): a file changed in place
    // since it was read must not put anything but what our writer writes into the next history.
    const QByteArray token = Span::token(p);
    // This is computed before the quotes are checked; without the max, a token shorter than 2
    // would turn into a huge unsigned length.
    const std::string_view inner(token.constData() + 1, size_t(std::max<qsizetype>(token.size() - 2, 0)));
    const auto scan = token.size() >= 2 && token.front() == '"' && token.back() == '"'
                          ? OstrelJson::scanBase64(inner)
                          : std::nullopt;
    if (!scan || !scan->canonical || scan->size != m_file->size)
        throw OstrelError::decoding(
            QStringLiteral("A picture or formatted text in %1 no longer reads as it did.")
                .arg(p.file->path()));
    w.raw(token);
}

// The tests run from cheapest to dearest: presence, shared span, size, place, and only then the
// contents.
bool operator==(const ItemBytes& a, const ItemBytes& b) {
    if (a.has_value() != b.has_value())
        return false;
    if (!a.has_value())
        return true;
    if (a.m_file && a.m_file == b.m_file)
        return true;
    if (a.size() != b.size())
        return false;
    if (!a.m_file && !b.m_file)
        return *a.m_memory == *b.m_memory;
    if (a.m_file && b.m_file) {
        const ItemBytes::Span::Place x = a.m_file->where();
        const ItemBytes::Span::Place y = b.m_file->where();
        if (x.file == y.file && x.offset == y.offset)
            return true;
        if (x.canonical && y.canonical) {
            // One encoding per bytes: compare the strings a piece at a time.
            if (x.length != y.length)
                return false;
            try {
                constexpr qsizetype piece = 1 << 20;
                // A token of 2.5 MiB is compared as 1, 1 and 0.5 MiB, so neither string is held
                // whole.
                for (qsizetype at = 0; at < x.length; at += piece) {
                    const qsizetype n = std::min(piece, x.length - at);
                    if (x.file->read(x.offset + at, n) != y.file->read(y.offset + at, n))
                        return false;
                }
                return true;
            } catch (const OstrelError& e) {
                qCWarning(lcStore) << "Bytes of the history could not be read again:" << e.description;
                return false;
            }
        }
    }
    // load, not bytes: two failed readings would both come back empty from bytes and look equal.
    try {
        return a.load() == b.load();
    } catch (const OstrelError& e) {
        qCWarning(lcStore) << "Bytes of the history could not be read again:" << e.description;
        return false;
    }
}
