// Headings, lists and indents through RTF and flat RTFD: what HTML brings in survives the trip, and
// the list forms other word processors write read as lists.

#include "richtext/richtext.h"

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Short names for the expected rows, with capitals for the upper-case variants. A style not listed
// becomes "other", which matches no row and so shows up as a failure.
QString styleName(QTextListFormat::Style style) {
    switch (style) {
    case QTextListFormat::ListDisc:
        return u"disc"_s;
    case QTextListFormat::ListCircle:
        return u"circle"_s;
    case QTextListFormat::ListSquare:
        return u"square"_s;
    case QTextListFormat::ListDecimal:
        return u"decimal"_s;
    case QTextListFormat::ListLowerAlpha:
        return u"alpha"_s;
    case QTextListFormat::ListUpperAlpha:
        return u"ALPHA"_s;
    case QTextListFormat::ListLowerRoman:
        return u"roman"_s;
    case QTextListFormat::ListUpperRoman:
        return u"ROMAN"_s;
    default:
        return u"other"_s;
    }
}

// One line per paragraph: "h2 18pt bold | text", "disc/1 #0 | text" (list style, indent, which
// list of the document), "indent 2 | text". Sizes and weights are those of the paragraph's first run.
QStringList describe(const QTextDocument& doc) {
    QStringList lines;
    // Lists are numbered by first appearance, and blocks of one list share one QTextList object.
    // For an outer item, an inner one and a second outer one this gives #0, #1, #0, which shows
    // whether the outer list was continued or a new one begun.
    QList<const QTextList*> lists;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QStringList parts;
        const QTextBlockFormat bf = b.blockFormat();
        if (bf.headingLevel() > 0)
            parts << u"h"_s + QString::number(bf.headingLevel());
        // An empty paragraph has no fragment to ask, so the block's own character format stands in
        // for it.
        const QTextCharFormat cf = b.begin().atEnd() ? b.charFormat() : b.begin().fragment().charFormat();
        // A size is printed only when it is set explicitly. Body text without one reads "| body",
        // so a reader that adds a default size fails the row.
        if (cf.hasProperty(QTextFormat::FontPointSize))
            parts << QString::number(std::lround(cf.fontPointSize())) + u"pt"_s;
        if (cf.fontWeight() >= QFont::Bold)
            parts << u"bold"_s;
        // For a list item the list's indent is shown and the block's own is left out; the "indent"
        // form is for paragraphs outside lists.
        if (const QTextList* list = b.textList()) {
            if (!lists.contains(list))
                lists << list;
            parts << styleName(list->format().style()) + u'/' + QString::number(list->format().indent()) +
                         u" #"_s + QString::number(lists.indexOf(list));
        } else if (bf.indent() > 0) {
            parts << u"indent "_s + QString::number(bf.indent());
        }
        // Trimming removes the space left when there are no parts: " | body" becomes "| body", and
        // an empty paragraph becomes "|". Spaces at the end of a paragraph's text are lost too, so
        // rows cannot test for them.
        lines << QString(parts.join(u' ') + u" | "_s + b.text()).trimmed();
    }
    return lines;
}

std::unique_ptr<QTextDocument> fromHtml(const QString& html) {
    auto doc = std::make_unique<QTextDocument>();
    doc->setHtml(html);
    return doc;
}

} // namespace

// Each test with a _data function runs once per row of it. The first test starts from HTML and
// goes through our own writer and reader, the second feeds hand-written RTF to the reader alone,
// and the last looks at the written bytes. The first two compare documents in the text form made
// by describe().
class TestRichTextStructure : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void htmlSurvivesTheTrip_data();
    void htmlSurvivesTheTrip();
    void otherWritersLists_data();
    void otherWritersLists();
    void listMarkersForReadersWithoutListTables();
};

void TestRichTextStructure::htmlSurvivesTheTrip_data() {
    QTest::addColumn<QString>("html");
    // Compared only with documents that were read back. The source made from the HTML is checked
    // against the "plain" column alone.
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<QString>("plain");

    QTest::newRow("headings keep their size, weight and level")
        << u"<h1>Big</h1><h2>Title</h2><h3>Small</h3><p>body</p>"_s
        << QStringList{u"h1 24pt bold | Big"_s, u"h2 18pt bold | Title"_s, u"h3 15pt bold | Small"_s,
                       u"| body"_s}
        << u"Big\nTitle\nSmall\nbody"_s;
    QTest::newRow("bullet list") << u"<p>before</p><ul><li>one</li><li>two</li></ul><p>after</p>"_s
                                 << QStringList{u"| before"_s, u"disc/1 #0 | one"_s, u"disc/1 #0 | two"_s,
                                                u"| after"_s}
                                 << u"before\n\u2022 one\n\u2022 two\nafter"_s;
    QTest::newRow("numbered list") << u"<ol><li>first</li><li>second</li><li>third</li></ol>"_s
                                   << QStringList{u"decimal/1 #0 | first"_s, u"decimal/1 #0 | second"_s,
                                                  u"decimal/1 #0 | third"_s}
                                   << u"1. first\n2. second\n3. third"_s;
    // After the inner item, "b" has to return to list #0 instead of opening a third list. In the
    // plain text each level below the first adds two spaces.
    QTest::newRow("nested list continues its outer list")
        << u"<ul><li>a<ul style=\"list-style-type: circle\"><li>inner</li></ul></li><li>b</li></ul>"_s
        << QStringList{u"disc/1 #0 | a"_s, u"circle/2 #1 | inner"_s, u"disc/1 #0 | b"_s}
        << u"\u2022 a\n  \u25E6 inner\n\u2022 b"_s;
    // The inner numbers start at 1 and count only the items of their own list.
    QTest::newRow("numbered inside bullets")
        << u"<ul><li>a<ol><li>x</li><li>y</li></ol></li></ul>"_s
        << QStringList{u"disc/1 #0 | a"_s, u"decimal/2 #1 | x"_s, u"decimal/2 #1 | y"_s}
        << u"\u2022 a\n  1. x\n  2. y"_s;
    // The marker follows the style, so second in a lettered list is "b." and first in an
    // upper-case roman one is "I.".
    QTest::newRow("lettered and roman lists")
        << u"<ol type=\"a\"><li>p</li><li>q</li></ol><ol type=\"I\"><li>r</li></ol>"_s
        << QStringList{u"alpha/1 #0 | p"_s, u"alpha/1 #0 | q"_s, u"ROMAN/1 #1 | r"_s}
        << u"a. p\nb. q\nI. r"_s;
    // Nothing stands between the two lists, so only the change of style and list can keep them
    // from being read as one.
    QTest::newRow("two lists in a row stay apart")
        << u"<ul><li>dot</li></ul><ol><li>num</li></ol>"_s
        << QStringList{u"disc/1 #0 | dot"_s, u"decimal/1 #1 | num"_s} << u"\u2022 dot\n1. num"_s;
    QTest::newRow("heading above a list")
        << u"<h2>Plan</h2><ul><li>go</li></ul>"_s
        << QStringList{u"h2 18pt bold | Plan"_s, u"disc/1 #0 | go"_s} << u"Plan\n\u2022 go"_s;
    // The indent belongs to the paragraph format and leaves no trace in the plain text. The second
    // paragraph shows that it does not carry over.
    QTest::newRow("indented paragraph") << u"<p style=\"-qt-block-indent:2\">deep</p><p>flat</p>"_s
                                        << QStringList{u"indent 2 | deep"_s, u"| flat"_s} << u"deep\nflat"_s;
}

void TestRichTextStructure::htmlSurvivesTheTrip() {
    QFETCH(QString, html);
    QFETCH(QStringList, blocks);
    QFETCH(QString, plain);
    const auto source = fromHtml(html);
    // Checked before any conversion, so a failure here points to the HTML import or plainText()
    // and not to the RTF code.
    QCOMPARE(RichText::plainText(*source), plain);

    // Stored form, the form other applications paste, and the HTML those copies carry.
    QString error;
    const auto stored = RichText::fromRtfd(RichText::toRtfd(*source), &error);
    QVERIFY2(stored, qPrintable(error));
    // Compared with the row and not with the source, so the expected size, weight and list numbers
    // stand written out in the table.
    QCOMPARE(describe(*stored), blocks);
    QCOMPARE(RichText::plainText(*stored), plain);

    const auto rtf =
        RichText::fromRtf(RichText::toRtf(*source, RichText::Pictures::Embedded), nullptr, &error);
    QVERIFY2(rtf, qPrintable(error));
    QCOMPARE(describe(*rtf), blocks);

    // A second trip changes nothing more.
    const auto again = RichText::fromRtfd(RichText::toRtfd(*stored));
    QVERIFY(again);
    // Starts from the document already read back. Anything the reader adds and the writer then
    // writes out differently, such as an extra indent, would show here.
    QCOMPARE(describe(*again), blocks);
    const auto viaHtml = fromHtml(RichText::toHtml(*stored));
    // Only the text is compared on this way, markers included; sizes, weights and list numbers are
    // not.
    QCOMPARE(RichText::plainText(*viaHtml), plain);
}

void TestRichTextStructure::otherWritersLists_data() {
    // Bytes, not a QString, because RTF is an 8-bit format with its own escapes for other
    // characters.
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QStringList>("blocks");

    // The other platform's text system: list tables, \ls and \ilvl, markers in \listtext, a
    // backslash before each line end for a paragraph.
    QTest::newRow("text system bullets")
        << QByteArray(
               "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2709\n{\\fonttbl\\f0\\fswiss Helvetica;}\n"
               "{\\*\\listtable{\\list\\listtemplateid1\\listhybrid{\\listlevel\\levelnfc23\\levelnfcn23"
               "\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat1\\levelspace360\\levelindent0"
               "{\\*\\levelmarker \\{disc\\}}{\\leveltext\\leveltemplateid1\\'01\\uc0\\u8226 ;}"
               "{\\levelnumbers;}\\fi-360\\li720\\lin720 }{\\listname ;}\\listid1}}\n"
               "{\\*\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}}\n"
               "\\pard\\tx220\\tx720\\li720\\fi-720\\pardirnatural\\partightenfactor0\\ls1\\ilvl0"
               "\\f0\\fs24 \\cf0 {\\listtext\t\\uc0\\u8226 \t}one\\\n"
               "{\\listtext\t\\uc0\\u8226 \t}two\\\n"
               "\\pard\\pardirnatural\\partightenfactor0 \\cf0 after}")
        << QStringList{u"12pt disc/1 #0 | one"_s, u"12pt disc/1 #0 | two"_s, u"12pt | after"_s};
    // There is no list table to look up \ls1 in, so the marker has to tell the style: \'b7 in the
    // Symbol font gives a disc, "1." a decimal. \ilvl counts from 0, so \ilvl1 is indent 2. The
    // \pard inside the marker group must not end the list, and "two" stays an item although \ls1
    // is not repeated for it.
    QTest::newRow("word processor bullets, marker paragraph restated")
        << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}{\\f1 Symbol;}}"
                      "\\pard\\plain\\ls1\\ilvl0\\li720\\fi-360 {\\listtext\\pard\\plain\\f1 \\'b7\\tab}"
                      "one\\par {\\listtext\\pard\\plain\\f1 \\'b7\\tab}two\\par"
                      "\\pard\\plain\\ls1\\ilvl1\\li1440\\fi-360 {\\listtext\\pard\\plain 1.\\tab}deep\\par"
                      "\\pard\\plain plain\\par}")
        << QStringList{u"disc/1 #0 | one"_s, u"disc/1 #0 | two"_s, u"decimal/2 #1 | deep"_s, u"| plain"_s};
    // The form without \ls: \pntext holds the marker and \pn describes the numbering. The second
    // item has only a marker and still joins the first one's list; \pard then ends it.
    QTest::newRow("older numbered paragraphs")
        << QByteArray("{\\rtf1\\ansi{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec\\pnstart1}\\fi-360\\li720 "
                      "first\\par{\\pntext 2.\\tab}second\\par\\pard after\\par}")
        << QStringList{u"decimal/1 #0 | first"_s, u"decimal/1 #0 | second"_s, u"| after"_s};
    // The marker "i." can be roman or a letter. At the start of a list it reads as roman, but
    // after "h." it is the ninth letter, so "l9" stays in list #1. The empty paragraph between the
    // two lists gives the "|" entry.
    QTest::newRow("roman then letters past i")
        << QByteArray(
               "{\\rtf1\\ansi\\pard\\li720\\fi-360{\\listtext i.\\tab}r1\\par{\\listtext ii.\\tab}r2"
               "\\par\\pard\\par\\pard\\li720\\fi-360{\\listtext h.\\tab}l8\\par{\\listtext i.\\tab}l9\\par}")
        << QStringList{u"roman/1 #0 | r1"_s, u"roman/1 #0 | r2"_s, u"|"_s, u"alpha/1 #1 | l8"_s,
                       u"alpha/1 #1 | l9"_s};
    // \outlinelevel counts from 0, so 1 means a second-level heading, and \fs36 is 18pt. The last
    // paragraph has no \par and must still be kept.
    QTest::newRow("heading from its outline level")
        << QByteArray("{\\rtf1\\ansi\\pard\\outlinelevel1\\b\\fs36 Title\\par\\pard\\plain text}")
        << QStringList{u"h2 18pt bold | Title"_s, u"| text"_s};
}

void TestRichTextStructure::otherWritersLists() {
    QFETCH(QByteArray, rtf);
    QFETCH(QStringList, blocks);
    QString error;
    const auto doc = RichText::fromRtf(rtf, nullptr, &error);
    // A failed read gives an empty result, so this check must come before describe() dereferences
    // it, and it prints the reader's own message.
    QVERIFY2(doc, qPrintable(error));
    QCOMPARE(describe(*doc), blocks);
}

// The RTF carries each marker as text as well, so that a reader without list tables still shows
// bullets and numbers in front of the items.
void TestRichTextStructure::listMarkersForReadersWithoutListTables() {
    const auto doc = fromHtml(u"<ul><li>dot</li></ul><ol><li>one</li><li>two</li></ol>"_s);
    const QByteArray rtf = RichText::toRtf(*doc, RichText::Pictures::Embedded);
    QVERIFY2(rtf.contains("{\\listtext\\tab \\u8226?\\tab }{dot}"), rtf.constData());
    // The second item is the one tested, which shows that the written number counts up and is not
    // a fixed "1.".
    QVERIFY2(rtf.contains("{\\listtext\\tab 2.\\tab }{two}"), rtf.constData());
    // The real list definition has to be there as well, for readers that build lists from it and
    // ignore the marker text.
    QVERIFY(rtf.contains("{\\*\\listtable"));
}

QTEST_MAIN(TestRichTextStructure)
#include "tst_richtext_structure.moc"
