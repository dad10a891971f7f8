/*
 * Writes compact JSON straight into a growing buffer, and encodes, decodes and measures the
 * Base64, UUID and number forms used in it. Each value goes through separator, which takes its
 * commas from a stack holding one flag per open container, so begins and ends must pair up and a
 * member's key must come before its value. string and base64 reserve the worst case for a chunk,
 * write through a raw pointer and then store the new length in len. The size functions must count
 * exactly what these writers emit, so a change to the escaping has to be made on both sides.
 * JsonValue walks its tree and drives the same writer.
 */
#include "core/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {
constexpr char b64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> makeDecodeTable() {
    std::array<signed char, 256> t{};
    // Invalid characters are negative so that several lookups can be ORed together and tested
    // once: the result is below zero if any of them was invalid.
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(b64Alphabet[i])] = static_cast<signed char>(i);
    return t;
}
constexpr auto b64Decode = makeDecodeTable();

// Two Base64 characters per 12 input bits; bit 16 marks a pair that holds a "/".
constexpr std::array<uint32_t, 4096> makePairTable() {
    std::array<uint32_t, 4096> t{};
    for (unsigned v = 0; v < 4096; ++v) {
        const unsigned char a = static_cast<unsigned char>(b64Alphabet[v >> 6]);
        const unsigned char b = static_cast<unsigned char>(b64Alphabet[v & 63]);
        // The first character sits in the low byte, which base64 writes first. Value 0 gives
        // 0x4141 for "AA"; value 63 gives 0x12F41, "A/" with the mark set.
        t[v] = a | (unsigned(b) << 8) | ((a == '/' || b == '/') ? 0x10000u : 0u);
    }
    return t;
}
constexpr auto b64Pairs = makePairTable();

constexpr char hexDigits[] = "0123456789abcdef";

// What must be escaped in a JSON string as the platform encoder writes it.
constexpr std::array<bool, 256> makeEscapeTable() {
    // Bytes from 0x80 up stay false, so UTF-8 sequences are copied unescaped.
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = true;
    t['"'] = t['\\'] = t['/'] = true;
    return t;
}
constexpr auto needsEscape = makeEscapeTable();

// The bytes an ASCII character takes inside a JSON string: itself, a short escape, or \u00XX.
constexpr std::array<unsigned char, 128> makeAsciiSizeTable() {
    std::array<unsigned char, 128> t{};
    // Six for everything escaped comes first, then the characters with a short escape are lowered
    // to two. The list must match the cases in appendEscaped, or encodedSize will differ from what
    // string writes.
    for (int c = 0; c < 128; ++c)
        t[c] = needsEscape[c] ? 6 : 1;
    for (const char c : {'"', '\\', '/', '\n', '\r', '\t', '\b', '\f'})
        t[static_cast<unsigned char>(c)] = 2;
    return t;
}
constexpr auto asciiSize = makeAsciiSizeTable();

// The UTF-8 bytes of `s`, and with `json` those of it escaped inside a JSON string: one pass, four
// characters at a time while they are ASCII.
template <bool json> qint64 encodedLength(const QString& s) {
    qint64 n = 0;
    const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
    const char16_t* const end = p + s.size();
    while (p < end) {
        if (end - p >= 4) {
            quint64 w;
            std::memcpy(&w, p, 8);
            // The mask covers the bits above the low seven of each 16-bit unit, so zero means that
            // all four are ASCII. The memcpy keeps the load valid at any alignment.
            if ((w & 0xFF80FF80FF80FF80ull) == 0) {
                if constexpr (json)
                    n += asciiSize[p[0]] + asciiSize[p[1]] + asciiSize[p[2]] + asciiSize[p[3]];
                else
                    n += 4;
                p += 4;
                continue;
            }
        }
        const char16_t c = *p++;
        if (c < 0x80)
            n += json ? asciiSize[c] : 1;
        else if (c < 0x800)
            n += 2;
        else if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
            // A proper pair uses up two units and gives four bytes, as in string; its low half
            // must not be counted again.
            ++p;
            n += 4;
        } else {
            n += 3; // a lone surrogate is written as U+FFFD
        }
    }
    return n;
}

// How many of the two Base64 characters of a 12-bit value are '/', escaped in JSON as "\/".
constexpr std::array<unsigned char, 4096> makeSlashTable() {
    std::array<unsigned char, 4096> t{};
    // 0xFFF counts 2, 0xFC0 counts 1 for its first character, and 0 counts none.
    for (unsigned v = 0; v < 4096; ++v)
        t[v] = ((v >> 6) == 63) + ((v & 63) == 63);
    return t;
}
constexpr auto slashes = makeSlashTable();

} // namespace

// Alternates between copying a run that needs no escaping in one piece and writing one escape,
// until the input is used up.
void JsonWriter::appendEscaped(std::string_view s) {
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const char* run = p;
        // Eight bytes at a time while none of them needs escaping.
        while (end - p >= 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            constexpr quint64 ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
            // XOR with a repeated character turns equal bytes into zero, which hasZero detects. A
            // borrow can mark a wrong byte only above a real match, so the yes or no answer is
            // exact although the position is not; the byte loop below finds the position.
            const auto hasZero = [](quint64 x) { return (x - ones) & ~x & highs; };
            const quint64 control = (w - 0x20 * ones) & ~w & highs; // a byte below 0x20
            if (control | hasZero(w ^ ('"' * ones)) | hasZero(w ^ ('\\' * ones)) | hasZero(w ^ ('/' * ones)))
                break;
            p += 8;
        }
        while (p < end && !needsEscape[static_cast<unsigned char>(*p)])
            ++p;
        put(run, p - run);
        if (p == end)
            break;
        const unsigned char c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"':
            put("\\\"", 2);
            break;
        case '\\':
            put("\\\\", 2);
            break;
        case '/':
            put("\\/", 2);
            break;
        case '\n':
            put("\\n", 2);
            break;
        case '\r':
            put("\\r", 2);
            break;
        case '\t':
            put("\\t", 2);
            break;
        case '\b':
            put("\\b", 2);
            break;
        case '\f':
            put("\\f", 2);
            break;
        default: {
            const char esc[6] = {'\\', 'u', '0', '0', hexDigits[c >> 4], hexDigits[c & 15]};
            put(esc, 6);
        }
        }
    }
}

void JsonWriter::grow(qsizetype n) {
    // out.size() is the room available and len the part written. Doubling keeps repeated small
    // writes cheap, while the other term serves one large request: size 100, len 90 and n 1000
    // give 1154. The buffer may move, so pointers taken from it earlier are no longer valid.
    out.resize(std::max(out.size() * 2, len + n + 64));
}

void JsonWriter::separator() {
    // The key has already dealt with the comma for this member, so its value only clears the flag.
    if (afterKey) {
        afterKey = false;
        return;
    }
    // The top flag is true until the container has its first entry. In {"a":1,"b":2} the key "a"
    // clears it and the key "b" then puts the comma. Outside any container the stack is empty and
    // nothing is written.
    if (!first.isEmpty()) {
        if (first.last())
            first.last() = false;
        else
            put(',');
    }
}

void JsonWriter::beginObject() {
    // Must run before the new flag is pushed, so that the comma is decided by the enclosing
    // container.
    separator();
    put('{');
    first.append(true);
}

void JsonWriter::endObject() {
    // Needs the matching begin, since removeLast requires an entry. The parent's flag was already
    // cleared when this container began.
    first.removeLast();
    put('}');
}

void JsonWriter::beginArray() {
    separator();
    put('[');
    first.append(true);
}

void JsonWriter::endArray() {
    first.removeLast();
    put(']');
}

void JsonWriter::key(std::string_view name) {
    separator();
    put('"');
    appendEscaped(name);
    put("\":", 2);
    // Set last, after the key's own separator call, so that it affects only the value that
    // follows.
    afterKey = true;
}

// UTF-16 straight to escaped UTF-8 in the output: no intermediate copy. A lone surrogate becomes
// U+FFFD, as QString::toUtf8() would make it.
void JsonWriter::string(const QString& s) {
    separator();
    put('"');
    const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
    const char16_t* const end = p + s.size();
    while (p < end) {
        // Worst case per unit: six bytes of \u00XX, or four bytes of a surrogate pair per two units.
        const qsizetype chunk = std::min<qsizetype>(end - p, 4096);
        // A full chunk reserves 24576 bytes. A pair may straddle the chunk's end and take one unit
        // past stop, but its four bytes fit in the six reserved for its first unit.
        char* o = room(chunk * 6);
        const char16_t* const stop = p + chunk;
        while (p < stop) {
            const char16_t c = *p++;
            if (c < 0x80) {
                if (!needsEscape[c]) {
                    *o++ = char(c);
                    continue;
                }
                // appendEscaped writes at len and may move the buffer, so len is brought up to
                // date before the call and the pointer is taken afresh after it.
                len = o - out.constData();
                const char one = char(c);
                appendEscaped(std::string_view(&one, 1));
                o = out.data() + len;
            } else if (c < 0x800) {
                *o++ = char(0xC0 | (c >> 6));
                *o++ = char(0x80 | (c & 0x3F));
            } else if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600,
                // written as F0 9F 98 80.
                const char32_t u = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
                *o++ = char(0xF0 | (u >> 18));
                *o++ = char(0x80 | ((u >> 12) & 0x3F));
                *o++ = char(0x80 | ((u >> 6) & 0x3F));
                *o++ = char(0x80 | (u & 0x3F));
            } else {
                const char16_t v = (c >= 0xD800 && c <= 0xDFFF) ? char16_t(0xFFFD) : c;
                *o++ = char(0xE0 | (v >> 12));
                *o++ = char(0x80 | ((v >> 6) & 0x3F));
                *o++ = char(0x80 | (v & 0x3F));
            }
        }
        // Until this line the bytes written through o are not part of the output, and the next
        // room call would hand out the same space again.
        len = o - out.constData();
    }
    put('"');
}

namespace OstrelJson {
qint64 utf8Size(const QString& s) {
    return encodedLength<false>(s);
}

qint64 encodedSize(const QString& s) {
    // The 2 stands for the quotes, which utf8Size leaves out.
    return 2 + encodedLength<true>(s);
}

qint64 encodedBase64Size(QByteArrayView bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    // Starts from the quotes and the padded Base64 length, then adds one for each "/" because of
    // its backslash. A single 0xFF byte is written "\/w==": 2 + 4 + 1 = 7.
    qint64 size = 2 + (n + 2) / 3 * 4;
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        size += slashes[v >> 12] + slashes[v & 4095];
    }
    if (n - i == 1 || n - i == 2) {
        const unsigned v = (unsigned(in[i]) << 16) | (n - i == 2 ? unsigned(in[i + 1]) << 8 : 0u);
        // Two bytes give three characters and one byte gives two. The padding is already in the
        // total and is never escaped.
        const int chars = n - i == 2 ? 3 : 2;
        for (int k = 0; k < chars; ++k)
            size += ((v >> (18 - 6 * k)) & 63) == 63;
    }
    return size;
}
} // namespace OstrelJson

void JsonWriter::stringUtf8(std::string_view utf8) {
    separator();
    put('"');
    appendEscaped(utf8);
    put('"');
}

void JsonWriter::base64(QByteArrayView bytes) {
    separator();
    put('"');
    // Encode straight into the output, writing every "/" as "\/". Work in chunks so that the
    // worst case (every character escaped) never has to be reserved for the whole input.
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    // A multiple of three, so that only the last chunk can end in a partial group; otherwise
    // padding would land in the middle of the string.
    constexpr qsizetype chunk = 3 * 4096;
    qsizetype i = 0;
    while (i < n) {
        const qsizetype end = std::min(n, i + chunk);
        // Eight per group of three bytes: four characters, each possibly with a backslash. A full
        // chunk reserves 32768 bytes.
        char* o = room(((end - i + 2) / 3) * 8);
        for (; i + 3 <= end; i += 3) {
            const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
            const uint32_t hi = b64Pairs[v >> 12];
            const uint32_t lo = b64Pairs[v & 0xFFF];
            // One test of both marks clears all four characters, so the common group is stored
            // without looking at each.
            if (!((hi | lo) & 0x10000)) {
                o[0] = char(hi);
                o[1] = char(hi >> 8);
                o[2] = char(lo);
                o[3] = char(lo >> 8);
                o += 4;
            } else {
                for (const char ch : {char(hi), char(hi >> 8), char(lo), char(lo >> 8)}) {
                    if (ch == '/')
                        *o++ = '\\';
                    *o++ = ch;
                }
            }
        }
        if (end - i == 1 || end - i == 2) { // the last, partial group
            // The missing bytes count as zero bits, which is the form scanBase64 calls canonical.
            // The single byte 0x4D gives indices 19 and 16, written "TQ==".
            const unsigned v = (unsigned(in[i]) << 16) | (end - i == 2 ? unsigned(in[i + 1]) << 8 : 0u);
            const int chars = end - i == 2 ? 3 : 2;
            for (int k = 0; k < chars; ++k) {
                const char ch = b64Alphabet[(v >> (18 - 6 * k)) & 63];
                if (ch == '/')
                    *o++ = '\\';
                *o++ = ch;
            }
            for (int k = chars; k < 4; ++k)
                *o++ = '=';
            i = end;
        }
        len = o - out.constData();
    }
    put('"');
}

void JsonWriter::uuid(const QUuid& id) {
    const QByteArray s = OstrelJson::uuidBytes(id);
    stringUtf8(std::string_view(s.constData(), size_t(s.size())));
}

void JsonWriter::integer(qint64 v) {
    separator();
    // The longest qint64 takes 20 characters with its sign. to_chars adds no terminator, so the
    // length comes from the returned pointer.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    put(buf, r.ptr - buf);
}

void JsonWriter::number(double v) {
    separator();
    const QByteArray text = OstrelJson::formatDouble(v);
    put(text.constData(), text.size());
}

void JsonWriter::boolean(bool v) {
    separator();
    if (v)
        put("true", 4);
    else
        put("false", 5);
}

void JsonWriter::null() {
    separator();
    put("null", 4);
}

// Copies the text as it stands, without escaping or checking, so the caller must pass one complete
// JSON value.
void JsonWriter::raw(QByteArrayView json) {
    separator();
    put(json.data(), json.size());
}

namespace OstrelJson {
QByteArray toBase64(QByteArrayView bytes) {
    JsonWriter w((bytes.size() + 2) / 3 * 4 + 2);
    w.base64(bytes);
    QByteArray quoted = w.take();
    QByteArray plain;
    plain.reserve(quoted.size());
    // Skips the quotes at both ends. A backslash occurs in the writer's Base64 only before "/", so
    // dropping each one gives back the plain form.
    for (qsizetype i = 1; i + 1 < quoted.size(); ++i)
        if (quoted[i] != '\\')
            plain.append(quoted[i]);
    return plain;
}

// Accepts padded Base64 only and gives nullopt for whitespace, foreign characters, misplaced
// padding or an incomplete quantum. Empty text gives empty bytes, which differ from nullopt.
std::optional<QByteArray> fromBase64(std::string_view text, bool jsonEscapedSolidus) {
    QByteArray out;
    // An upper bound: four characters give at most three bytes, and escapes and padding only lower
    // that. The final resize cuts it to what was written.
    out.resize(qsizetype(text.size() / 4 * 3 + 3));
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    unsigned acc = 0;
    int have = 0; // characters in the current quantum, padding included
    int pad = 0;
    size_t i = 0;
    for (;;) {
        // Fast path: whole quanta of four plain alphabet characters.
        if (have == 0) {
            // Entered only between quanta. An escape sends one quantum through the slow path, and
            // once that has reset have to 0 the loop comes back here.
            while (i + 4 <= n) {
                const int a = b64Decode[s[i]], b = b64Decode[s[i + 1]], c = b64Decode[s[i + 2]],
                          d = b64Decode[s[i + 3]];
                if ((a | b | c | d) < 0)
                    break;
                const unsigned v =
                    (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
                o[0] = static_cast<unsigned char>(v >> 16);
                o[1] = static_cast<unsigned char>(v >> 8);
                o[2] = static_cast<unsigned char>(v);
                o += 3;
                i += 4;
            }
        }
        if (i >= n)
            break;
        // Slow path, one character: escapes, padding and faults.
        unsigned char c = s[i++];
        if (c == '\\') {
            if (!jsonEscapedSolidus || i >= n || s[i] != '/')
                return std::nullopt;
            c = '/';
            ++i;
        }
        if (c == '=') {
            // Padding: only in the last quantum, after at least two characters, then only "=".
            if (have < 2)
                return std::nullopt;
            ++pad;
            // Padding must complete the quantum exactly at the end of the text. have then stays at
            // 4, which is how the code after the loop recognises a padded ending.
            if (++have == 4 && i != n)
                return std::nullopt;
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
    // Two "=" leave 12 bits in acc, of which the upper 8 are the byte: "TQ==" gives 19 * 64 + 16 =
    // 1232, and 1232 >> 4 = 77 = 0x4D. One "=" leaves 18 bits, which hold two bytes. The unused
    // low bits are dropped without a check.
    if (have == 4 && pad == 2) {
        *o++ = static_cast<unsigned char>(acc >> 4);
    } else if (have == 4 && pad == 1) {
        *o++ = static_cast<unsigned char>(acc >> 10);
        *o++ = static_cast<unsigned char>(acc >> 2);
    } else if (have != 0 || pad != 0) {
        return std::nullopt; // a partial quantum without its padding
    }
    out.resize(reinterpret_cast<char*>(o) - out.constData());
    return out;
}

// Follows the same rules as fromBase64 with escapes allowed, but writes no bytes: it reports the
// decoded size and whether the text is exactly what JsonWriter::base64 would write.
std::optional<Base64Scan> scanBase64(std::string_view text) {
    // 0: an alphabet character but "/", 1: "/", 2: a backslash, 3: "=", 4: anything else.
    static constexpr auto kind = [] {
        std::array<unsigned char, 256> k{};
        for (auto& x : k)
            x = 4;
        for (int c = 0; c < 256; ++c)
            if (b64Decode[size_t(c)] >= 0)
                k[size_t(c)] = 0;
        k['/'] = 1;
        k['\\'] = 2;
        k['='] = 3;
        return k;
    }();
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    Base64Scan scan;
    scan.canonical = true;
    qsizetype chars = 0; // alphabet characters, an escaped "/" counting once
    int pad = 0;
    size_t i = 0;
    while (i < n) {
        if (pad == 0) {
            // Kind 0 marks the plain characters, so the OR of eight kinds is zero only when all
            // eight can be counted at once.
            while (i + 8 <= n && (kind[s[i]] | kind[s[i + 1]] | kind[s[i + 2]] | kind[s[i + 3]] |
                                  kind[s[i + 4]] | kind[s[i + 5]] | kind[s[i + 6]] | kind[s[i + 7]]) == 0) {
                i += 8;
                chars += 8;
            }
            if (i >= n)
                break;
        }
        switch (kind[s[i]]) {
        case 0:
            if (pad)
                return std::nullopt;
            ++chars;
            ++i;
            break;
        case 1:
            if (pad)
                return std::nullopt;
            scan.canonical = false; // a "/" the writer would have escaped
            ++chars;
            ++i;
            break;
        case 2:
            if (pad || i + 1 >= n || s[i + 1] != '/')
                return std::nullopt;
            ++chars;
            i += 2;
            break;
        case 3:
            // A "=" may only be the third or fourth character of its quantum. In "TWE=" it comes
            // after three, completes the quantum and must then be the last character.
            if ((chars + pad) % 4 < 2 || (chars + pad) % 4 == 0)
                return std::nullopt;
            ++pad;
            ++i;
            if ((chars + pad) % 4 == 0 && i != n)
                return std::nullopt;
            break;
        default:
            return std::nullopt;
        }
    }
    if ((chars + pad) % 4 != 0)
        return std::nullopt;
    // Three bytes per quantum, less one for each "=": "TWE=" gives (3 + 1) / 4 * 3 - 1 = 2.
    scan.size = (chars + pad) / 4 * 3 - pad;
    if (pad > 0) {
        // The bits of the last character that no byte uses must be zero in the writer's form.
        const unsigned char last = s[n - size_t(pad) - 1];
        const int value = b64Decode[last];
        // Two "=" leave four unused bits and one leaves two. "TR==" decodes to the same byte as
        // "TQ==", but R is 17 and 17 & 0x0f is 1, so it is not canonical. Without this test equal
        // bytes could have two canonical strings, and ItemBytes compares such strings directly.
        if (value < 0 || (value & (pad == 2 ? 0x0f : 0x03)) != 0)
            scan.canonical = false;
    }
    return scan;
}

std::optional<QUuid> parseUuid(std::string_view t) {
    static constexpr auto hexValue = [] {
        std::array<signed char, 256> v{};
        for (auto& x : v)
            x = -1;
        for (int c = 0; c < 10; ++c)
            v['0' + c] = static_cast<signed char>(c);
        for (int c = 0; c < 6; ++c)
            v['a' + c] = v['A' + c] = static_cast<signed char>(10 + c);
        return v;
    }();
    // Takes only the 36-character form without braces, with hex digits in either case.
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-')
        return std::nullopt;
    uchar bytes[16];
    int n = 0;
    for (size_t i = 0; i < 36; i += 2) {
        // The digit pairs begin at even positions up to the first hyphen. Stepping over a hyphen
        // shifts the later ones, so that i still lands on each hyphen in turn and 16 bytes come
        // out.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            ++i; // the hyphen
        const int hi = hexValue[static_cast<unsigned char>(t[i])];
        const int lo = hexValue[static_cast<unsigned char>(t[i + 1])];
        if ((hi | lo) < 0)
            return std::nullopt;
        bytes[n++] = uchar(hi << 4 | lo);
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes, 16));
}

QByteArray uuidBytes(const QUuid& id) {
    // Upper case is the written form, although parseUuid reads both.
    return id.toByteArray(QUuid::WithoutBraces).toUpper();
}

QString uuidString(const QUuid& id) {
    return QString::fromLatin1(uuidBytes(id));
}

QByteArray formatDouble(double v) {
    if (!std::isfinite(v))
        return QByteArrayLiteral("0"); // never produced by our records; JSON has no such numbers
    // The shortest digits that read back to `v`, laid out as the other devices' encoder lays them
    // out: plain positional notation from 1e-4 up to 2^53 (whole numbers without a fraction), an
    // exponent of at least two digits outside that range.
    char sci[40];
    const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const std::string_view text(sci, size_t(r.ptr - sci));
    const size_t e = text.find('e');
    const bool negative = text.front() == '-';
    std::string digits;
    // Collects the significant digits without the point: 125.5 is 1.255e+02, which gives digits
    // "1255" and exponent 2.
    for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
        if (c != '.')
            digits.push_back(c);
    int exponent = 0;
    // from_chars accepts a minus but no plus, so a plus has to be stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);

    constexpr double twoTo53 = 9007199254740992.0;
    if (v == 0 || (exponent >= -4 && std::fabs(v) <= twoTo53)) {
        QByteArray out;
        if (negative)
            out.append('-');
        const int count = int(digits.size());
        if (exponent < 0) {
            out.append("0.");
            // 0.00125 is 1.25e-03: two zeros after the point, then 125.
            out.append(QByteArray(-exponent - 1, '0'));
            out.append(digits.data(), count);
        } else if (exponent + 1 < count) {
            // The point falls inside the digits: "1255" with exponent 2 becomes 125.5.
            out.append(digits.data(), exponent + 1);
            out.append('.');
            out.append(digits.data() + exponent + 1, count - exponent - 1);
        } else {
            // A whole number, with zeros filling the places the digits do not reach: 1200 has
            // digits "12" and exponent 3, so two zeros follow.
            out.append(digits.data(), count);
            out.append(QByteArray(exponent + 1 - count, '0'));
        }
        return out;
    }
    // Outside the range the to_chars text is already in the wanted layout, such as 1e-05 or 1e+16.
    return QByteArray(sci, r.ptr - sci);
}
} // namespace OstrelJson

// The object is held through a shared pointer to const, so copies of the value share one tree that
// none of them can change.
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
            // The types are compared exactly, so a bool cannot slip into the integer branch by
            // conversion.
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
                // Recurses once per nesting level and writes the members in the order Object
                // iterates them. Each key is converted to UTF-8 first, because key takes bytes.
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
