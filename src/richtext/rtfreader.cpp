// RTF reader: RTF bytes -> QTextDocument. Tolerant of what word processors and the other platform's
// text system add (unknown control words are ignored, unknown "\*" destinations skipped whole) and
// defensive against hostile input: nesting depth, table sizes and picture sizes are bounded, and
// nothing is allocated beyond a small multiple of the input.

#include "richtext/rtfreader_p.h"

#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <cctype>

namespace RichText {
namespace RtfRead {
namespace {

// Windows-1252 for 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr char16_t cp1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                     0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Takes an unsigned byte because the table index would go negative for a signed char. For example
// 0x93 reads entry 19, the opening quote U+201C, while 0xE9 lies outside the table and stays
// U+00E9.
char16_t fromCp1252(uchar b) {
    if (b >= 0x80 && b < 0xA0)
        return cp1252High[b - 0x80];
    return b;
}
} // namespace

// Builds the document through m_cursor while parse() walks the bytes. Text still waiting in the
// current run only reaches the document through finishParagraph(), so that call must come before
// the check for an empty last block.
std::unique_ptr<QTextDocument> Reader::run(QString* error) {
    auto doc = std::make_unique<QTextDocument>();
    m_doc = doc.get();
    m_cursor = QTextCursor(m_doc);
    m_doc->setUndoRedoEnabled(false);
    m_cursor.beginEditBlock();
    const bool ok = parse();
    if (ok) {
        // Every group is closed by now, so the last paragraph takes its alignment from m_align
        // rather than from a group.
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
    // Undo is switched on only after the content is in place, so the import itself is no undo step
    // for the caller.
    m_doc->setUndoRedoEnabled(true);
    return doc;
}

bool Reader::fail(const char* why) {
    m_error = QString::fromLatin1(why);
    return false;
}

bool Reader::parse() {
    qsizetype i = 0;
    const qsizetype n = m_in.size();
    while (i < n && m_in[i] != '{')
        ++i;
    if (!FlatRtfd::looksLikeRtf(m_in.sliced(i)))
        return fail("not RTF");
    while (i < n) {
        const char c = m_in[i];
        if (c == '{') {
            if (m_groups.size() >= maxGroupDepth)
                return fail("RTF groups nested too deeply");
            // A new group starts as a copy of its parent, which is how nested groups stay in a
            // skipped or table destination. The star and the pending placeholder concern one group
            // only and are reset.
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
bool Reader::controlWord(qsizetype& i) {
    const qsizetype n = m_in.size();
    ++i;
    // A lone backslash at the very end is ignored; parse() then closes the groups still open.
    if (i >= n)
        return true;
    const char c = m_in[i];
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
            // Only marks the group. The next word() call takes the mark and clears it, so it
            // affects that one control word.
            top().star = true;
            break;
        case '\'': {
            // Without two valid hex digits i stays just after the quote, and the characters that
            // follow are read as ordinary text.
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
    if (i < n && m_in[i] == '-' && i + 1 < n && std::isdigit(uchar(m_in[i + 1]))) {
        negative = true;
        ++i;
    }
    const qsizetype digits = i;
    while (i < n && std::isdigit(uchar(m_in[i]))) {
        // At most ten digits are accumulated, which fits a qint64; further digits are consumed but
        // ignored. The clamp below then makes the conversion to int lossless.
        if (i - digits < 10)
            param = param * 10 + (m_in[i] - '0');
        ++i;
    }
    if (i > digits)
        hasParam = true;
    if (negative)
        param = -param;
    param = std::clamp<qint64>(param, -2147483647LL, 2147483647LL);
    // One space ends a control word and belongs to it; a second space would be text.
    if (i < n && m_in[i] == ' ')
        ++i;
    // Handled here and not in word(), because the length has to move i. The bytes are stepped over
    // in every destination, since a brace among them would otherwise open or close a group.
    if (name == "bin") {
        // Raw bytes follow; they are never text.
        const qint64 len = hasParam ? param : 0;
        // The length is compared with what is left of the input before slicing, so the slice below
        // stays in range.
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

// Returns -1 for anything but a hex digit; text() relies on that to drop spaces and other filler
// from \pict data.
int Reader::hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void Reader::word(QByteArrayView w, bool hasParam, int param) {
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
        // Groups nested in the field inherit this index, so \fldinst and \fldrslt, which sit in
        // sibling groups, meet at the same string. Index -1 means the field yields no link.
        if (m_fieldInsts.size() < maxTableEntries) {
            m_fieldInsts.append(QString());
            g.fieldIndex = int(m_fieldInsts.size() - 1);
        } else {
            g.fieldIndex = -1;
        }
        return;
    }
    if (w == "fldinst") {
        g.dest = Dest::FieldInst;
        return;
    }
    if (w == "fldrslt") {
        g.dest = g.dest == Dest::Skip ? Dest::Skip : Dest::Text;
        // The instruction must already be complete here, so \fldinst has to precede \fldrslt. The
        // link is stored in this group's character state and therefore ends with the group.
        if (g.fieldIndex >= 0)
            g.cs.href = linkFromInstruction(m_fieldInsts[g.fieldIndex]);
        return;
    }
    if (w == "NeXTGraphic") {
        if (g.dest != Dest::Skip) {
            g.dest = Dest::Graphic;
            // Name, data and size are held by the reader, not by the group, so they are cleared at
            // the start of each picture. closeGroup() inserts the picture when its outermost group
            // ends.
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
            m_graphicWidth = m_graphicHeight = 0;
        }
        return;
    }
    if (w == "listtext" || w == "pntext") {
        // The marker of a list paragraph, written out for readers without list tables.
        if (g.dest != Dest::Skip) {
            // Diverts the marker out of the body text. finishParagraph() later uses it to
            // recognise the list paragraph and addToList() to choose the style.
            g.dest = Dest::ListText;
            m_listMarker.clear();
        }
        return;
    }
    if (w == "shppict" || w == "shpinst" || w == "shp") {
        // Leaves the destination alone, and returns before the star is looked at, so the picture
        // in "{\*\shppict{\pict ...}}" is still read. Its duplicate in \nonshppict is skipped
        // below.
        return; // containers: their \pict is read
    }
    if (w == "stylesheet" || w == "info" || w == "header" || w == "footer" || w == "headerl" ||
        w == "headerr" || w == "headerf" || w == "footerl" || w == "footerr" || w == "footerf" ||
        w == "footnote" || w == "nonshppict" || w == "object" || w == "listtable" ||
        w == "listoverridetable" || w == "revtbl" || w == "rsidtbl" || w == "pn" || w == "xe" || w == "tc" ||
        w == "annotation" || w == "atnid" || w == "atnauthor" || w == "private" || w == "pgdsctbl" ||
        w == "filetbl" || w == "generator" || w == "title" || w == "author" || w == "operator" ||
        w == "comment" || w == "keywords" || w == "subject" || w == "doccomm" || w == "txe" || w == "sp" ||
        w == "sn" || w == "sv") {
        g.dest = Dest::Skip;
        return;
    }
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

    switch (g.dest) {
    case Dest::Skip:
        return;
    case Dest::FontTable:
        // Inside the table \f names the entry being defined; text() gathers the name and stores it
        // at the semicolon.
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
        // Tells an empty entry from black. The usual leading ";" stores an invalid colour, which
        // charFormat() leaves unset.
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
        // These sizes are in twips, and insertImage() divides them by 20: 2400 gives a width of
        // 120.
        if (w == "picwgoal")
            m_graphicWidth = param;
        else if (w == "pichgoal")
            m_graphicHeight = param;
        return;
    case Dest::FieldInst:
        return;
    case Dest::ListText:
        // Acting on them would end the paragraph early or wipe the list properties already read
        // for it.
        if (w == "pard" || w == "par")
            return; // Word restates the paragraph inside its markers
        break;
    case Dest::Text:
        break;
    }

    CharState& cs = g.cs;
    // A switch without a number is on: \b and \b1 set bold, \b0 clears it.
    const bool on = !hasParam || param != 0;
    m_lastWasPar = false;
    if (w == "cocoartf")
        m_cocoa = true;
    // With \cell written as a tab and \row ending a paragraph, a table becomes lines of
    // tab-separated text.
    if (w == "par" || w == "sect" || w == "page" || w == "row") {
        finishParagraph(true);
        m_lastWasPar = true;
    } else if (w == "line") {
        // U+2028 breaks the line without starting a new block, so the paragraph keeps its format
        // and list item.
        text(0x2028, false);
    } else if (w == "tab" || w == "cell") {
        text(u'\t', false);
    } else if (w == "plain") {
        // The link comes from the enclosing field, not from character formatting, so it has to
        // survive the reset.
        const int href = cs.href;
        cs = CharState{};
        cs.font = m_defaultFont;
        cs.href = href;
    } else if (w == "pard") {
        // Alignment is kept twice: the group's copy is undone by "}", while m_align serves the
        // last paragraph, finished when no group is left. m_para belongs to the reader and lasts
        // until the next \pard.
        g.align = m_align = Qt::AlignLeft;
        m_para = Paragraph{};
    } else if (w == "ls") {
        m_para.list = qMax(0, param);
    } else if (w == "ilvl") {
        m_para.level = qBound(0, param, 8);
    } else if (w == "li") {
        m_para.leftTwips = qBound(0, param, 20 * 720);
    } else if (w == "outlinelevel") {
        // RTF counts outline levels from 0, whereas heading 0 here means body text, so
        // \outlinelevel0 becomes heading 1.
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
        m_defaultFont = param;
    } else if (w == "fs") {
        // Sizes are in half points: \fs26 is 13 pt. A missing or non-positive value falls back to
        // 24, which is 12 pt.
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
        // Only the lower bound is enforced here; charFormat() checks the index against the colour
        // table when the run is written.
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

} // namespace RtfRead

// Each call has its own Reader, so fonts, colours, links and the pixel budget start afresh for
// every document.
std::unique_ptr<QTextDocument> fromRtf(QByteArrayView rtf, const RtfdPackage* package, QString* error) {
    return RtfRead::Reader(rtf, package).run(error);
}

std::unique_ptr<QTextDocument> fromRtfd(QByteArrayView data, QString* error) {
    const std::optional<RtfdPackage> package = FlatRtfd::read(data);
    if (!package) {
        if (error)
            *error = QStringLiteral("not RTFD");
        return nullptr;
    }
    // The package is a local that lives until fromRtf() returns. That is long enough, because
    // pictures are stored in the document as decoded images.
    return fromRtf(package->rtf, &*package, error);
}

} // namespace RichText
