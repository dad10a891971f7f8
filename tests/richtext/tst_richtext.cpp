/*
 * Checks that styled documents with pictures survive the trip to RTF or flat RTFD and back, that
 * RTF from other writers is read within limits, and that image bytes are reduced to bare PNGs. A
 * typical test builds a QTextDocument through a cursor, passes it through one conversion and
 * compares text, character formats and pixels. The helpers before the class make repeatable
 * images, read the format of one character and check a whole run against a Probe. An index into
 * the plain text serves as a document position too, because a picture counts as one U+FFFC
 * character.
 */
#include "flatrtfdbuilder.h"
#include "richtext/richtext.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <QPainter>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

using namespace Qt::StringLiterals;

namespace {

// The pixels depend only on position and seed, so two calls with equal arguments give equal images
// and different seeds shift the colour channels. With seed (1, 2, 3), pixel (1, 0) is red 38,
// green 2, blue 3. Alpha is 128 where x + y is a multiple of 3 and 255 elsewhere; the seed's own
// alpha is ignored.
QImage testImage(int w, int h, QRgb seed) {
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y,
                         qRgba((x * 37 + qRed(seed)) & 255, (y * 91 + qGreen(seed)) & 255,
                               (x * y + qBlue(seed)) & 255, (x + y) % 3 ? 255 : 128));
    return img;
}

// A failed write gives only a warning, and the result may then be empty. TIFF and WebP depend on
// installed image plugins, so a caller that needs the bytes must check them.
QByteArray encode(const QImage& img, const char* format) {
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter w(&buf, format);
    if (!w.write(img))
        qWarning() << "cannot write" << format << w.errorString();
    return out;
}

// The chunk types of a PNG file, in order.
QByteArrayList pngChunks(const QByteArray& png) {
    QByteArrayList types;
    // The first chunk starts after the 8-byte PNG signature.
    qsizetype at = 8;
    // A chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte checksum, so its
    // size is 12 plus the length. The condition keeps the length and type reads inside the buffer;
    // a length that points past the end just stops the loop.
    while (at + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        types << png.mid(at + 4, 4);
        at += 12 + qsizetype(length);
    }
    return types;
}

// A JPEG with an EXIF block after its start marker: an orientation and a camera description.
QByteArray withExif(const QByteArray& jpeg, quint16 orientation, const QByteArray& description) {
    // A big-endian TIFF header: byte order, the number 42 and the offset 8 of the first directory.
    // The explicit size is needed because the literal holds zero bytes.
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8);
    const auto u16 = [&](quint16 v) { tiff.append(char(v >> 8)).append(char(v & 0xff)); };
    // This lambda hides the function u32 of flatrtfdbuilder.h, which writes little-endian; here
    // the high half goes first, to match the "MM" header.
    const auto u32 = [&](quint32 v) { u16(quint16(v >> 16)), u16(quint16(v & 0xffff)); };
    // The closing zero belongs to the text and is counted in its length.
    const QByteArray text = description + '\0';
    u16(2);                                                              // entries
    // An entry is tag, type, count and value. Text longer than 4 bytes is stored elsewhere and the
    // value is its offset: 8 for the header, 2 for the entry count, 24 for two entries of 12 bytes
    // and 4 for the next-directory field make 38. A shorter description would have to stand in the
    // value field itself, so this helper needs at least four characters. Entries must stay in
    // ascending tag order.
    u16(0x010e), u16(2), u32(quint32(text.size())), u32(8 + 2 + 24 + 4); // ImageDescription
    // A 16-bit value fills the first half of the 4-byte value field; the second half is padding.
    u16(0x0112), u16(3), u32(1), u16(orientation), u16(0);               // Orientation
    u32(0);                                                              // no next directory
    tiff += text;
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xff\xe1", 2);
    // The segment length counts its own two bytes but not the marker. For "secret camera" the body
    // is 6 + 52 = 58 bytes, so 60 is written, high byte first.
    segment.append(char((body.size() + 2) >> 8)).append(char((body.size() + 2) & 0xff));
    // The segment goes directly after the 2-byte start marker, where readers look for EXIF.
    return jpeg.left(2) + segment + body + jpeg.mid(2);
}

// QImage equality also compares the pixel format, so both sides of a comparison are first brought
// to the same one.
QImage decodedPng(const QByteArray& png) {
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
}

// A cursor reports the format of the character before it, hence pos + 1: for pos 0 the cursor
// stands at 1 and describes the first character. The const_cast is needed because a cursor takes a
// mutable document; nothing is changed through it.
QTextCharFormat formatAt(const QTextDocument& doc, int pos) {
    QTextCursor c(const_cast<QTextDocument*>(&doc));
    c.setPosition(pos + 1);
    return c.charFormat();
}

// The raw text has one character per document position, so the indexes found can be passed to
// formatAt directly.
QList<int> picturePositions(const QTextDocument& doc) {
    QList<int> out;
    const QString all = doc.toRawText();
    for (int i = 0; i < all.size(); ++i)
        if (all[i] == QChar::ObjectReplacementCharacter)
            out.append(i);
    return out;
}

// One expectation about the run that holds `needle`.
struct Probe {
    // Probes are written as positional brace lists, so reordering these fields would silently
    // change what the expectations mean.
    QString needle;
    QString family;    // empty: no family expected
    double points = 0; // 0: no size expected
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    QColor colour; // invalid: no colour expected
    QString href;  // empty: not a link
};

// Finds the first occurrence of the needle and checks each of its characters, so a format that
// covers just part of the run fails. The needle must therefore be unique or come first in the
// text. A failed check returns from this helper only; a caller that should stop has to ask
// QTest::currentTestFailed().
void checkProbe(const QTextDocument& doc, const Probe& p) {
    const QString text = RichText::plainText(doc);
    const qsizetype at = text.indexOf(p.needle);
    QVERIFY2(at >= 0, qPrintable(u"missing \""_s + p.needle + u"\" in \""_s + text + u'"'));
    for (qsizetype i = at; i < at + p.needle.size(); ++i) {
        const QTextCharFormat f = formatAt(doc, int(i));
        const QString where = p.needle + u" @"_s + QString::number(i - at);
        const QStringList families = f.fontFamilies().toStringList();
        // An unset family list gives an empty string here, which is what a probe without a family
        // expects.
        QCOMPARE(families.value(0), p.family);
        if (p.points > 0)
            QCOMPARE(f.fontPointSize(), p.points);
        else
            QVERIFY2(!f.hasProperty(QTextFormat::FontPointSize), qPrintable(where));
        QVERIFY2((f.fontWeight() >= QFont::Bold) == p.bold, qPrintable(where + u" bold"_s));
        QVERIFY2(f.fontItalic() == p.italic, qPrintable(where + u" italic"_s));
        QVERIFY2(f.fontUnderline() == p.underline, qPrintable(where + u" underline"_s));
        QVERIFY2(f.fontStrikeOut() == p.strike, qPrintable(where + u" strike"_s));
        if (p.colour.isValid())
            QCOMPARE(f.foreground().color().rgb(), p.colour.rgb());
        else
            QVERIFY2(!f.hasProperty(QTextFormat::ForegroundBrush), qPrintable(where + u" colour"_s));
        QCOMPARE(f.isAnchor() ? f.anchorHref() : QString(), p.href);
    }
}

} // namespace

// Slots ending in _data supply the rows for the slot of the same name. The class has no fields, so
// each test builds its own documents and none depends on another having run.
class TestRichText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTripKeepsFormattingAndPictures();
    void roundTripPlainAndEmpty();
    void fixtures_data();
    void fixtures();
    void fixtureAttachmentInPackage();
    void embeddedPicturesReadBack();
    void readerBoundsPictures();
    void readerRejectsBadRtf_data();
    void readerRejectsBadRtf();
    void htmlInlinesPictures();
    void sameContentComparesRuns();
    void insertDocumentKeepsPicturesApart();
    void linkFinder_data();
    void linkFinder();
    void linkedTextMakesOnlyWebLinks();
    void displayTextCarriesFontsAndColours();
    void normalisation_data();
    void normalisation();
};

// Builds six paragraphs: styled text, more styles with a link, Unicode, a centred one with three
// pictures, an empty one and a last bold one. They are written to RTFD, read back and compared run
// by run. Each run gets a fresh format object so that no attribute carries over from the run
// before.
void TestRichText::roundTripKeepsFormattingAndPictures() {
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextCharFormat plain;
    c.insertText(u"Plain start, "_s, plain);
    QTextCharFormat serif;
    serif.setFontFamilies({u"DejaVu Serif"_s});
    serif.setFontPointSize(14);
    c.insertText(u"serif 14"_s, serif);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    c.insertText(u" bold"_s, bold);
    QTextCharFormat italicRed;
    italicRed.setFontItalic(true);
    italicRed.setForeground(QColor(200, 10, 20));
    c.insertText(u" italic red"_s, italicRed);
    c.insertBlock();
    QTextCharFormat ul;
    ul.setFontUnderline(true);
    c.insertText(u"underlined"_s, ul);
    QTextCharFormat st;
    st.setFontStrikeOut(true);
    st.setFontPointSize(9.5);
    c.insertText(u" struck"_s, st);
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(u"https://example.com/a?b=1&c=\"d\"#e"_s);
    c.insertText(u" the link"_s, link);
    // Braces and backslashes are RTF syntax and the tab has its own control word, so the writer
    // must escape them for this run to come back unchanged.
    c.insertText(u" {braces} \\slash\\ tab\there"_s, plain);
    c.insertBlock();
    // U+2028 is a line break inside a paragraph; plainText gives it back as a newline. The emoji
    // lies outside the 16-bit range and takes two UTF-16 units.
    c.insertText(u"Unicode: Grüße, 日本語, emoji 😀, quote “x”, nbsp\u00A0end\u2028second line"_s, plain);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    c.insertBlock(centred);
    const QImage a = testImage(7, 5, qRgb(1, 2, 3));
    const QImage b = testImage(16, 9, qRgb(90, 80, 70));
    const QImage d = testImage(1, 1, qRgb(255, 255, 255));
    c.insertText(u"pictures "_s, plain);
    RichText::insertPicture(c, a, u"first.png"_s);
    c.insertText(u" between "_s, plain);
    RichText::insertPicture(c, b, u"Pasted Graphic.tiff"_s);
    RichText::insertPicture(c, d, u"first.png"_s); // same wanted name, different picture
    // An explicit empty block format ends the centring, which a plain insertBlock() would carry
    // into the new paragraph.
    c.insertBlock(QTextBlockFormat());
    c.insertBlock(QTextBlockFormat());
    c.insertText(u"after an empty paragraph"_s, bold);

    const QByteArray rtfd = RichText::toRtfd(doc);
    const auto package = FlatRtfd::read(rtfd);
    QVERIFY(package);
    QCOMPARE(package->attachments.size(), 3);
    QString error;
    const auto back = RichText::fromRtfd(rtfd, &error);
    QVERIFY2(back, qPrintable(error));

    QCOMPARE(RichText::plainText(*back), RichText::plainText(doc));
    // The text cannot show this alone: a line break and a paragraph end both appear as a newline
    // in it. The count tells whether one was turned into the other.
    QCOMPARE(back->blockCount(), doc.blockCount());
    QVERIFY(RichText::sameContent(*back, *RichText::fromRtfd(rtfd))); // reading is deterministic

    checkProbe(*back, {u"Plain start"_s});
    checkProbe(*back, {u"serif 14"_s, u"DejaVu Serif"_s, 14});
    checkProbe(*back, {u" bold"_s, {}, 0, true});
    checkProbe(*back, {u" italic red"_s, {}, 0, false, true, false, false, QColor(200, 10, 20)});
    checkProbe(*back, {u"underlined"_s, {}, 0, false, false, true});
    checkProbe(*back, {u" struck"_s, {}, 9.5, false, false, false, true});
    // A quote cannot stand inside the field instruction; it travels percent-encoded, the same URL.
    checkProbe(
        *back,
        {u" the link"_s, {}, 0, false, false, false, false, {}, u"https://example.com/a?b=1&c=%22d%22#e"_s});
    checkProbe(*back, {u" {braces} \\slash\\ tab\there"_s});
    checkProbe(*back, {u"Grüße, 日本語, emoji 😀, quote “x”, nbsp\u00A0end\nsecond line"_s});
    checkProbe(*back, {u"after an empty paragraph"_s, {}, 0, true});
    QCOMPARE(back->findBlockByNumber(3).blockFormat().alignment(), Qt::AlignHCenter);
    QCOMPARE(back->findBlockByNumber(0).blockFormat().alignment(), Qt::AlignLeft);

    const QList<int> pics = picturePositions(*back);
    QCOMPARE(pics, picturePositions(doc));
    const QList<QImage> expected = {a, b, d};
    QStringList names;
    for (int i = 0; i < pics.size(); ++i) {
        const QTextImageFormat f = formatAt(*back, pics[i]).toImageFormat();
        QVERIFY(f.isValid());
        names << f.name();
        const QImage got = RichText::pictureImage(*back, f).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(got, decodedPng(pngBytes(expected[i])));
        QCOMPARE(got, expected[i]); // PNG is lossless: the very pixels
    }
    names.removeDuplicates();
    // Two pictures asked for the name "first.png" but differ in pixels, so they need separate
    // names; otherwise one would replace the other in the package.
    QCOMPARE(names.size(), 3);

    // Writing what was read gives the same bytes: nothing drifts on a second trip.
    QCOMPARE(RichText::toRtfd(*back), rtfd);
}

void TestRichText::roundTripPlainAndEmpty() {
    // The third text ends with an empty paragraph. It has to survive although a final paragraph
    // mark in RTF can also mean just the end of the last paragraph, so the writer and the reader
    // must agree on it.
    for (const QString& text : {QString(), u"one line"_s, u"two\nparagraphs\n"_s}) {
        QTextDocument doc;
        doc.setPlainText(text);
        const auto back = RichText::fromRtfd(RichText::toRtfd(doc));
        QVERIFY(back);
        QCOMPARE(RichText::plainText(*back), text);
        QVERIFY(RichText::sameContent(*back, doc));
    }
}

// In the first row the expected values follow from the RTF: \fs counts half-points, so \fs28 is 14
// pt. The style suffix of a font name is dropped, so Times-Italic gives the family "Times" and \i
// the slant. The colour table starts with an empty entry 0, the default, so \cf2 is (251, 2, 7)
// and \cf0 leaves no colour set.
void TestRichText::fixtures_data() {
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("text");
    // An empty probe list means that only the text is compared.
    QTest::addColumn<QList<Probe>>("probes");

    // What the other platform's text system writes for a short styled note.
    QTest::newRow("cocoa styled note")
        << QByteArray(R"({\rtf1\ansi\ansicpg1252\cocoartf2761
\cocoatextscaling0\cocoaplatform0{\fonttbl\f0\fswiss\fcharset0 Helvetica;\f1\fswiss\fcharset0 Helvetica-Bold;\f2\froman\fcharset0 Times-Italic;
}
{\colortbl;\red255\green255\blue255;\red251\green2\blue7;\red0\green0\blue233;}
{\*\expandedcolortbl;;\cssrgb\c100000\c14913\c0;\cssrgb\c0\c0\c93333;}
\paperw11900\paperh16840\margl1440\margr1440\vieww11520\viewh8400\viewkind0
\pard\tx566\tx1133\tx1700\pardirnatural\partightenfactor0

\f0\fs24 \cf0 Hello 
\f1\b world
\f0\b0 , 
\f2\i\fs28 \cf2 red italic
\f0\i0\fs24 \cf0 \
\pard\pardirnatural\qc\partightenfactor0
\ul centred\ulnone  and \strike \strikec0 gone\strike0\striked0 \expnd0\expndtw0\kerning0
 {\field{\*\fldinst{HYPERLINK "https://example.com/"}}{\fldrslt \cf3 \ul \ulc3 a link}}.}
)") << u"Hello world, red italic\ncentred and gone a link."_s
        << QList<Probe>{
               {u"Hello "_s, u"Helvetica"_s, 12},
               {u"world"_s, u"Helvetica"_s, 12, true},
               {u"red italic"_s, u"Times"_s, 14, false, true, false, false, QColor(251, 2, 7)},
               {u"centred"_s, u"Helvetica"_s, 12, false, false, true},
               {u"gone"_s, u"Helvetica"_s, 12, false, false, false, true},
               {u"a link"_s, u"Helvetica"_s, 12, false, false, true, false, QColor(0, 0, 233),
                u"https://example.com/"_s},
           };
    QTest::newRow("unicode and code page")
        << QByteArray(R"({\rtf1\ansi\ansicpg1252\uc1 caf\'e9 \'93q\'94 \u8364?uro {\uc0\u8220 x\u8221 } )"
                      R"(\u-10179?\u-8704? \u26085?\u26412?\emdash\tab x\line y\~z})")
        << u"café “q” €uro “x” 😀 日本—\tx\ny\u00A0z"_s << QList<Probe>{{u"café"_s}};
    // A group marked \* with an unknown word is dropped whole, nested groups included. An unknown
    // word without that mark loses only itself and its number: "kept" after \madeupword12 stays.
    QTest::newRow("unknown destinations and words are skipped")
        << QByteArray(
               R"({\rtf1{\*\generator Other 1.0;}{\info{\title T}{\author A}}{\*\unknowndest lost {nested} text})"
               R"({\stylesheet{\s0 Normal;}}\madeupword12 kept{\*\bkmkstart b}{\*\bkmkend b} text})")
        << u"kept text"_s << QList<Probe>{{u"kept text"_s}};
    // \plain drops bold and italic and returns to the font of \deff0, so "plain" has the family
    // Arial while text before any \plain or \f has none. Closing the inner group brings bold and
    // italic back for " again".
    QTest::newRow("plain resets, group scopes")
        << QByteArray(
               R"({\rtf1{\fonttbl{\f0 Arial;}{\f1 Courier New;}}\deff0 {\b\i bold {\plain plain} again} after})")
        << u"bold plain again after"_s
        << QList<Probe>{{u"bold "_s, {}, 0, true, true},
                        {u"plain"_s, u"Arial"_s},
                        {u" again"_s, {}, 0, true, true},
                        {u" after"_s}};
    // Here the final \par closes the last paragraph. In the next row, whose header carries
    // \cocoartf, the final paragraph mark opens one more empty line instead.
    QTest::newRow("word processor ends the last paragraph with par")
        << QByteArray("{\\rtf1 one\\par two\\par }") << u"one\ntwo"_s << QList<Probe>{};
    QTest::newRow("cocoa: a final par is an empty line")
        << QByteArray("{\\rtf1\\ansi\\cocoartf2761 one\\\n}") << u"one\n"_s << QList<Probe>{};
    // The end of input closes the open groups, so a document cut short still gives its text and
    // formatting.
    QTest::newRow("missing closing brace keeps text")
        << QByteArray(R"({\rtf1 {\b unfinished)") << u"unfinished"_s
        << QList<Probe>{{u"unfinished"_s, {}, 0, true}};
    // The five bytes after "\bin5 " are "}}}{x". They must be skipped by count: taken as syntax,
    // the braces would close the document before "b".
    QTest::newRow("binary data is not text")
        << QByteArray("{\\rtf1 a{\\*\\blob\\bin5 }}}{x}b}") << u"ab"_s << QList<Probe>{};
    // The placeholder byte 0xAC has to go together with the picture; kept, it would show up as a
    // stray character between x and y.
    QTest::newRow("picture without its package entry is left out")
        << QByteArray("{\\rtf1 x{{\\NeXTGraphic missing.png \\width400 \\height400 "
                      "\\appleattachmentpadding0\n}\xac}y}")
        << u"xy"_s << QList<Probe>{};
}

void TestRichText::fixtures() {
    QFETCH(QByteArray, rtf);
    QFETCH(QString, text);
    QFETCH(QList<Probe>, probes);
    QString error;
    // The null argument means that no package entries are at hand, so a \NeXTGraphic reference
    // finds nothing.
    const auto doc = RichText::fromRtf(rtf, nullptr, &error);
    QVERIFY2(doc, qPrintable(error));
    QCOMPARE(RichText::plainText(*doc), text);
    for (const Probe& p : probes) {
        checkProbe(*doc, p);
        // A failure inside checkProbe ends only that helper, so the loop has to stop here itself.
        if (QTest::currentTestFailed())
            return;
    }
}

void TestRichText::fixtureAttachmentInPackage() {
    // A package as the other platform writes it: preferred names, a TIFF attachment wrapped in its
    // own folder, the RTF referring to it with a MacRoman placeholder byte.
    const QImage img = testImage(12, 8, qRgb(5, 6, 7)).convertToFormat(QImage::Format_RGB32);
    const QByteArray tiff = encode(img, "tiff");
    // encode() only warns when the TIFF writer is absent; the test would otherwise fail further
    // down with a less clear message.
    QVERIFY(!tiff.isEmpty());
    // The inner group names the package entry and the byte 0xAC after it marks the picture's
    // place. In the declared code page 1252 that byte would be "¬", so the reader must take it as
    // the placeholder and not as text.
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2761\n{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;}\n"
        "{\\colortbl;\\red255\\green255\\blue255;}\n\\pard\\f0\\fs24 \\cf0 before "
        "{{\\NeXTGraphic Pasted Graphic 1.tiff \\width240 \\height160 \\appleattachmentpadding0 "
        "\\appleembedtype0 \\appleaqc\n}\xac} after}";
    const QByteArray data =
        flat(folderRecord({{"__@PreferredName@__", bytesRecord("note.rtfd")},
                           {"Pasted Graphic 1.tiff",
                            folderRecord({{"__@UTF8PreferredName@__", bytesRecord("Pasted Graphic 1.tiff")},
                                          {"..", bytesRecord(tiff)}})},
                           {"TXT.rtf", bytesRecord(rtf)}}));
    QString error;
    const auto doc = RichText::fromRtfd(data, &error);
    QVERIFY2(doc, qPrintable(error));
    QCOMPARE(RichText::plainText(*doc), u"before \uFFFC after"_s);
    // "before " has seven characters, so the picture stands at position 7.
    const QTextImageFormat f = formatAt(*doc, 7).toImageFormat();
    QVERIFY(f.isValid());
    QCOMPARE(f.width(), 0.0); // 240 twips = 12 pt: the natural size, nothing to record
    QCOMPARE(RichText::pictureImage(*doc, f).convertToFormat(QImage::Format_RGB32), img);
    checkProbe(*doc, {u" after"_s, u"Helvetica"_s, 12});

    // Written again, the picture becomes a PNG entry named after the original.
    const auto package = FlatRtfd::read(RichText::toRtfd(*doc));
    QVERIFY(package);
    QCOMPARE(package->attachments.size(), 1);
    QCOMPARE(package->attachments[0].first, u"Pasted Graphic 1.png"_s);
    // The size is written although the format records none: 12 x 8 pixels at 20 twips each give
    // 240 and 160.
    QVERIFY(package->rtf.contains("\\NeXTGraphic Pasted Graphic 1.png \\width240 \\height160"));
    QCOMPARE(decodedPng(package->attachments[0].second), img.convertToFormat(QImage::Format_ARGB32));
}

// In the embedded form the PNG travels inside the RTF itself, so fromRtf needs no package to
// restore it.
void TestRichText::embeddedPicturesReadBack() {
    QTextDocument doc;
    QTextCursor c(&doc);
    c.insertText(u"x"_s);
    const QImage img = testImage(9, 4, qRgb(3, 3, 3));
    RichText::insertPicture(c, img, u"p.png"_s);
    const QByteArray rtf = RichText::toRtf(doc, RichText::Pictures::Embedded);
    QVERIFY(rtf.contains("\\pict\\pngblip"));
    const auto back = RichText::fromRtf(rtf);
    QVERIFY(back);
    QCOMPARE(RichText::plainText(*back), u"x\uFFFC"_s);
    const QImage got = RichText::pictureImage(*back, formatAt(*back, 1).toImageFormat());
    QCOMPARE(got.convertToFormat(QImage::Format_ARGB32), img);

    const QByteArray omitted = RichText::toRtf(doc, RichText::Pictures::Omitted);
    // Omitted leaves no placeholder behind either: the text is "x" alone.
    QCOMPARE(RichText::plainText(*RichText::fromRtf(omitted)), u"x"_s);
}

void TestRichText::readerBoundsPictures() {
    auto pict = [](const QImage& img) -> QByteArray {
        return "{\\pict\\pngblip " + pngBytes(img).toHex() + "}";
    };
    auto plain = [](int side) {
        QImage img(side, side, QImage::Format_Mono);
        img.fill(1);
        return img; // compresses to a few kilobytes, decodes to side * side pixels
    };
    // Too large on its own (49 Mpx); then 25 + 25 Mpx fit the document's budget and a third does not.
    const QByteArray rtf = "{\\rtf1 a" + pict(plain(7000)) + "b" + pict(plain(5000)) + "c" +
                           pict(plain(5000)) + "d" + pict(plain(5000)) + "e}";
    const auto doc = RichText::fromRtf(rtf);
    QVERIFY(doc);
    // The gap after "a" is the 49 Mpx picture. The document budget takes 50 Mpx, so a separate
    // limit per picture must have refused it, and it was not charged to the budget, or the next
    // two would no longer fit. The gap after "d" is the third 25 Mpx picture, which would bring
    // the total to 75.
    QCOMPARE(RichText::plainText(*doc), u"ab\uFFFCc\uFFFCde"_s);

    // Many pictures under one name each get their own name, in linear time.
    QByteArray many = "{\\rtf1 ";
    const QByteArray one = pict(testImage(1, 1, 0));
    for (int i = 0; i < 3000; ++i)
        many += one;
    many += "}";
    const auto manyDoc = RichText::fromRtf(many);
    QVERIFY(manyDoc);
    QSet<QString> names;
    for (int pos : picturePositions(*manyDoc))
        names.insert(formatAt(*manyDoc, pos).toImageFormat().name());
    // The pictures are identical, yet the reader gives each its own name; it does not merge them
    // by content.
    QCOMPARE(names.size(), 3000);
}

void TestRichText::readerRejectsBadRtf_data() {
    QTest::addColumn<QByteArray>("rtf");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not rtf") << QByteArray("{\\rtfx hello}");
    QTest::newRow("html") << QByteArray("<b>hi</b>");
    // The braces balance, so depth alone is the ground for refusal.
    QTest::newRow("nested too deeply")
        << QByteArray("{\\rtf1 " + QByteArray(5000, '{') + "x" + QByteArray(5000, '}') + "}");
    // The count after \bin must be checked against the bytes left before anything is skipped; the
    // next row covers a count that would move the reader backwards.
    QTest::newRow("binary length past the end") << QByteArray("{\\rtf1 \\bin99999 abc}");
    QTest::newRow("negative binary length") << QByteArray("{\\rtf1 \\bin-5 abc}");
}

void TestRichText::readerRejectsBadRtf() {
    QFETCH(QByteArray, rtf);
    QString error;
    // A refusal is a null document together with a reason in error; callers may rely on both.
    QVERIFY(!RichText::fromRtf(rtf, nullptr, &error));
    QVERIFY(!error.isEmpty());
}

void TestRichText::htmlInlinesPictures() {
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(u"https://example.org/"_s);
    c.insertText(u"see "_s);
    c.insertText(u"here"_s, link);
    RichText::insertPicture(c, testImage(3, 3, 0), u"a.png"_s);
    const QString html = RichText::toHtml(doc);
    QVERIFY(html.contains(u"<a href=\"https://example.org/\">"_s));
    QVERIFY(html.contains(u"src=\"data:image/png;base64,"_s));
    // The internal scheme means nothing outside the document, so no reference with it may remain
    // in the HTML.
    QVERIFY(!html.contains(u"ostrel-attachment"_s));
    // The original keeps its attachment name.
    QVERIFY(formatAt(doc, 8).toImageFormat().name().startsWith(u"ostrel-attachment:"_s));
}

void TestRichText::sameContentComparesRuns() {
    QTextDocument a, b;
    QTextCursor ca(&a), cb(&b);
    ca.insertText(u"ab"_s);
    cb.insertText(u"a"_s);
    cb.insertText(u"b"_s); // split differently, same content
    QVERIFY(RichText::sameContent(a, b));
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    // Selects the second character only, so that the texts still match and the format alone makes
    // the difference.
    cb.setPosition(1);
    cb.setPosition(2, QTextCursor::KeepAnchor);
    cb.mergeCharFormat(bold);
    QVERIFY(!RichText::sameContent(a, b));

    QTextDocument p1, p2;
    QTextCursor c1(&p1), c2(&p2);
    // The two documents hold separate resources, so equality has to come from the pixels and not
    // from a shared image object.
    RichText::insertPicture(c1, testImage(2, 2, 0), u"x.png"_s);
    RichText::insertPicture(c2, testImage(2, 2, 0), u"x.png"_s);
    QVERIFY(RichText::sameContent(p1, p2));
    QTextDocument p3;
    QTextCursor c3(&p3);
    RichText::insertPicture(c3, testImage(2, 2, qRgb(9, 9, 9)), u"x.png"_s);
    QVERIFY(!RichText::sameContent(p1, p3)); // same name, other pixels
}

void TestRichText::insertDocumentKeepsPicturesApart() {
    // Two documents that both call their (different) pictures "a.png", inserted into one.
    QTextDocument one, two, target;
    QTextCursor c1(&one), c2(&two), ct(&target);
    RichText::insertPicture(c1, testImage(3, 3, qRgb(1, 0, 0)), u"a.png"_s);
    RichText::insertPicture(c2, testImage(3, 3, qRgb(0, 9, 0)), u"a.png"_s);
    // Names are settled against the pictures the target already holds: a different picture under a
    // taken name is renamed, an identical one reuses the entry. The three insertions thus end up
    // with two names.
    RichText::insertDocument(ct, one);
    RichText::insertDocument(ct, two);
    RichText::insertDocument(ct, one); // the same picture again shares its name
    QCOMPARE(RichText::plainText(target), u"\uFFFC\uFFFC\uFFFC"_s);
    QCOMPARE(RichText::pictureImage(target, formatAt(target, 0).toImageFormat()),
             testImage(3, 3, qRgb(1, 0, 0)));
    QCOMPARE(RichText::pictureImage(target, formatAt(target, 1).toImageFormat()),
             testImage(3, 3, qRgb(0, 9, 0)));
    QCOMPARE(formatAt(target, 2).toImageFormat().name(), formatAt(target, 0).toImageFormat().name());
    QVERIFY(formatAt(target, 1).toImageFormat().name() != formatAt(target, 0).toImageFormat().name());
    // The copy of a document holds its own pictures.
    const auto copied = RichText::copy(target);
    QVERIFY(RichText::sameContent(*copied, target));
    // The lookup goes through the copy itself, so it succeeds only if the picture's data was
    // copied along with its name.
    QCOMPARE(RichText::pictureImage(*copied, formatAt(*copied, 1).toImageFormat()),
             testImage(3, 3, qRgb(0, 9, 0)));
}

void TestRichText::linkFinder_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");  // "matched text|url"
    QTest::addColumn<QStringList>("linked"); // anchors that ostrelLinkedText makes
    // The full stop that ends the sentence is not part of the link, and a bare www address gets an
    // http scheme.
    QTest::newRow("https and bare www")
        << u"go to https://example.com/path?q=1 or www.example.org."_s
        << QStringList{u"https://example.com/path?q=1|https://example.com/path?q=1"_s,
                       u"www.example.org|http://www.example.org"_s}
        << QStringList{u"https://example.com/path?q=1"_s, u"http://www.example.org"_s};
    // The www part of a mail address must not be mistaken for a web address.
    QTest::newRow("mail address") << u"write to someone@www.example.com or me@example.com"_s << QStringList{}
                                  << QStringList{};
    // findLinks reports ftp addresses, but ostrelLinkedText makes no anchor of them, which is why
    // the two lists are kept apart.
    QTest::newRow("ftp found, not linked")
        << u"ftp://files.example.com/a"_s
        << QStringList{u"ftp://files.example.com/a|ftp://files.example.com/a"_s} << QStringList{};
    // The matched text keeps its capitals, so that its position and length fit the source. In the
    // URL, scheme and host become lower case while the path "/X" stays as typed.
    QTest::newRow("capital scheme") << u"HTTPS://EXAMPLE.COM/X"_s
                                    << QStringList{u"HTTPS://EXAMPLE.COM/X|https://example.com/X"_s}
                                    << QStringList{u"https://example.com/X"_s};
    // A closing bracket belongs to the link only if its opening one lies inside it: "A_(b)" keeps
    // its pair, while the bracket that closes "(see" is left out along with the comma.
    QTest::newRow("brackets and punctuation")
        << u"(see https://en.example.org/wiki/A_(b)), then http://x.example/y!"_s
        << QStringList{u"https://en.example.org/wiki/A_(b)|https://en.example.org/wiki/A_(b)"_s,
                       u"http://x.example/y|http://x.example/y"_s}
        << QStringList{u"https://en.example.org/wiki/A_(b)"_s, u"http://x.example/y"_s};
    // A scheme without a host is not a link.
    QTest::newRow("scheme alone") << u"http:// nothing"_s << QStringList{} << QStringList{};
    QTest::newRow("empty") << QString() << QStringList{} << QStringList{};
}

void TestRichText::linkFinder() {
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    QFETCH(QStringList, linked);
    QStringList got;
    for (const FoundLink& l : findLinks(text))
        got << text.mid(l.start, l.length) + u'|' + l.url.toString();
    QCOMPARE(got, found);

    const auto doc = ostrelLinkedText(text);
    QCOMPARE(RichText::plainText(*doc), text);
    QStringList anchors;
    // A fragment is a run with one format, so each link shows up as one anchor however many
    // characters it has.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                anchors << it.fragment().charFormat().anchorHref();
    QCOMPARE(anchors, linked);
}

void TestRichText::linkedTextMakesOnlyWebLinks() {
    // The address has 19 characters and covers positions 2 to 20; position 22 is the "b" after it.
    const auto doc = ostrelLinkedText(u"a https://example.com b"_s);
    // Only the link's characters are anchors.
    QVERIFY(!formatAt(*doc, 0).isAnchor());
    QVERIFY(formatAt(*doc, 2).isAnchor());
    QVERIFY(!formatAt(*doc, 22).isAnchor());
    // Empty input gives an empty document, not a null pointer.
    QVERIFY(ostrelLinkedText(QString())->isEmpty());
}

void TestRichText::displayTextCarriesFontsAndColours() {
    QTextDocument doc;
    QTextCursor c(&doc);
    c.insertText(u"plain "_s);
    QTextCharFormat f;
    f.setFontFamilies({u"DejaVu Sans"_s});
    f.setFontPointSize(14);
    f.setFontWeight(QFont::Bold);
    f.setForeground(Qt::red);
    c.insertText(u"bold red"_s, f);
    RichText::insertPicture(c, testImage(2, 2, 0), u"p.png"_s);

    const auto shown = ostrelDisplayText(doc);
    QVERIFY(shown);
    QCOMPARE(RichText::plainText(*shown), RichText::plainText(doc));
    const QTextCharFormat plainFmt = formatAt(*shown, 0);
    // A run without formatting must stay without it: a family, size or colour filled in here would
    // override whatever default the display uses.
    QVERIFY(!plainFmt.hasProperty(QTextFormat::FontFamilies));
    QVERIFY(!plainFmt.hasProperty(QTextFormat::FontPointSize));
    QVERIFY(!plainFmt.hasProperty(QTextFormat::ForegroundBrush));
    // "plain " takes positions 0 to 5 and "bold red" 6 to 13, so 7 lies inside the styled run and
    // 14 is the picture.
    const QTextCharFormat styled = formatAt(*shown, 7);
    QCOMPARE(styled.font().pointSizeF(), 14.0);
    QCOMPARE(styled.font().weight(), QFont::Bold);
    QCOMPARE(styled.fontFamilies().toStringList().value(0), u"DejaVu Sans"_s);
    QCOMPARE(styled.foreground().color(), QColor(Qt::red));
    // The display document holds its own copy of the picture.
    const QImage pic = RichText::pictureImage(*shown, formatAt(*shown, 14).toImageFormat());
    QCOMPARE(pic, testImage(2, 2, 0));
}

void TestRichText::normalisation_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    // Where this is true, the result must match Qt's own decoding of the input pixel for pixel.
    // Where it is false that comparison is skipped, and the row relies on size, chunks and any
    // special check.
    QTest::addColumn<bool>("lossless");
    QTest::addColumn<QSize>("size");
    // Alpha is dropped because the same image is also written in formats such as JPEG that cannot
    // store it.
    const QImage opaque = testImage(10, 6, qRgb(10, 20, 30)).convertToFormat(QImage::Format_RGB32);
    QTest::newRow("png") << encode(opaque, "png") << true << true << QSize(10, 6);
    QTest::newRow("jpeg") << encode(opaque, "jpeg") << true << false << QSize(10, 6);
    QTest::newRow("tiff") << encode(opaque, "tiff") << true << true << QSize(10, 6);
    QTest::newRow("webp") << encode(opaque, "webp") << true << false << QSize(10, 6);
    QTest::newRow("bmp") << encode(opaque, "bmp") << true << true << QSize(10, 6);
    // Qt has no GIF writer: a 2x1 GIF (red, blue) written by hand.
    QTest::newRow("gif") << QByteArray::fromHex("474946383961"
                                                "0200"
                                                "0100"
                                                "800000" // header, 2-colour table
                                                "ff0000"
                                                "0000ff" // red, blue
                                                "2c"
                                                "00000000"
                                                "0200"
                                                "0100"
                                                "00" // image descriptor
                                                "02"
                                                "02"
                                                "440a"
                                                "00" // LZW: clear 0 1 end
                                                "3b")
                         << true << false << QSize(2, 1);
    // Metadata of every kind the readers keep: none of it may reach the stored PNG.
    QImage tagged = opaque;
    // The texts contain "secret" so that the test can search for that word in the result. The
    // resolution is about 300 dpi and would show up as a chunk of its own.
    tagged.setText(u"Comment"_s, u"secret note"_s);
    tagged.setText(u"Author"_s, u"secret author"_s);
    tagged.setDotsPerMeterX(11811);
    tagged.setDotsPerMeterY(11811);
    QTest::newRow("png with text and resolution") << encode(tagged, "png") << true << true << QSize(10, 6);
    QTest::newRow("jpeg with comment and resolution")
        << encode(tagged, "jpeg") << true << false << QSize(10, 6);
    // Orientation 6 means a quarter turn. The stored PNG has no orientation tag, so the pixels
    // themselves must be turned and 10 x 6 becomes 6 x 10.
    QTest::newRow("jpeg with EXIF, turned a quarter")
        << withExif(encode(opaque, "jpeg"), 6, "secret camera") << true << false << QSize(6, 10);
    QTest::newRow("png with alpha") << encode(testImage(7, 5, qRgba(200, 10, 30, 90)), "png") << true << true
                                    << QSize(7, 5);
    QTest::newRow("grey png") << encode(opaque.convertToFormat(QImage::Format_Grayscale8), "png") << true
                              << true << QSize(10, 6);
    QTest::newRow("16-bit png") << encode(opaque.convertToFormat(QImage::Format_RGBA64), "png") << true
                                << true << QSize(10, 6);
    QImage wide(10, 6, QImage::Format_RGB32);
    wide.fill(qRgb(40, 200, 60)); // a saturated green: its sRGB value differs from its P3 value
    wide.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    QTest::newRow("png with a wide-gamut profile") << encode(wide, "png") << true << false << QSize(10, 6);
    QTest::newRow("text") << QByteArray("just some text") << false << false << QSize();
    QTest::newRow("empty") << QByteArray() << false << false << QSize();
    // The signature (8 bytes) and the header chunk (25) take 33 bytes, so the cut falls inside the
    // header.
    QTest::newRow("truncated png") << encode(opaque, "png").left(30) << false << false << QSize();
}

void TestRichText::normalisation() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(bool, lossless);
    QFETCH(QSize, size);
    const auto png = normalizedImage(bytes);
    // A refusal is an empty optional; there is nothing further to check for such a row.
    QCOMPARE(png.has_value(), ok);
    if (!ok)
        return;
    QVERIFY(png->startsWith("\x89PNG\r\n\x1a\n"));
    const QImage out = QImage::fromData(*png, "PNG");
    QCOMPARE(out.size(), size);
    if (lossless)
        QCOMPARE(out.convertToFormat(QImage::Format_RGB32),
                 QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32));
    // This row is not compared as lossless, so its two known pixels are checked directly.
    if (QTest::currentDataTag() == QByteArrayView("gif")) {
        QCOMPARE(out.pixel(0, 0), qRgb(255, 0, 0));
        QCOMPARE(out.pixel(1, 0), qRgb(0, 0, 255));
    }
    // Pixels only: the header, the image data and the end, nothing else.
    QCOMPARE(pngChunks(*png), (QByteArrayList{"IHDR", "IDAT", "IEND"}));
    QVERIFY(!png->contains("secret"));
    const QByteArrayView tag(QTest::currentDataTag());
    if (tag == "16-bit png") {
        // Offset 24 is the 8-byte signature, the chunk's length and type (8) and the width and
        // height (8). The comparison in RGB32 above has 8 bits per channel and would not notice a
        // loss of depth.
        QCOMPARE(png->at(24), char(16)); // IHDR bit depth
        QCOMPARE(out.convertToFormat(QImage::Format_RGBA64),
                 QImage::fromData(bytes).convertToFormat(QImage::Format_RGBA64));
    }
    // The RGB32 comparison leaves alpha out, so transparency needs a check of its own.
    if (tag == "png with alpha")
        QCOMPARE(out.convertToFormat(QImage::Format_ARGB32),
                 QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32));
    if (tag == "png with a wide-gamut profile") {
        // The colours are kept by converting them to sRGB, the space an untagged PNG is read in.
        const QImage source = QImage::fromData(bytes);
        // Confirms that the encoded input really carried the profile; without it the comparison
        // below would prove nothing.
        QVERIFY(source.colorSpace() == QColorSpace(QColorSpace::DisplayP3));
        const QImage expected = source.convertedToColorSpace(QColorSpace::SRgb);
        QCOMPARE(out.pixel(3, 2), expected.pixel(3, 2));
        // The conversion must have changed the value: keeping the numbers and merely dropping the
        // profile would shift the visible colour. The fill is uniform, so any pixel would do.
        QVERIFY(out.pixel(3, 2) != source.pixel(3, 2));
    }
    // Normalising a normalised image changes nothing.
    QCOMPARE(normalizedImage(*png), png);
}

// Unlike the package tests, these need a GUI application object, because they work with fonts and
// text documents.
QTEST_MAIN(TestRichText)
#include "tst_richtext.moc"
