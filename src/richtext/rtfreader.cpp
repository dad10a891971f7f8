// RTF reader: RTF bytes -> QTextDocument. Tolerant of what word processors and the other platform's
// text system add (unknown control words are ignored, unknown "\*" destinations skipped whole) and
// defensive against hostile input: nesting depth, table sizes and picture sizes are bounded, and
// nothing is allocated beyond a small multiple of the input.

#include "richtext/attachmentnamer.h"
#include "richtext/richtext.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextList>
#include <algorithm>
#include <cctype>

namespace RichText {
namespace {

// Reads the input in one forward pass. parse() walks the bytes and keeps a stack of groups whose
// top holds the formatting and destination in force; control words go to word(), characters to
// text(). Those fill side buffers (fonts, colours, field instructions, list markers, picture data)
// or gather a run of equally formatted text that flushRun() writes at the cursor. Block formats
// and lists are settled when a paragraph ends, pictures when their group closes. Fonts, colours
// and links are looked up as read so far, so tables must precede the text that uses them.
constexpr int maxGroupDepth = 200;
// Applied separately to the font table, the colour table and the list of field instructions.
constexpr int maxTableEntries = 4096;
constexpr qint64 maxPicturePixels = 40'000'000;
constexpr qint64 maxDocumentPixels = 64'000'000; // all pictures of one document together
constexpr double maxPictureSide = 20000;         // points, for the displayed size

// Windows-1252 for 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr char16_t cp1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                     0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Bytes below 0x80 and from 0xA0 up equal their Unicode code points and pass through. The rest are
// looked up: 0x93 gives index 19, the left double quote U+201C. Positions without a character give
// U+FFFD.
char16_t fromCp1252(uchar b) {
    if (b >= 0x80 && b < 0xA0)
        return cp1252High[b - 0x80];
    return b;
}

// Says where a group's characters go. A new group copies its parent's value, so text in a group
// nested inside a skipped one is dropped too.
enum class Dest : quint8 { Text, Skip, FontTable, ColourTable, FieldInst, Graphic, Picture, ListText };

// Character formatting of a group. It is copied when a group opens and discarded when it closes,
// so formatting set inside braces ends with them. The defaulted comparison decides where a text
// run is split; a field added here takes part in that by itself.
struct CharState {
    int font = -1;       // -1: none given
    int halfPoints = -1; // -1: none given
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    // Index into the colour table. 0, the start value, makes charFormat() leave the text colour
    // unset.
    int colour = 0;
    int href = -1; // index into the reader's link list
    bool operator==(const CharState&) const = default;
};

// One open brace level. parse() copies the parent into each new group and then clears star, field
// and swallowNext, which must not be inherited.
struct Group {
    CharState cs;
    Dest dest = Dest::Text;
    int uc = 1;
    Qt::Alignment align = Qt::AlignLeft;
    bool star = false;        // "\*" seen: the next control word names an ignorable destination
    bool field = false;       // this group is a \field
    // Inherited by nested groups, which is how the \fldrslt group finds the instruction its
    // sibling \fldinst group collected.
    int fieldIndex = -1;      // the \field group this one belongs to (index into fieldInsts)
    bool swallowNext = false; // the character after an attachment group is its placeholder
};

struct Font {
    QString family;
    bool bold = false;
    bool italic = false;
};

// "Helvetica-Bold" and friends: the other platform names fonts by PostScript name.
Font fontFromName(QString name) {
    Font f;
    name = name.trimmed();
    const qsizetype dash = name.lastIndexOf(u'-');
    // A dash in first place does not count, as cutting there would leave an empty family.
    if (dash > 0) {
        const QString style = name.mid(dash + 1);
        static const QStringList known = {
            QStringLiteral("Regular"),     QStringLiteral("Roman"),        QStringLiteral("Bold"),
            QStringLiteral("Italic"),      QStringLiteral("Oblique"),      QStringLiteral("BoldItalic"),
            QStringLiteral("BoldOblique"), QStringLiteral("Medium"),       QStringLiteral("Light"),
            QStringLiteral("Semibold"),    QStringLiteral("SemiBold"),     QStringLiteral("BoldMT"),
            QStringLiteral("ItalicMT"),    QStringLiteral("BoldItalicMT"), QStringLiteral("Book")};
        // Only a known style suffix is cut off, so a family that has a hyphen of its own stays
        // whole. "Arial-BoldItalicMT" becomes family "Arial" with both flags set; "Arial-Light"
        // becomes "Arial" with neither.
        if (known.contains(style)) {
            f.bold = style.contains(u"Bold");
            f.italic = style.contains(u"Italic") || style.contains(u"Oblique");
            name.truncate(dash);
        }
    }
    f.family = name;
    return f;
}

// A list paragraph's marker as word processors write it ("•", "1.", "a)", "iv."): the style of a
// list that starts with it.
QTextListFormat::Style styleFromMarker(const QString& marker) {
    static const QRegularExpression lowerRoman(QStringLiteral("^[ivxlcdm]+[.)]?$"));
    static const QRegularExpression upperRoman(QStringLiteral("^[IVXLCDM]+[.)]?$"));
    if (marker.isEmpty())
        return QTextListFormat::ListDisc;
    const QChar first = marker.front();
    if (first.isDigit())
        return QTextListFormat::ListDecimal;
    // A first marker of "i." opens a roman list; an alphabetical one starts at "a.".
    if (marker.size() > 1 && lowerRoman.match(marker).hasMatch() && first != u'c' && first != u'd' &&
        first != u'm')
        return QTextListFormat::ListLowerRoman;
    // Same order for capitals: "IV." is roman, while "C." falls through to the alphabetical test
    // because C, D and M are excluded as first letters.
    if (marker.size() > 1 && upperRoman.match(marker).hasMatch() && first != u'C' && first != u'D' &&
        first != u'M')
        return QTextListFormat::ListUpperRoman;
    // The size test lets a lone "o" pass on to the circle bullet below, while "o." counts as an
    // alphabetical marker.
    if (marker.size() > 1 && first.isLower() && first.isLetter())
        return QTextListFormat::ListLowerAlpha;
    if (marker.size() > 1 && first.isUpper() && first.isLetter())
        return QTextListFormat::ListUpperAlpha;
    if (first == u'\u25E6' || first == u'o')
        return QTextListFormat::ListCircle;
    if (first == u'\u25AA' || first == u'\u25A0' || first == u'\u00A7')
        return QTextListFormat::ListSquare;
    return QTextListFormat::ListDisc;
}

// Letters continue an alphabetical list past "i." and "v.".
bool continuesList(QTextListFormat::Style list, QTextListFormat::Style marker) {
    const auto lower = [](QTextListFormat::Style s) {
        return s == QTextListFormat::ListLowerAlpha || s == QTextListFormat::ListLowerRoman;
    };
    const auto upper = [](QTextListFormat::Style s) {
        return s == QTextListFormat::ListUpperAlpha || s == QTextListFormat::ListUpperRoman;
    };
    // The ninth item of an "a." list is marked "i.", which styleFromMarker() reads as roman;
    // treating both lower-case styles as equal keeps it in its list. It also means that a roman
    // list directly following an alphabetical one under the same list number and indent is joined
    // to it.
    return list == marker || (lower(list) && lower(marker)) || (upper(list) && upper(marker));
}

// Holds the state of a single conversion. Nothing is reset between runs, so an object serves for
// one run(). The input bytes and the package are borrowed and must outlive that call.
class Reader {
public:
    Reader(QByteArrayView in, const RtfdPackage* package) : m_in(in), m_package(package) {}

    // Returns the finished document, or null with the reason in *error if error is given. The
    // local unique_ptr owns the document while m_doc and m_cursor work on it.
    std::unique_ptr<QTextDocument> run(QString* error) {
        auto doc = std::make_unique<QTextDocument>();
        m_doc = doc.get();
        m_cursor = QTextCursor(m_doc);
        // Undo stays off while the document is filled, so the import itself cannot be undone by
        // the user; it is switched on again just before returning.
        m_doc->setUndoRedoEnabled(false);
        m_cursor.beginEditBlock();
        const bool ok = parse();
        if (ok) {
            // Text after the last \par is still waiting in m_run and its block has no format yet,
            // so the last paragraph is finished here without opening another. After "a\par b\par"
            // there are three blocks, the third empty; a block of length 1 has just its separator,
            // and deleting the character before it merges it away.
            finishParagraph(false);
            // Word processors end every paragraph with \par, the last one too; the other platform's
            // text system writes \par for each line break, so there a final \par is an empty line.
            if (m_lastWasPar && !m_cocoa && m_doc->blockCount() > 1 && m_cursor.block().length() == 1)
                m_cursor.deletePreviousChar();
        }
        m_cursor.endEditBlock();
        if (!ok) {
            if (error)
                *error = m_error;
            return nullptr;
        }
        m_doc->setUndoRedoEnabled(true);
        return doc;
    }

private:
    bool fail(const char* why) {
        m_error = QString::fromLatin1(why);
        return false;
    }

    // Needs a non-empty stack. The reference is good until the next append or removal on m_groups,
    // so it must not be kept across either.
    Group& top() { return m_groups.last(); }

    bool parse() {
        qsizetype i = 0;
        const qsizetype n = m_in.size();
        // Anything before the first brace is passed over, and the signature is checked from there.
        while (i < n && m_in[i] != '{')
            ++i;
        if (!FlatRtfd::looksLikeRtf(m_in.sliced(i)))
            return fail("not RTF");
        while (i < n) {
            const char c = m_in[i];
            if (c == '{') {
                // Checked before pushing, so 200 open groups are accepted and the next "{" ends
                // the conversion with an error.
                if (m_groups.size() >= maxGroupDepth)
                    return fail("RTF groups nested too deeply");
                Group g = m_groups.isEmpty() ? Group{} : top();
                g.star = false;
                g.field = false;
                g.swallowNext = false;
                m_groups.append(g);
                ++i;
            } else if (c == '}') {
                if (m_groups.isEmpty())
                    return fail("unbalanced RTF group");
                closeGroup();
                ++i;
                if (m_groups.isEmpty())
                    return true; // the document ends here; anything after is ignored
            } else if (c == '\\') {
                if (m_groups.isEmpty())
                    return fail("RTF text outside the document group");
                if (!controlWord(i))
                    return false;
            } else if (c == '\r' || c == '\n') {
                // Line breaks in the source are mere layout, not text; a paragraph ends with \par
                // or with a backslash before the line break.
                ++i;
            } else {
                if (m_groups.isEmpty())
                    return fail("RTF text outside the document group");
                text(fromCp1252(uchar(c)), true);
                ++i;
            }
        }
        // A missing final "}" is common enough in hand-made RTF; keep what was read.
        while (!m_groups.isEmpty())
            closeGroup();
        return true;
    }

    // Reads one control word or symbol at m_in[i] == '\\' and advances i past it.
    bool controlWord(qsizetype& i) {
        const qsizetype n = m_in.size();
        ++i;
        if (i >= n)
            return true;
        const char c = m_in[i];
        // A backslash before a non-letter is a control symbol of exactly one character, with no
        // parameter and no delimiting space to swallow.
        if (!std::isalpha(uchar(c))) {
            ++i;
            switch (c) {
            case '\\':
            case '{':
            case '}':
                text(char16_t(c), true);
                break;
            case '~':
                text(0x00A0, true);
                break;
            case '_':
                text(0x2011, true);
                break;
            case '-':
                break; // optional hyphen
            case '*':
                // Kept on the group until the next call of word(), which reads and clears it.
                top().star = true;
                break;
            case '\'': {
                // "\'e9" gives 14 * 16 + 9 = 233, an e with acute accent. If two hex digits do not
                // follow, just the "\'" is consumed and what comes next is read as ordinary input.
                if (i + 2 <= n) {
                    const int hi = hexValue(m_in[i]);
                    const int lo = hexValue(m_in[i + 1]);
                    if (hi >= 0 && lo >= 0) {
                        text(fromCp1252(uchar(hi * 16 + lo)), true);
                        i += 2;
                    }
                }
                break;
            }
            case '\r':
            case '\n':
                // Before "\r\n" the backslash takes the "\r"; parse() then skips the "\n", so the
                // pair makes one paragraph end, not two.
                word("par", false, 0);
                break;
            default:
                break;
            }
            return true;
        }
        const qsizetype start = i;
        while (i < n && i - start < 32 && std::isalpha(uchar(m_in[i])))
            ++i;
        const QByteArrayView name = m_in.sliced(start, i - start);
        bool hasParam = false;
        qint64 param = 0;
        bool negative = false;
        // A minus belongs to the control word only if a digit follows. In "\b-x" it stays in the
        // input and becomes text.
        if (i < n && m_in[i] == '-' && i + 1 < n && std::isdigit(uchar(m_in[i + 1]))) {
            negative = true;
            ++i;
        }
        const qsizetype digits = i;
        // Digits past the tenth are consumed but not counted, so param cannot overflow; the clamp
        // below then brings it into int range. 9999999999 becomes 2147483647.
        while (i < n && std::isdigit(uchar(m_in[i]))) {
            if (i - digits < 10)
                param = param * 10 + (m_in[i] - '0');
            ++i;
        }
        if (i > digits)
            hasParam = true;
        if (negative)
            param = -param;
        param = std::clamp<qint64>(param, -2147483647LL, 2147483647LL);
        // One space ends the control word and is not text; a second one is. This must come before
        // the \bin branch, whose data starts right after that space.
        if (i < n && m_in[i] == ' ')
            ++i;
        // Handled here and not in word() because the data has to be stepped over in the input: its
        // bytes may contain braces and backslashes that would upset the group stack.
        if (name == "bin") {
            // Raw bytes follow; they are never text.
            const qint64 len = hasParam ? param : 0;
            // Compared with the bytes left before slicing, so neither the view nor i can run past
            // the end.
            if (len < 0 || len > n - i)
                return fail("RTF binary data runs past the end");
            if (top().dest == Dest::Picture && len > 0)
                m_picture.append(m_in.sliced(i, qsizetype(len)));
            i += qsizetype(len);
            return true;
        }
        word(name, hasParam, int(param));
        return true;
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    void word(QByteArrayView w, bool hasParam, int param) {
        Group& g = top();
        const bool star = g.star;
        g.star = false;

        // Control words that count as the characters a \u is followed by.
        if (m_skipChars > 0 && g.dest == Dest::Text) {
            --m_skipChars;
            return;
        }

        // Destinations.
        if (w == "fonttbl") {
            g.dest = Dest::FontTable;
            return;
        }
        if (w == "colortbl") {
            g.dest = Dest::ColourTable;
            return;
        }
        if (w == "field") {
            g.field = true;
            if (m_fieldInsts.size() < maxTableEntries) {
                m_fieldInsts.append(QString());
                g.fieldIndex = int(m_fieldInsts.size() - 1);
            } else {
                // Must be set explicitly, or this group would keep the index copied from an
                // enclosing field and add to that field's instruction.
                g.fieldIndex = -1;
            }
            return;
        }
        if (w == "fldinst") {
            g.dest = Dest::FieldInst;
            return;
        }
        if (w == "fldrslt") {
            // Expects the \fldinst group to be complete, as the link is worked out now from what
            // it collected. An instruction that is no link gives -1, so the result is plain text.
            g.dest = g.dest == Dest::Skip ? Dest::Skip : Dest::Text;
            if (g.fieldIndex >= 0)
                g.cs.href = linkFromInstruction(m_fieldInsts[g.fieldIndex]);
            return;
        }
        if (w == "NeXTGraphic") {
            // Inside skipped content the destination stays Skip, so nothing is collected and
            // closeGroup() inserts nothing. Otherwise the leftovers of the previous picture are
            // cleared.
            if (g.dest != Dest::Skip) {
                g.dest = Dest::Graphic;
                m_graphicName.clear();
                m_graphicWidth = m_graphicHeight = 0;
            }
            return;
        }
        if (w == "pict") {
            if (g.dest != Dest::Skip) {
                g.dest = Dest::Picture;
                m_picture.clear();
                m_pictureHex.clear();
                // Shared with \NeXTGraphic. Without the reset, a picture that gives no size would
                // be shown at the size of the one before.
                m_graphicWidth = m_graphicHeight = 0;
            }
            return;
        }
        if (w == "listtext" || w == "pntext") {
            // The marker of a list paragraph, written out for readers without list tables.
            if (g.dest != Dest::Skip) {
                g.dest = Dest::ListText;
                m_listMarker.clear();
            }
            return;
        }
        // Returning before the test of star below is what keeps "{\*\shppict{\pict ...}}" from
        // being skipped; the group keeps its inherited destination.
        if (w == "shppict" || w == "shpinst" || w == "shp") {
            return; // containers: their \pict is read
        }
        if (w == "stylesheet" || w == "info" || w == "header" || w == "footer" || w == "headerl" ||
            w == "headerr" || w == "headerf" || w == "footerl" || w == "footerr" || w == "footerf" ||
            w == "footnote" || w == "nonshppict" || w == "object" || w == "listtable" ||
            w == "listoverridetable" || w == "revtbl" || w == "rsidtbl" || w == "pn" || w == "xe" ||
            w == "tc" || w == "annotation" || w == "atnid" || w == "atnauthor" || w == "private" ||
            w == "pgdsctbl" || w == "filetbl" || w == "generator" || w == "title" || w == "author" ||
            w == "operator" || w == "comment" || w == "keywords" || w == "subject" || w == "doccomm" ||
            w == "txe" || w == "sp" || w == "sn" || w == "sv") {
            // \nonshppict is among these because it repeats, for older readers, the picture that
            // \shppict already supplied; reading both would insert it twice.
            g.dest = Dest::Skip;
            return;
        }
        // Has to follow the known destinations, since some of them are normally written with "\*"
        // as well, such as "\*\fldinst".
        if (star) {
            // An ignorable destination we do not know: its whole group is skipped.
            g.dest = Dest::Skip;
            return;
        }

        if (g.dest != Dest::Skip && w == "u") {
            int v = param;
            if (v < 0)
                v += 65536;
            text(char16_t(qBound(0, v, 65535)), false);
            m_skipChars = g.uc;
            return;
        }
        if (w == "uc") {
            g.uc = qBound(0, param, 8);
            return;
        }

        // From here on a word's meaning depends on the destination. Text and list markers go on to
        // the formatting words below, the others return.
        switch (g.dest) {
        case Dest::Skip:
            return;
        case Dest::FontTable:
            // Remembered until the ";" that ends the font's name, when text() stores the entry
            // under this number.
            if (w == "f" && hasParam)
                m_fontIndex = param;
            return;
        case Dest::ColourTable:
            if (w == "red")
                m_colour.setRed(qBound(0, param, 255));
            else if (w == "green")
                m_colour.setGreen(qBound(0, param, 255));
            else if (w == "blue")
                m_colour.setBlue(qBound(0, param, 255));
            // Tells an explicit black, "\red0\green0\blue0;", from an empty entry ";" that stands
            // for the default colour.
            if (w == "red" || w == "green" || w == "blue")
                m_colourSet = true;
            return;
        case Dest::Graphic:
            if (w == "width")
                m_graphicWidth = param;
            else if (w == "height")
                m_graphicHeight = param;
            return;
        case Dest::Picture:
            if (w == "picwgoal")
                m_graphicWidth = param;
            else if (w == "pichgoal")
                m_graphicHeight = param;
            return;
        case Dest::FieldInst:
            return;
        case Dest::ListText:
            if (w == "pard" || w == "par")
                return; // Word restates the paragraph inside its markers
            break;
        case Dest::Text:
            break;
        }

        CharState& cs = g.cs;
        // "\b" and "\b1" switch on, "\b0" switches off.
        const bool on = !hasParam || param != 0;
        m_lastWasPar = false;
        if (w == "cocoartf")
            m_cocoa = true;
        if (w == "par" || w == "sect" || w == "page" || w == "row") {
            // Section and page breaks and table rows are reduced to the end of a paragraph; table
            // cells become tabs below.
            finishParagraph(true);
            m_lastWasPar = true;
        } else if (w == "line") {
            // U+2028 breaks the line within the same block, so the paragraph's format and list
            // membership continue.
            text(0x2028, false);
        } else if (w == "tab" || w == "cell") {
            text(u'\t', false);
        } else if (w == "plain") {
            // The link comes from the enclosing field and not from formatting, so it survives the
            // reset.
            const int href = cs.href;
            cs = CharState{};
            cs.font = m_defaultFont;
            cs.href = href;
        } else if (w == "pard") {
            // Stored in both places: finishParagraph() takes the group's value while groups are
            // open, and m_align once the stack is empty.
            g.align = m_align = Qt::AlignLeft;
            m_para = Paragraph{};
        } else if (w == "ls") {
            m_para.list = qMax(0, param);
        } else if (w == "ilvl") {
            m_para.level = qBound(0, param, 8);
        } else if (w == "li") {
            // The upper limit is 14400 twips, or ten inches.
            m_para.leftTwips = qBound(0, param, 20 * 720);
        } else if (w == "outlinelevel") {
            // \outlinelevel counts from 0 and the heading level from 1, as 0 in m_para means no
            // heading.
            m_para.heading = qBound(0, param, 8) + 1;
        } else if (w == "ql") {
            g.align = m_align = Qt::AlignLeft;
        } else if (w == "qc") {
            g.align = m_align = Qt::AlignHCenter;
        } else if (w == "qr") {
            g.align = m_align = Qt::AlignRight;
        } else if (w == "qj") {
            g.align = m_align = Qt::AlignJustify;
        } else if (w == "f") {
            cs.font = hasParam ? param : -1;
        } else if (w == "deff") {
            // Does not touch the current font; \plain is what applies it.
            m_defaultFont = param;
        } else if (w == "fs") {
            // The unit is half a point, so a missing or non-positive size becomes 24, or 12 pt.
            cs.halfPoints = hasParam && param > 0 ? qMin(param, 3276) : 24;
        } else if (w == "b") {
            cs.bold = on;
        } else if (w == "i") {
            cs.italic = on;
        } else if (w == "ul" || w == "uld" || w == "uldash" || w == "uldb" || w == "ulth" || w == "ulw" ||
                   w == "ulwave") {
            cs.underline = on;
        } else if (w == "ulnone") {
            cs.underline = false;
        } else if (w == "strike" || w == "striked") {
            cs.strike = on;
        } else if (w == "cf") {
            cs.colour = qMax(0, param);
        } else if (w == "emdash") {
            text(0x2014, false);
        } else if (w == "endash") {
            text(0x2013, false);
        } else if (w == "bullet") {
            text(0x2022, false);
        } else if (w == "lquote") {
            text(0x2018, false);
        } else if (w == "rquote") {
            text(0x2019, false);
        } else if (w == "ldblquote") {
            text(0x201C, false);
        } else if (w == "rdblquote") {
            text(0x201D, false);
        } else if (w == "enspace" || w == "emspace" || w == "qmspace") {
            text(u' ', false);
        }
        // everything else (\cocoartf, \expnd, \kerning, \partightenfactor...) carries nothing we keep
    }

    // One character of text in the current destination. `countsForSkip`: a literal or \'hh
    // character, which the fallback after \u consumes.
    void text(char16_t ch, bool countsForSkip) {
        Group& g = top();
        // Comes before the destination switch, so the fallback is dropped in font names and field
        // instructions too. Characters made by control words pass false and are not dropped here.
        if (countsForSkip && m_skipChars > 0) {
            --m_skipChars;
            return;
        }
        switch (g.dest) {
        case Dest::Skip:
            return;
        case Dest::FontTable:
            if (ch == u';') {
                // A later definition of the same number replaces the earlier one.
                if (m_fontIndex >= 0 && m_fonts.size() < maxTableEntries)
                    m_fonts.insert(m_fontIndex, fontFromName(m_fontName));
                m_fontName.clear();
            } else if (m_fontName.size() < 256) {
                m_fontName.append(QChar(ch));
            }
            return;
        case Dest::ColourTable:
            if (ch == u';') {
                // An entry without components is stored as an invalid colour, which keeps later
                // indexes right. In ";\red255\green0\blue0;" entry 0 is invalid and \cf1 is red.
                if (m_colours.size() < maxTableEntries)
                    m_colours.append(m_colourSet ? m_colour : QColor());
                m_colour = QColor(0, 0, 0);
                m_colourSet = false;
            }
            return;
        case Dest::FieldInst: {
            // The instruction belongs to the nearest enclosing \field.
            if (g.fieldIndex >= 0 && m_fieldInsts[g.fieldIndex].size() < 8192)
                m_fieldInsts[g.fieldIndex].append(QChar(ch));
            return;
        }
        case Dest::Graphic:
            // The length caps on names and markers cut off the excess and read on without an
            // error.
            if (m_graphicName.size() < 1024)
                m_graphicName.append(QChar(ch));
            return;
        case Dest::Picture:
            // Spaces and other non-hex characters are ignored. The range test comes first because
            // the cast to char would turn a wide character such as U+0141 into the digit "A".
            if (ch < 0x80 && hexValue(char(ch)) >= 0)
                m_pictureHex.append(char(ch));
            return;
        case Dest::ListText:
            if (m_listMarker.size() < 32)
                m_listMarker.append(QChar(ch));
            return;
        case Dest::Text:
            break;
        }
        // Drops one character, whatever it is, right after an attached graphic in the parent
        // group.
        if (g.swallowNext) {
            g.swallowNext = false;
            return;
        }
        if (ch == QChar::ParagraphSeparator) {
            finishParagraph(true);
            return;
        }
        // Control characters, a picture placeholder without its picture, and the characters the
        // text document reserves for its frames carry nothing and could confuse the document.
        if ((ch < 0x20 && ch != u'\t') || ch == 0x7F || ch == QChar::ObjectReplacementCharacter ||
            ch == 0xFDD0 || ch == 0xFDD1)
            return;
        m_lastWasPar = false;
        appendRun(QStringView(&ch, 1));
    }

    // Gathers characters while the formatting stays the same, so the document gets whole runs and
    // not single characters. The state is saved with the run because the group may have closed by
    // the time it is flushed.
    void appendRun(QStringView s) {
        const CharState& cs = top().cs;
        if (!m_run.isEmpty() && !(cs == m_runState))
            flushRun();
        if (m_run.isEmpty())
            m_runState = cs;
        m_run.append(s);
        m_align = top().align;
    }

    // Builds the format from what the tables hold at the time of the flush. Bold and italic from a
    // font's name add to \b and \i, so "\b0" does not undo the weight of "Helvetica-Bold". Unknown
    // fonts and colours are left unset.
    QTextCharFormat charFormat(const CharState& cs) {
        QTextCharFormat fmt;
        bool bold = cs.bold;
        bool italic = cs.italic;
        if (cs.font >= 0) {
            const auto it = m_fonts.constFind(cs.font);
            if (it != m_fonts.constEnd() && !it->family.isEmpty()) {
                fmt.setFontFamilies(QStringList{it->family});
                bold = bold || it->bold;
                italic = italic || it->italic;
            }
        }
        if (cs.halfPoints > 0)
            fmt.setFontPointSize(cs.halfPoints / 2.0);
        if (bold)
            fmt.setFontWeight(QFont::Bold);
        if (italic)
            fmt.setFontItalic(true);
        if (cs.underline)
            fmt.setFontUnderline(true);
        if (cs.strike)
            fmt.setFontStrikeOut(true);
        if (cs.colour > 0 && cs.colour < m_colours.size() && m_colours[cs.colour].isValid())
            fmt.setForeground(m_colours[cs.colour]);
        if (cs.href >= 0) {
            fmt.setAnchor(true);
            fmt.setAnchorHref(m_links[cs.href]);
        }
        return fmt;
    }

    // Must run before anything else is inserted at the cursor, or pending text would land after
    // it.
    void flushRun() {
        if (m_run.isEmpty())
            return;
        m_cursor.insertText(m_run, charFormat(m_runState));
        m_run.clear();
    }

    // Closes the current block in a fixed order: pending text first, since the length test below
    // must see it, then block format, list and next block. m_para persists into the next
    // paragraph; the list marker does not.
    void finishParagraph(bool startNext) {
        flushRun();
        // At the end of the input the stack is empty, and m_align still has the last alignment
        // recorded.
        if (!m_groups.isEmpty())
            m_align = top().align;
        QTextBlockFormat bf = m_cursor.blockFormat();
        const QTextBlockFormat before = bf;
        if (bf.alignment() != m_align)
            bf.setAlignment(m_align);
        if (m_para.heading > 0)
            bf.setHeadingLevel(m_para.heading);
        const QString marker = m_listMarker.trimmed();
        m_listMarker.clear();
        // A list paragraph has its marker; a trailing empty paragraph that only kept the list's
        // properties is none.
        const bool listed = !marker.isEmpty() || (m_para.list > 0 && m_cursor.block().length() > 1);
        // Rounds to steps of 720 twips, half an inch: 360 gives 1, 1000 still 1, 1080 gives 2.
        // List paragraphs are left out as their list format carries the indent.
        if (!listed && m_para.leftTwips >= 360)
            bf.setIndent((m_para.leftTwips + 360) / 720);
        if (bf != before)
            m_cursor.setBlockFormat(bf);
        // An ordinary paragraph forgets the open lists, so list items after it begin a new list.
        // The QTextList objects themselves stay in the document.
        if (listed)
            addToList(marker);
        else
            m_lists.clear();
        // Blank formats keep alignment, heading and list from leaking into the new block.
        if (startNext)
            m_cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    }

    // Consecutive paragraphs of one list and level form one QTextList; a deeper level nests under
    // the paragraph before it, and returning to a level continues its list (and its numbering).
    void addToList(const QString& marker) {
        // \ilvl0 gives indent 1. Without \ilvl the depth is estimated from the left indent, so
        // 1440 twips give (1440 + 360) / 720 = 2, within 1 to 9.
        const int indent =
            m_para.level >= 0 ? m_para.level + 1 : qBound(1, (m_para.leftTwips + 360) / 720, 9);
        // Closes deeper lists under any list number, so a sublist after the next parent item
        // starts afresh.
        for (auto it = m_lists.begin(); it != m_lists.end();) {
            if (it.key().second > indent)
                it = m_lists.erase(it);
            else
                ++it;
        }
        const std::pair<int, int> key{m_para.list, indent};
        const QTextListFormat::Style style = styleFromMarker(marker);
        QTextList* list = m_lists.value(key);
        // An item without a marker joins the open list. A marker of another kind, such as a bullet
        // after "1.", opens a new list, which then replaces the old one under this key.
        if (list && (marker.isEmpty() || continuesList(list->format().style(), style))) {
            list->add(m_cursor.block());
            return;
        }
        QTextListFormat format;
        format.setStyle(style);
        format.setIndent(indent);
        m_lists.insert(key, m_cursor.createList(format));
    }

    // Returns the index of the stored target for CharState::href, or -1 if the instruction is no
    // usable link. Entries are not removed, so indexes stay valid.
    int linkFromInstruction(const QString& inst) {
        // HYPERLINK "url" (switches such as \l name a bookmark, which we do not keep)
        const QString s = inst.trimmed();
        if (!s.startsWith(u"HYPERLINK", Qt::CaseInsensitive))
            return -1;
        QString rest = s.mid(9).trimmed();
        QString url;
        if (rest.startsWith(u'"')) {
            const qsizetype end = rest.indexOf(u'"', 1);
            // For "ab" in quotes the closing quote is at 3, giving 3 - 1 = 2 characters. Without a
            // closing quote the whole rest is taken.
            url = rest.mid(1, end < 0 ? -1 : end - 1);
        } else {
            url = rest.section(u' ', 0, 0);
        }
        // A leading backslash means a switch stands where the target would be.
        if (url.isEmpty() || url.startsWith(u'\\') || m_links.size() >= 100000)
            return -1;
        m_links.append(url);
        return int(m_links.size() - 1);
    }

    void closeGroup() {
        Group closed = m_groups.takeLast();
        m_skipChars = 0;
        // Nested groups inherit the destination, so the insertion waits for the outermost group of
        // it to close. That group is already off the stack here, which makes top() its parent for
        // the insert functions.
        if (closed.dest == Dest::Graphic && (m_groups.isEmpty() || top().dest != Dest::Graphic)) {
            if (!m_groups.isEmpty())
                insertGraphic();
        } else if (closed.dest == Dest::Picture && (m_groups.isEmpty() || top().dest != Dest::Picture)) {
            if (!m_groups.isEmpty())
                insertPicture();
        }
    }

    // A file name not yet used in this document.
    QString uniqueName(const QString& wanted) { return m_names.take(wanted); }

    void insertImage(const QImage& image, const QString& name) {
        // A picture whose parent is not ordinary text, such as a list marker, is dropped.
        if (top().dest != Dest::Text)
            return;
        flushRun();
        QTextImageFormat fmt;
        // The name becomes the key of the image resource; a repeated name would replace the
        // earlier picture in the document.
        const QString fileName = uniqueName(name);
        const QUrl url = attachmentUrl(fileName);
        m_doc->addResource(QTextDocument::ImageResource, url, image);
        fmt.setName(url.toString());
        // The sizes are in twips, so 1440 becomes 72 points. They are set only if both are given
        // and differ from the image's own size.
        const double w = m_graphicWidth > 0 ? qMin(m_graphicWidth / 20.0, maxPictureSide) : 0;
        const double h = m_graphicHeight > 0 ? qMin(m_graphicHeight / 20.0, maxPictureSide) : 0;
        if (w > 0 && h > 0 && (qRound(w) != image.width() || qRound(h) != image.height())) {
            fmt.setWidth(w);
            fmt.setHeight(h);
        }
        const CharState cs = top().cs;
        if (cs.href >= 0) {
            fmt.setAnchor(true);
            fmt.setAnchorHref(m_links[cs.href]);
        }
        // An inline image is this character carrying an image format. It goes straight to the
        // cursor, as text() discards the character.
        m_cursor.insertText(QString(QChar::ObjectReplacementCharacter), fmt);
        m_lastWasPar = false;
        m_align = top().align;
    }

    // Decodes a picture within the document's pixel budget: many small files that each expand to a
    // large image must not add up to unbounded memory.
    QImage decode(QByteArrayView bytes) {
        QByteArray copy = bytes.toByteArray();
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // A picture of 8000 x 5000 is exactly at the single limit of 40 million pixels. It leaves
        // 24 million of the budget, so a second one like it is refused.
        const qint64 allowed = qMin(maxPicturePixels, m_pixelBudget);
        // Qt's own allocation limit still applies to formats that cannot tell their size up front.
        const QSize size = reader.size();
        // Refuses by the size in the header, before any pixels are decoded. The product is
        // computed in 64 bits to avoid overflow.
        if (size.isValid() && qint64(size.width()) * size.height() > allowed)
            return {};
        QImage image = reader.read();
        // Repeated on the decoded image for formats that did not report a size. A failed read
        // gives a null image of 0 pixels and costs no budget.
        const qint64 pixels = qint64(image.width()) * image.height();
        if (pixels > allowed)
            return {};
        m_pixelBudget -= pixels;
        return image;
    }

    void insertGraphic() {
        // The placeholder character that follows the group in its parent stands for the picture.
        top().swallowNext = true;
        // The placeholder was marked for dropping above, before these early returns, so it
        // vanishes even if the picture cannot be shown.
        const QString name = m_graphicName.trimmed();
        if (!m_package || name.isEmpty())
            return;
        const QByteArray* bytes = m_package->attachment(name);
        if (!bytes)
            return;
        const QImage image = decode(*bytes);
        if (image.isNull())
            return;
        insertImage(image, name);
    }

    void insertPicture() {
        // Data from \bin takes precedence; hex digits are used if there was none. A stray last
        // digit is half a byte and is cut off so that the pairs still count from the start.
        if (m_picture.isEmpty() && !m_pictureHex.isEmpty()) {
            if (m_pictureHex.size() % 2)
                m_pictureHex.chop(1);
            m_picture = QByteArray::fromHex(m_pictureHex);
        }
        m_pictureHex.clear();
        const QImage image = decode(m_picture);
        m_picture.clear();
        if (image.isNull())
            return;
        insertImage(image, QStringLiteral("Picture.png"));
    }

    QByteArrayView m_in;
    const RtfdPackage* m_package;
    QTextDocument* m_doc = nullptr;
    QTextCursor m_cursor;
    QList<Group> m_groups;
    QString m_error;
    int m_skipChars = 0;
    bool m_lastWasPar = false;
    bool m_cocoa = false;

    QHash<int, Font> m_fonts;
    int m_fontIndex = -1;
    QString m_fontName;
    int m_defaultFont = -1;
    // \cf refers to entries by position, so the order and number of appends matter.
    QList<QColor> m_colours;
    QColor m_colour{0, 0, 0};
    bool m_colourSet = false;
    QStringList m_fieldInsts;
    QStringList m_links;

    QString m_graphicName;
    qint64 m_graphicWidth = 0;
    qint64 m_graphicHeight = 0;
    QByteArray m_picture;
    qint64 m_pixelBudget = maxDocumentPixels;
    AttachmentNamer m_names;
    QByteArray m_pictureHex;

    // Paragraph properties, kept until \pard.
    struct Paragraph {
        int list = 0;   // \ls: 0 for none
        int level = -1; // \ilvl: -1 when not given
        int leftTwips = 0;
        int heading = 0;
    };
    Paragraph m_para;
    QString m_listMarker;
    // Pointers to lists that the document owns; erasing an entry only stops items from being added
    // to that list.
    QHash<std::pair<int, int>, QTextList*> m_lists; // the open lists by (\ls, indent)

    QString m_run;
    CharState m_runState;
    Qt::Alignment m_align = Qt::AlignLeft;
};

} // namespace

// package may be null: graphics that refer to an attachment are then left out, while pictures
// embedded in the RTF are still read.
std::unique_ptr<QTextDocument> fromRtf(QByteArrayView rtf, const RtfdPackage* package, QString* error) {
    return Reader(rtf, package).run(error);
}

std::unique_ptr<QTextDocument> fromRtfd(QByteArrayView data, QString* error) {
    const std::optional<RtfdPackage> package = FlatRtfd::read(data);
    if (!package) {
        if (error)
            *error = QStringLiteral("not RTFD");
        return nullptr;
    }
    // The reader borrows both the RTF bytes and the package; they live in this function until the
    // conversion has returned.
    return fromRtf(package->rtf, &*package, error);
}

} // namespace RichText
