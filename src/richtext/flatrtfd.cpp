/*
 * Packs an RTF text and its named attachments into one byte string and takes it apart again.
 * write() lays out a header, the names, the record sizes and then the records; read() walks the
 * same layout through parseRecord() and parseFolder(), and also accepts plain RTF. While parsing,
 * entry bodies are views into the caller's data, which must stay alive until read() returns; the
 * package it returns holds copies. Damage to the outer structure gives an empty result, not a
 * partial package.
 */
#include "richtext/flatrtfd.h"

#include <QSet>
#include <QtEndian>
#include <cctype>

// The first entry of that name wins, null means none. The pointer leads into `attachments` and
// holds only while that list is unchanged.
const QByteArray* RtfdPackage::attachment(const QString& name) const {
    for (const auto& [n, bytes] : attachments)
        if (n == name)
            return &bytes;
    return nullptr;
}

namespace FlatRtfd {
namespace {

constexpr quint32 kindBytes = 1;
constexpr quint32 kindFolder = 3;
constexpr quint32 longForm = 0x80000000u;
const QByteArray magic = QByteArrayLiteral("rtfd");
const QString rtfName = QStringLiteral("TXT.rtf");

void putU32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void putBytes(QByteArray& out, QByteArrayView bytes) {
    putU32(out, quint32(bytes.size()));
    out.append(bytes.data(), bytes.size());
}

QByteArray bytesRecord(QByteArrayView bytes) {
    QByteArray r;
    // Eight bytes more for the kind and the length: a 5-byte body makes a 13-byte record.
    r.reserve(bytes.size() + 8);
    putU32(r, kindBytes);
    putBytes(r, bytes);
    return r;
}

// A bounds-checked cursor over the input; every read fails instead of running past the end.
class Cursor {
public:
    explicit Cursor(QByteArrayView d) : m_d(d) {}
    qsizetype remaining() const { return m_d.size() - m_pos; }
    bool u32(quint32& v) {
        if (remaining() < 4)
            return false;
        v = qFromLittleEndian<quint32>(m_d.data() + m_pos);
        m_pos += 4;
        return true;
    }
    bool take(qsizetype n, QByteArrayView& out) {
        // Compared with what remains instead of being added to m_pos, so a huge length cannot
        // overflow the sum. A refused read leaves the position where it was.
        if (n < 0 || n > remaining())
            return false;
        out = m_d.sliced(m_pos, n);
        m_pos += n;
        return true;
    }
    // A length-prefixed byte string, in the short or the long form.
    bool lengthPrefixed(QByteArrayView& out) {
        quint32 len = 0;
        if (!u32(len))
            return false;
        // The marker in place of a length announces the long form: the real length, a padding
        // size, the padding, then the bytes. With length 5 and padding 2, the string takes 4 + 4 +
        // 4 + 2 + 5 = 19 bytes.
        if (len == longForm) {
            quint32 l = 0, pad = 0;
            QByteArrayView padding;
            if (!u32(l) || !u32(pad) || !take(qsizetype(pad), padding))
                return false;
            len = l;
        }
        return take(qsizetype(len), out);
    }

private:
    QByteArrayView m_d;
    qsizetype m_pos = 0;
};

struct Entry {
    QString name;
    quint32 kind = 0;
    QByteArrayView body; // the bytes (kind 1) or the folder record's content after the kind (kind 3)
};

// Splits a record into its kind and body. Bytes left over after a kind 1 body are ignored, a
// folder takes all that remains, and an unknown kind fails, which also fails the folder around it.
bool parseRecord(QByteArrayView record, quint32& kind, QByteArrayView& body) {
    Cursor c(record);
    if (!c.u32(kind))
        return false;
    if (kind == kindBytes)
        return c.lengthPrefixed(body);
    if (kind == kindFolder)
        return c.take(c.remaining(), body);
    return false;
}

bool parseFolder(QByteArrayView folder, QList<Entry>& entries) {
    Cursor c(folder);
    quint32 n = 0;
    if (!c.u32(n))
        return false;
    // Every entry needs at least a 4-byte name length, a 4-byte size and a 4-byte kind.
    if (qint64(n) * 12 > c.remaining())
        return false;
    // Only a count the input has room for gets here: 0xFFFFFFFF would need about 51 GB, and the
    // 64-bit product above keeps it from wrapping. This bounds the reservation.
    entries.reserve(qsizetype(n));
    for (quint32 i = 0; i < n; ++i) {
        QByteArrayView name;
        if (!c.lengthPrefixed(name))
            return false;
        entries.append(Entry{QString::fromUtf8(name), 0, {}});
    }
    // All sizes stand in one block between the names and the records, so three passes share the
    // index i to bring name, size and record together.
    QList<quint32> sizes;
    sizes.reserve(qsizetype(n));
    for (quint32 i = 0; i < n; ++i) {
        quint32 size = 0;
        if (!c.u32(size))
            return false;
        sizes.append(size);
    }
    for (quint32 i = 0; i < n; ++i) {
        QByteArrayView record;
        if (!c.take(qsizetype(sizes[i]), record))
            return false;
        // Parsed within its own slice, so a wrong length inside one record cannot reach into the
        // next.
        if (!parseRecord(record, entries[i].kind, entries[i].body))
            return false;
    }
    return true;
}

// read() skips these names among the top entries, so they never become attachments. One level down
// ".." does matter: fileBytes() looks for it there.
bool isSpecialName(const QString& name) {
    return name == u"__@PreferredName@__" || name == u"__@UTF8PreferredName@__" || name == u"." ||
           name == u"..";
}

// The bytes of a file entry: either a plain bytes record, or a wrapped file (a folder whose ".."
// entry holds the bytes).
bool fileBytes(const Entry& e, int depth, QByteArrayView& out) {
    if (e.kind == kindBytes) {
        out = e.body;
        return true;
    }
    if (depth >= maxDepth)
        return false;
    QList<Entry> inner;
    if (!parseFolder(e.body, inner))
        return false;
    // The first ".." with plain bytes decides; a ".." that is itself a folder is passed over, not
    // opened.
    for (const Entry& sub : inner)
        if (sub.name == u".." && sub.kind == kindBytes) {
            out = sub.body;
            return true;
        }
    return false;
}

} // namespace

bool looksLikeRtf(QByteArrayView data) {
    // Some writers put white space or a byte-order mark first.
    qsizetype i = 0;
    if (data.startsWith("\xEF\xBB\xBF"))
        i = 3;
    while (i < data.size() && (data[i] == ' ' || data[i] == '\n' || data[i] == '\r' || data[i] == '\t'))
        ++i;
    // "{\rtf1": the word must end after "rtf" (a version number or a delimiter follows).
    const QByteArrayView rest = data.sliced(i);
    // "{\rtf1" and a bare "{\rtf" pass, "{\rtfd" does not, as a letter would continue the word.
    // The cast keeps isalpha() defined for bytes above 127.
    return rest.startsWith("{\\rtf") && (rest.size() == 5 || !std::isalpha(uchar(rest[5])));
}

QByteArray write(const RtfdPackage& package) {
    QList<QByteArray> names;
    QList<QByteArray> records;
    // The text goes in under the fixed name by which read() finds it again.
    names.append(rtfName.toUtf8());
    records.append(bytesRecord(package.rtf));
    for (const auto& [name, bytes] : package.attachments) {
        names.append(name.toUtf8());
        records.append(bytesRecord(bytes));
    }
    QByteArray out;
    // 16 bytes for the magic, the zero word, the kind and the count, then per entry 8 for the
    // name's length and the record's size. A 10-byte text alone gives 16 + 8 + 7 + 18 = 49.
    qsizetype total = 16;
    for (qsizetype i = 0; i < names.size(); ++i)
        total += 8 + names[i].size() + records[i].size();
    out.reserve(total);
    out.append(magic);
    putU32(out, 0);
    putU32(out, kindFolder);
    putU32(out, quint32(names.size()));
    for (const QByteArray& n : names)
        putBytes(out, n);
    // Sizes and records must follow the order of the names, since position is all that ties them
    // together.
    for (const QByteArray& r : records)
        putU32(out, quint32(r.size()));
    for (const QByteArray& r : records)
        out.append(r);
    return out;
}

std::optional<RtfdPackage> read(QByteArrayView data) {
    // Plain RTF starts with a brace and a package with the magic, so the two cannot be confused.
    // The data is kept whole, with any leading white space or byte-order mark.
    if (looksLikeRtf(data))
        return RtfdPackage{data.toByteArray(), {}};
    Cursor c(data);
    QByteArrayView head;
    quint32 zero = 0;
    // The word after the magic must be present, but its value is not compared.
    if (!c.take(4, head) || head != magic || !c.u32(zero))
        return std::nullopt;
    QByteArrayView rest;
    c.take(c.remaining(), rest);
    quint32 kind = 0;
    QByteArrayView body;
    if (!parseRecord(rest, kind, body))
        return std::nullopt;
    if (kind == kindBytes) {
        // A single wrapped file: accept it when it is RTF.
        if (!looksLikeRtf(body))
            return std::nullopt;
        return RtfdPackage{body.toByteArray(), {}};
    }
    QList<Entry> entries;
    if (!parseFolder(body, entries))
        return std::nullopt;
    RtfdPackage package;
    QSet<QString> seen;
    bool haveRtf = false;
    for (const Entry& e : entries) {
        if (isSpecialName(e.name))
            continue;
        QByteArrayView bytes;
        // A wrapped file and a real sub-folder have the same kind, so unwrapping is tried first
        // and a folder that yields no bytes is skipped.
        if (!fileBytes(e, 1, bytes)) {
            if (e.kind == kindFolder)
                continue; // a sub-folder we have no use for
            return std::nullopt;
        }
        if (e.name == rtfName) {
            // A second text voids the whole package, while for a repeated attachment name the
            // first one is kept.
            if (haveRtf)
                return std::nullopt;
            package.rtf = bytes.toByteArray();
            haveRtf = true;
        } else if (!seen.contains(e.name)) {
            seen.insert(e.name);
            package.attachments.append({e.name, bytes.toByteArray()});
        }
    }
    // Attachments without a text do not make a package.
    if (!haveRtf)
        return std::nullopt;
    return package;
}

} // namespace FlatRtfd
