/*
 * Pins the JSON form of a history item byte for byte, and which other spellings the reader takes
 * or refuses. The rows start from one small item with a fixed id and change one aspect of it, so a
 * failing row points at that aspect. What the writer produces is compared as bytes and then read
 * back; spellings it does not use are only read; broken text must fail with the same error alone
 * and inside an array. Further tests hold the size measured ahead of encoding to the real encoded
 * size, and the Base64 scan to both the decoder and the writer.
 */
#include "core/error.h"
#include "core/files.h"
#include "core/item.h"
#include "core/json.h"

#include <QTest>
#include <QTimeZone>
#include <cmath>

namespace {
// Parsed from lower-case text while the expected JSON holds the upper-case form below, so the
// encoding rows also prove that the writer puts ids in upper case.
const QUuid fixedId = QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
constexpr auto fixedIdText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Rich text and picture stay unset here, so their keys must be missing from the JSON. That is
// different from bytes that are set but empty, which do get a key.
OstrelItem base() {
    OstrelItem item;
    item.id = fixedId;
    item.text = QStringLiteral("hello");
    item.created = 0;
    item.device = QStringLiteral("Mac");
    return item;
}

// The braces, the id and the comma after it come from here, so `middle` starts with a key and ends
// without a closing brace.
QByteArray expectedJson(const QByteArray& middle) {
    return QByteArray("{\"id\":\"") + fixedIdText + "\"," + middle + "}";
}
} // namespace

// Qt Test runs the private slots as tests. A slot named like another plus "_data" fills that
// test's table first, and the test then runs once per row, fetching columns by name.
class TestItemJson : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows here are checked in both directions, so they may hold only text exactly as the writer
    // makes it. A spelling that is merely readable belongs in decodes_data.
    void encodesExactBytes_data() {
        QTest::addColumn<OstrelItem>("item");
        QTest::addColumn<QByteArray>("json");

        QTest::newRow("six keys, created 0")
            << base()
            << expectedJson(R"("text":"hello","created":0,"device":"Mac","uploaded":false,"receivedBy":[])");

        OstrelItem slash = base();
        slash.text = QStringLiteral("a/b//c");
        QTest::newRow("solidus escaped")
            << slash
            << expectedJson(
                   R"("text":"a\/b\/\/c","created":0,"device":"Mac","uploaded":false,"receivedBy":[])");

        OstrelItem rich = base();
        // Traced: fb ff is 111110 111111 1111, and with two zero bits added the groups are 62, 63
        // and 60, which are "+", "/" and "8", plus one "=" for the missing third byte. The slash
        // is then escaped like one in a text. The length is given because these are raw bytes and
        // not a C string.
        rich.richText = QByteArray("\xfb\xff", 2); // "+/8=" in Base64
        rich.image = QByteArray("hello");
        rich.created = 784111777.123;
        rich.uploaded = true;
        rich.receivedBy = {QStringLiteral("iPhone"), QStringLiteral("Pixel")};
        QTest::newRow("bytes, fraction, receipts")
            << rich
            << expectedJson(R"("text":"hello","richText":"+\/8=","image":"aGVsbG8=","created":784111777.123,)"
                            R"("device":"Mac","uploaded":true,"receivedBy":["iPhone","Pixel"])");

        OstrelItem escapes = base();
        escapes.text = QStringLiteral("é\n\t\"\\") + QChar(0x01) + QChar(0x1f) + QStringLiteral("\r\b\f");
        escapes.created = -1.5;
        QTest::newRow("escapes and UTF-8")
            << escapes
            << expectedJson("\"text\":\"\xc3\xa9\\n\\t\\\"\\\\\\u0001\\u001f\\r\\b\\f\",\"created\":-1.5,"
                            "\"device\":\"Mac\",\"uploaded\":false,\"receivedBy\":[]");

        // 0.1 has no exact double, so the writer must give the shortest digits that read back as
        // the same value, not the long expansion. The null QString is written as "" and still
        // compares equal after reading, since Qt treats null and empty strings as equal.
        OstrelItem shortest = base();
        shortest.created = 0.1;
        shortest.text = QString();
        QTest::newRow("shortest double, empty text")
            << shortest
            << expectedJson(R"("text":"","created":0.1,"device":"Mac","uploaded":false,"receivedBy":[])");

        // Whole numbers as the other devices' encoder writes them: no exponent up to 2^53, then the
        // shortest digits in exponent form; fractions below 1e-4 also in exponent form.
        const auto dated = [](double created) {
            OstrelItem item = base();
            item.created = created;
            return item;
        };
        const auto withDate = [](const char* created) {
            return expectedJson(QByteArray(R"("text":"hello","created":)") + created +
                                R"(,"device":"Mac","uploaded":false,"receivedBy":[])");
        };
        // Above 2^53 doubles are two apart, so the row after it is the very next double and the
        // first to need an exponent. Exponents carry a sign and at least two digits, as in 1e-05.
        // Near 123456789 doubles are about 1.5e-8 apart, so all 17 digits are needed to tell that
        // value from its neighbour. As doubles -0 and 0 compare equal, so it is the byte
        // comparison that pins the minus sign.
        const std::pair<double, const char*> dates[] = {
            {787000000, "787000000"},
            {-787000000, "-787000000"},
            {1e15, "1000000000000000"},
            {100, "100"},
            {9007199254740992.0, "9007199254740992"}, // 2^53, the last exactly held integer
            {9007199254740994.0, "9.007199254740994e+15"},
            {1e16, "1e+16"},
            {1e21, "1e+21"},
            {1.5e300, "1.5e+300"},
            {784111777.5, "784111777.5"},
            {0.0001, "0.0001"},
            {0.00012, "0.00012"},
            {0.00001, "1e-05"},
            {-0.000015, "-1.5e-05"},
            {5e-324, "5e-324"},
            {123456789.00000001, "123456789.00000001"},
            {-0.0, "-0"},
        };
        for (const auto& [value, text] : dates)
            QTest::addRow("date %s", text) << dated(value) << withDate(text);

        // Assigning an empty array makes the picture present with zero bytes. It must be written
        // as "image":"" and read back as present, or an item would change by being saved.
        OstrelItem emptyBytes = base();
        emptyBytes.image = QByteArray();
        QTest::newRow("empty image is present")
            << emptyBytes
            << expectedJson(
                   R"("text":"hello","image":"","created":0,"device":"Mac","uploaded":false,"receivedBy":[])");
    }
    // The byte comparison pins the writer; reading the expected text, not the text just written,
    // pins the reader on its own.
    void encodesExactBytes() {
        QFETCH(OstrelItem, item);
        QFETCH(QByteArray, json);
        QCOMPARE(item.toJson(), json);
        QCOMPARE(OstrelItem::fromJson(json), item);
    }

    void writesUtf16AsUtf8() {
        OstrelItem item = base();
        // The 0xD800 is followed by "/", so it has no partner and cannot be encoded. The 5000 "ä"
        // add 10,000 bytes of UTF-8, so the conversion is also checked over a long run after the
        // mixed start.
        item.text = QStringLiteral("☕😀x") + QChar(0xD800) + QStringLiteral("/") + QString(5000, u'ä');
        const QByteArray json = item.toJson();
        // A lone surrogate has no UTF-8 form: it is written as U+FFFD, as Qt's own converter does.
        QVERIFY(json.contains("\"text\":\"\xe2\x98\x95\xf0\x9f\x98\x80x\xef\xbf\xbd\\/\xc3\xa4"));
        QString expected = item.text;
        expected[4] = QChar(0xFFFD); // after the cup, the two-unit emoji and "x"
        QCOMPARE(OstrelItem::fromJson(json).text, expected);
        // Escaping the slash after the conversion is sound, because in UTF-8 the byte 0x2f occurs
        // only as "/" itself. Nothing else in this text needs an escape.
        const QByteArray whole =
            expectedJson("\"text\":\"" + expected.toUtf8().replace("/", "\\/") +
                         "\",\"created\":0,\"device\":\"Mac\",\"uploaded\":false,\"receivedBy\":[]");
        QCOMPARE(json, whole);
    }

    // Spellings the reader must accept although the writer would not produce them. They are not
    // encoded again here, since the result would differ from the row's text.
    void decodes_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<OstrelItem>("expected");

        // Starts with a comma and lacks the closing brace: expectedJson adds the brace, while rows
        // that build the object by hand add it themselves.
        const QByteArray tail = R"(,"created":0,"device":"Mac","uploaded":false,"receivedBy":[])";
        OstrelItem plain = base();
        QTest::newRow("lower-case id")
            << QByteArray(R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","text":"hello")" + tail + "}")
            << plain;
        // Null means "absent" for these two optional members only; a null id, text or receivedBy
        // is refused in rejects_data.
        QTest::newRow("null rich text and image")
            << expectedJson(R"("text":"hello","richText":null,"image":null)" + tail) << plain;
        QTest::newRow("unknown keys")
            << expectedJson(R"("text":"hello","future":{"a":[1,2]},"x":null)" + tail) << plain;
        // An unknown value has to be passed over whatever it is: the 23-digit integer fits no
        // 64-bit type, and the nested value has an empty key. The last key is "A" written as an
        // escape, which must be handled in keys as well as in values.
        QTest::newRow("unknown values of every kind")
            << expectedJson(R"("text":"hello","n":[0,-0,1e5,1E+5,-1.25e-7,12345678901234567890123,0.5],)"
                            "\"s\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00 \xc3\xa9\","
                            R"("o":{},"a":[],"t":true,"f":false,)"
                            R"("deep":[[[[{"k":[{"":null}]}]]]],"\u0041":1)" +
                            tail)
            << plain;
        QTest::newRow("keys in any order")
            << QByteArray(
                   R"({"receivedBy":[],"uploaded":false,"device":"Mac","created":0,"text":"hello","id":")") +
                   fixedIdText + "\"}"
            << plain;
        QTest::newRow("white space") << QByteArray(" \n{ \"id\" : \"") + fixedIdText +
                                            "\" , \"text\":\"hello\"" + tail + " }\n"
                                     << plain;

        OstrelItem slash = base();
        slash.text = QStringLiteral("a/b");
        slash.image = QByteArray("\xfb\xff", 2);
        QTest::newRow("plain solidus") << expectedJson(R"("text":"a/b","image":"+/8=")" + tail) << slash;
        QTest::newRow("escaped solidus") << expectedJson(R"("text":"a\/b","image":"+\/8=")" + tail) << slash;
        QTest::newRow("unicode-escaped Base64")
            << expectedJson(R"("text":"a\u002fb","image":"\u002B\/8=")" + tail) << slash;

        OstrelItem integerDate = base();
        integerDate.created = 12;
        QTest::newRow("integer date")
            << expectedJson(R"("text":"hello","created":12,"device":"Mac","uploaded":false,"receivedBy":[])")
            << integerDate;
    }
    // The size the save measures before it encodes: the encoder's own count, escapes and all.
    void jsonSizeIsTheEncodedSize_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes"); // as both rich text and picture; none when empty
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("escapes") << QStringLiteral("a\"b\\c/d\ne\rf\tg\bh\fi") << QByteArray();
        QTest::newRow("other controls") << QString::fromUtf16(u"\u0001\u001f\u007f") << QByteArray();
        QTest::newRow("two- and three-byte") << QString::fromUtf16(u"é€ß中") << QByteArray();
        QTest::newRow("surrogate pair") << QString::fromUtf16(u"😀 ok") << QByteArray();
        // The first two units stand side by side and so form a valid pair, U+10000, of four bytes.
        // Only the final 0xDBFF is alone and becomes U+FFFD, three bytes, which makes 7 bytes of
        // UTF-8 in all.
        QTest::newRow("lone surrogates")
            << QString(QChar(0xD800)) + QChar(0xDC00) + QChar(0xDBFF) << QByteArray();
        // The Base64 is "/w==", "//8=", "////" and "/////w==". Each slash takes two bytes once
        // escaped, so three bytes of 0xff need eight characters rather than four.
        for (int n = 1; n <= 4; ++n) // every tail of a Base64 group, with "/" in it
            QTest::newRow(qPrintable(QStringLiteral("%1 bytes of 0xff").arg(n)))
                << QStringLiteral("x") << QByteArray(n, char(0xff));
        // Long enough for the four-character steps: escapes and wide characters at every place
        // of a step, a pair split across two.
        QTest::newRow("escapes at every place")
            << QStringLiteral("ab\"c/d\\e\nf\u0001g").repeated(37) << QByteArray();
        // The repeated phrase is 23 UTF-16 units long, one less than a multiple of four, so each
        // repeat begins at a different place within a step. The first emoji sits at units 3 and 4
        // and is split between two steps. With 437 units before it, the lone surrogate falls in
        // the remainder after the last whole step.
        QTest::newRow("wide at every place")
            << QString::fromUtf16(u"abc😀defg😀hé€ijk中lmnop").repeated(19) + QChar(0xD800) << QByteArray();
        // Three "?" encode as "Pz8/", so from the tenth byte on every group of four characters
        // ends in a slash to be escaped. The 1008 bytes divide by three and need no padding.
        QTest::newRow("mixed bytes") << QStringLiteral("caption")
                                     << QByteArray::fromHex("fbff00fc3ffffe0f") + QByteArray(1000, '?');
    }
    // The slashes in the device and receiver names make the escapes outside the text count as
    // well. The random id does no harm, as its text has a fixed length.
    void jsonSizeIsTheEncodedSize() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        OstrelItem item;
        item.id = QUuid::createUuid();
        item.text = text;
        item.created = 784111777.25;
        item.device = QStringLiteral("Mac/Desk");
        item.receivedBy = {QStringLiteral("Pad/2"), QStringLiteral("Phone")};
        QCOMPARE(item.jsonSize(), item.toJson().size());
        // The UTF-8 the writer makes, a lone surrogate written as U+FFFD.
        QString valid = text;
        // Skips both halves of a valid pair and replaces a surrogate that has no partner. One unit
        // replaces one unit, so the indexes stay right while the string is changed.
        for (qsizetype i = 0; i < valid.size(); ++i) {
            if (valid[i].isHighSurrogate() && i + 1 < valid.size() && valid[i + 1].isLowSurrogate())
                ++i;
            else if (valid[i].isSurrogate())
                valid[i] = QChar::ReplacementCharacter;
        }
        // utf8Size counts the plain UTF-8 without quotes or escapes, so it is compared with the
        // converted text and not with the JSON.
        QCOMPARE(OstrelJson::utf8Size(text), valid.toUtf8().size());
        // The item is measured a second time with both byte members set, so the first check covers
        // absent members and this one present ones.
        if (!bytes.isEmpty()) {
            item.richText = bytes;
            item.image = bytes;
            QCOMPARE(item.jsonSize(), item.toJson().size());
        }
    }

    void decodes() {
        QFETCH(QByteArray, json);
        QFETCH(OstrelItem, expected);
        QCOMPARE(OstrelItem::fromJson(json), expected);
    }

    // Each row should have one defect in an otherwise complete item. Keep it so when adding rows:
    // a second defect would let the row pass even if the reader began to accept the first.
    void rejects_data() {
        QTest::addColumn<QByteArray>("json");
        const QByteArray id = QByteArray(R"("id":")") + fixedIdText + "\"";
        const auto item = [&](const char* rest) { return QByteArray("{" + id + "," + rest + "}"); };
        const char* ok = R"("text":"t","created":0,"device":"Mac","uploaded":false,"receivedBy":[])";
        // Without this check a mistake in the shared text would make the rows built on it fail to
        // decode for the wrong reason, and the test would pass without testing anything.
        QVERIFY(OstrelItem::fromJson(item(ok)).text == u"t"); // the baseline decodes

        QTest::newRow("missing id") << QByteArray("{") + ok + "}";
        QTest::newRow("null id") << QByteArray(R"({"id":null,)") + ok + "}";
        QTest::newRow("id not a UUID")
            << QByteArray(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5",)") + ok + "}";
        // Two digits are left out so that the text with its braces is 36 characters long, the
        // length of a plain UUID. Checking the length alone would not refuse it.
        QTest::newRow("id with braces")
            << QByteArray(R"({"id":"{E621E1F8-C36C-495A-93FC-0C247A3E6E}",)") + ok + "}";
        QTest::newRow("id not hex") << QByteArray(R"({"id":"G621E1F8-C36C-495A-93FC-0C247A3E6E5F",)") + ok +
                                           "}";
        QTest::newRow("id a number") << QByteArray(R"({"id":7,)") + ok + "}";
        QTest::newRow("missing text")
            << item(R"("created":0,"device":"Mac","uploaded":false,"receivedBy":[])");
        QTest::newRow("null text") << item(
            R"("text":null,"created":0,"device":"Mac","uploaded":false,"receivedBy":[])");
        QTest::newRow("text a number")
            << item(R"("text":1,"created":0,"device":"Mac","uploaded":false,"receivedBy":[])");
        QTest::newRow("missing created")
            << item(R"("text":"t","device":"Mac","uploaded":false,"receivedBy":[])");
        QTest::newRow("date as text")
            << item(R"("text":"t","created":"2024-01-01","device":"Mac","uploaded":false,"receivedBy":[])");
        QTest::newRow("missing device") << item(R"("text":"t","created":0,"uploaded":false,"receivedBy":[])");
        QTest::newRow("missing uploaded") << item(R"("text":"t","created":0,"device":"Mac","receivedBy":[])");
        QTest::newRow("uploaded as number")
            << item(R"("text":"t","created":0,"device":"Mac","uploaded":1,"receivedBy":[])");
        QTest::newRow("missing receivedBy")
            << item(R"("text":"t","created":0,"device":"Mac","uploaded":false)");
        QTest::newRow("null receivedBy")
            << item(R"("text":"t","created":0,"device":"Mac","uploaded":false,"receivedBy":null)");
        QTest::newRow("receivedBy of numbers")
            << item(R"("text":"t","created":0,"device":"Mac","uploaded":false,"receivedBy":[1])");
        QTest::newRow("Base64 without padding") << item(
            R"("text":"t","image":"aGVsbG8","created":0,"device":"Mac","uploaded":false,"receivedBy":[])");
        QTest::newRow("Base64 bad character") << item(
            R"("text":"t","image":"aGV*bG8=","created":0,"device":"Mac","uploaded":false,"receivedBy":[])");
        // This is "+/8=" in the URL-safe alphabet. A decoder that accepted both alphabets would
        // let it through.
        QTest::newRow("Base64 URL alphabet") << item(
            R"("text":"t","richText":"-_8=","created":0,"device":"Mac","uploaded":false,"receivedBy":[])");
        QTest::newRow("Base64 too much padding") << item(
            R"("text":"t","image":"aGVsbG8===","created":0,"device":"Mac","uploaded":false,"receivedBy":[])");
        QTest::newRow("Base64 data after padding") << item(
            R"("text":"t","image":"aG==bG8=","created":0,"device":"Mac","uploaded":false,"receivedBy":[])");
        // The raw string passes on the two characters \n, a valid JSON escape. The JSON is
        // therefore sound, and it is the line break in the decoded string that Base64 must refuse.
        QTest::newRow("Base64 with line break") << item(
            R"("text":"t","image":"aGVs\nbG8=","created":0,"device":"Mac","uploaded":false,"receivedBy":[])");
        QTest::newRow("Base64 a number")
            << item(R"("text":"t","image":5,"created":0,"device":"Mac","uploaded":false,"receivedBy":[])");
        QTest::newRow("not an object") << QByteArray("[]");
        QTest::newRow("trailing text") << item(ok) + "x";
        QTest::newRow("two values") << item(ok) + item(ok);
        QTest::newRow("truncated") << item(ok).chopped(1);
        QTest::newRow("empty") << QByteArray();
        // Members we do not know are skipped, but only once they are known to be valid JSON: the
        // next save would otherwise drop text that no other reader accepts.
        const auto unknown = [&](const char* value) {
            // The unknown member comes before the known ones and everything around the value is
            // well formed, so only the value itself can make the item fail.
            return QByteArray("{" + id + R"(,"future":)" + value + "," + ok + "}");
        };
        const char* badUnknown[][2] = {
            {"unknown true misspelt", "tru"},
            {"unknown false misspelt", "fals"},
            {"unknown null misspelt", "nul"},
            {"unknown empty array slot", "[1,,2]"},
            {"unknown trailing comma", "[1,2,]"},
            {"unknown bad escape", R"("\q")"},
            {"unknown bad unicode escape", R"("\u12G4")"},
            {"unknown leading zero", "01"},
            {"unknown bare fraction point", "1."},
            {"unknown bare exponent", "1e"},
            {"unknown plus sign", "+1"},
            {"unknown nested bad literal", R"({"a":[{"b":tru}]})"},
            {"unknown object without value", R"({"a":})"},
            {"unknown object without colon", R"({"a" 1})"},
            {"unknown object key not a string", "{a:1}"},
            {"unknown key with bad escape", R"({"\q":1})"},
            {"unknown control character in string", "\"a\x01\""},
            {"unknown missing value", ""},
        };
        for (const auto& [name, value] : badUnknown)
            QTest::newRow(name) << unknown(value);
        // The brackets are balanced, so this is valid JSON and only a limit on depth can refuse
        // it. The temporary array lives until the whole expression ends, by which time `unknown`
        // has copied its characters.
        QTest::newRow("unknown nested too deeply")
            << unknown(QByteArray(QByteArray(5000, '[') + QByteArray(5000, ']')).constData());
        // The same bad escape as in the nested object above, now in a key of the item itself,
        // where the reader is still looking for members it knows.
        QTest::newRow("unknown key with bad escape at the top")
            << QByteArray("{" + id + R"(,"\q":1,)" + ok + "}");
        QTest::newRow("missing comma between members") << QByteArray(
            "{" + id + R"( "text":"t","created":0,"device":"Mac","uploaded":false,"receivedBy":[]})");
        QTest::newRow("trailing comma in item") << QByteArray("{" + id + "," + ok + ",}");
        QTest::newRow("invalid UTF-8")
            << item(R"("text":"\xff","created":0,"device":"Mac","uploaded":false,"receivedBy":[])");
    }
    // QFAIL returns from the test and does not throw, so the catch below cannot swallow it. An
    // exception of another type is not caught here and fails the row too.
    void rejects() {
        QFETCH(QByteArray, json);
        try {
            OstrelItem::fromJson(json);
            QFAIL("decoded");
        } catch (const OstrelError& e) {
            QCOMPARE(e.domain, OstrelError::fileDomain);
            QCOMPARE(e.code, int(OstrelError::decodingFailed));
            QVERIFY(!e.description.isEmpty());
        }
        // Wrapping the empty row would give "[]", a valid history with no items.
        if (json.isEmpty())
            return;
        // The history reader fails the same way on the item inside an array.
        try {
            OstrelItems::fromJson("[" + json + "]");
            QFAIL("decoded in an array");
        } catch (const OstrelError& e) {
            QCOMPARE(e.domain, OstrelError::fileDomain);
            QCOMPARE(e.code, int(OstrelError::decodingFailed));
            QVERIFY(!e.description.isEmpty());
        }
    }

    void oneBadItemSpoilsTheArray() {
        OstrelItem a = base();
        OstrelItem b = base();
        b.id = QUuid::createUuid();
        QByteArray json = OstrelItems::toJson({a, b});
        QCOMPARE(OstrelItems::fromJson(json), (QList<OstrelItem>{a, b}));
        // The pattern reaches to the array's closing bracket, so only the last item loses its
        // "uploaded" member. The first item stays valid, and the reader must still throw instead
        // of returning a partial list.
        json.replace("\"uploaded\":false,\"receivedBy\":[]}]", "\"receivedBy\":[]}]");
        QVERIFY_THROWS_EXCEPTION(OstrelError, OstrelItems::fromJson(json));
        QVERIFY_THROWS_EXCEPTION(OstrelError, OstrelItems::fromJson("{}"));
        QVERIFY_THROWS_EXCEPTION(OstrelError, OstrelItems::fromJson("[1]"));
        QCOMPARE(OstrelItems::fromJson(" [ ] "), QList<OstrelItem>{});
    }

    void equalityLooksAtEveryField() {
        OstrelItem a = base();
        a.receivedBy = {QStringLiteral("x"), QStringLiteral("y")};
        OstrelItem b = a;
        QCOMPARE(a, b);
        // The same names in another order: receivers are compared as a list, not as a set.
        b.receivedBy = {QStringLiteral("y"), QStringLiteral("x")};
        QVERIFY(!(a == b));
        b = a;
        b.image = QByteArray();
        QVERIFY(!(a == b)); // an empty image is not no image
        b = a;
        // The next double above 0 is about 5e-324, the smallest there is, so dates must be
        // compared exactly and without a tolerance.
        b.created = std::nextafter(a.created, 1.0);
        QVERIFY(!(a == b));
    }

    void roundTripsRandomBytesAndDates() {
        // Every length modulo 3, every byte value, dates that need all 17 digits.
        for (int n = 0; n < 300; ++n) {
            OstrelItem item = base();
            QByteArray bytes(n, Qt::Uninitialized);
            // 37 is odd, so 256 successive values of i give 256 different bytes, and the pictures
            // of 256 bytes or more hold every value. With n = 0 both members are present but
            // empty.
            for (int i = 0; i < n; ++i)
                bytes[i] = char((i * 37 + n) & 0xff);
            item.image = bytes;
            // Half the length makes the rich text end at a different point of a Base64 group than
            // the picture in many of the rounds.
            item.richText = bytes.left(n / 2);
            item.created = 784111777.0 + n / 7.0 + 1e-7 * n;
            const QByteArray json = item.toJson();
            QCOMPARE(OstrelItem::fromJson(json), item);
            QCOMPARE(OstrelJson::fromBase64(OstrelJson::toBase64(bytes).toStdString()).value(), bytes);
        }
    }

    // The check made of bytes left in the history file: it accepts what the decoder accepts, gives
    // the size it would give, and calls canonical exactly what our writer writes.
    void base64ScanAgreesWithDecoderAndWriter_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("QQ==");
        // "R" is 17, 010001, and only its top two bits belong to the byte, so this decodes to "A"
        // just as "QQ==" does. Both are accepted, but only "QQ==" is what the writer makes. "QUJ="
        // and "QUI=" below differ in the same way.
        QTest::newRow("one byte, unused bits set") << QByteArray("QR==");
        QTest::newRow("two bytes") << QByteArray("QUI=");
        QTest::newRow("two bytes, unused bits set") << QByteArray("QUJ=");
        QTest::newRow("escaped slash") << QByteArray("+\\/8=");
        QTest::newRow("plain slash") << QByteArray("+/8=");
        // Five characters of text but four of Base64, giving three bytes: the size must be worked
        // out from the Base64 characters and not from the length of the text.
        QTest::newRow("escaped slash last") << QByteArray("AAA\\/");
        QTest::newRow("long run, then escape") << QByteArray("QUJDREVGR0hJSktM\\/\\/\\/\\/");
        QTest::newRow("no padding") << QByteArray("QQ");
        QTest::newRow("padding too early") << QByteArray("Q===");
        QTest::newRow("data after padding") << QByteArray("QQ==QQ==");
        QTest::newRow("other escape") << QByteArray("QQ\\n");
        // Four characters, so the length alone looks right, but nothing follows the backslash and
        // the scan must not look beyond the end.
        QTest::newRow("lone backslash") << QByteArray("AAA\\");
        QTest::newRow("white space") << QByteArray("QUJD REVG");
        QTest::newRow("URL alphabet") << QByteArray("-_8=");
        QTest::newRow("quote") << QByteArray("QUJD\"EVG");
    }
    // Both must accept or refuse the same text; when both refuse, there is no size or form left to
    // compare.
    void base64ScanAgreesWithDecoderAndWriter() {
        QFETCH(QByteArray, text);
        const std::string_view view(text.constData(), size_t(text.size()));
        const auto scan = OstrelJson::scanBase64(view);
        const auto decoded = OstrelJson::fromBase64(view, true);
        QCOMPARE(scan.has_value(), decoded.has_value());
        if (!scan)
            return;
        QCOMPARE(scan->size, decoded->size());
        JsonWriter w;
        w.base64(*decoded);
        const QByteArray written = w.take();
        // JsonWriter puts quotes around the value, and mid() takes them off. For "+/8=" the writer
        // gives "+\/8=", which differs from the row, so canonical must be false although the bytes
        // are the same.
        QCOMPARE(scan->canonical, written.mid(1, written.size() - 2) == text);
    }

    // Item dates count seconds from the start of 2001 in UTC, so one day later is 86,400. The two
    // directions are checked against separate fixed values, so an equal error in both could not
    // cancel out.
    void dateReference() {
        QCOMPARE(OstrelDate::toDateTime(0).toString(Qt::ISODate),
                 QStringLiteral("2001-01-01T00:00:00+00:00"));
        QCOMPARE(OstrelDate::fromDateTime(QDateTime(QDate(2001, 1, 2), QTime(0, 0), QTimeZone::utc())),
                 86400.0);
    }
};

// Runs the tests with a core application only, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestItemJson)
#include "tst_itemjson.moc"
