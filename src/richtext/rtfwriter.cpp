// RTF writer: QTextDocument -> RTF 1.x, in the dialect the other platform's text system reads.

#include "richtext/richtext.h"

#include <QHash>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextList>
#include <algorithm>
#include <cmath>

namespace RichText {
namespace {

// Both tables grow while the body is written. An entry's index is fixed once it is appended, so a
// number already written into the body stays right when the table itself is written later.
struct Tables {
    QStringList fonts;   // index 0 is the document's default font
    QList<QRgb> colours; // index 0 stands for the automatic colour
    int font(const QString& family) {
        qsizetype i = fonts.indexOf(family);
        if (i < 0) {
            fonts.append(family);
            i = fonts.size() - 1;
        }
        return int(i);
    }
    int colour(QRgb c) {
        // The search starts at 1 so that a real colour never resolves to the automatic entry.
        // Entry 0 must already exist: on an empty list, the first colour appended would get index
        // 0 itself.
        qsizetype i = colours.indexOf(c, 1);
        if (i < 0) {
            colours.append(c);
            i = colours.size() - 1;
        }
        return int(i);
    }
};

void appendInt(QByteArray& out, qint64 v) {
    out.append(QByteArray::number(v));
}

// Text in the body: ASCII as is, everything else as \uN with a "?" fallback (\uc1).
void appendText(QByteArray& out, QStringView text) {
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        switch (u) {
        case u'\\':
            out.append("\\\\");
            break;
        case u'{':
            out.append("\\{");
            break;
        case u'}':
            out.append("\\}");
            break;
        case u'\t':
            // The trailing space ends the control word and is not shown. Without it, a following
            // "x" would read as the word \tabx.
            out.append("\\tab ");
            break;
        case 0x2028: // QTextDocument's line break inside a paragraph
        case u'\n':
            out.append("\\line ");
            break;
        case 0x00A0:
            out.append("\\~");
            break;
        case 0xFFFC: // a picture placeholder without a picture: nothing to write
            break;
        default:
            if (u >= 0x20 && u < 0x7F) {
                out.append(char(u));
            } else if (u >= 0x80) {
                out.append("\\u");
                appendInt(out, u > 32767 ? qint64(u) - 65536 : qint64(u));
                out.append('?');
            }
            // other control characters carry nothing a reader could use
        }
    }
}

void appendFontName(QByteArray& out, const QString& name) {
    for (QChar ch : name) {
        const char16_t u = ch.unicode();
        // A semicolon ends a font table entry, and braces or backslashes would change the
        // structure, so they are dropped from the name rather than escaped.
        if (u == u';' || u == u'{' || u == u'}' || u == u'\\' || u < 0x20)
            continue;
        if (u < 0x80)
            out.append(char(u));
        else {
            out.append("\\u");
            appendInt(out, u > 32767 ? qint64(u) - 65536 : qint64(u));
            out.append('?');
        }
    }
}

// The other platform's body text is 12 pt: a run sized relative to the document's text (HTML
// headings) is written at that size relative to 12 pt, so that readers keep its proportion.
constexpr double bodyPointSize = 12;

double sizeAdjustmentScale(int adjustment) {
    static constexpr double scales[] = {0.7, 0.8, 1.0, 1.2, 1.5, 2.0, 2.4};
    // Index 2 is the neutral size. An adjustment of 3 picks 2.0, which at 12 pt becomes 24 pt and
    // is written as \fs48; values outside -2 to 4 use the nearest end.
    return scales[std::clamp(adjustment, -2, 4) + 2];
}

// Word's level numbering formats (\levelnfc), and the marker a reader that knows no list table shows.
int levelNumberFormat(QTextListFormat::Style style) {
    switch (style) {
    case QTextListFormat::ListDecimal:
        return 0;
    case QTextListFormat::ListUpperRoman:
        return 1;
    case QTextListFormat::ListLowerRoman:
        return 2;
    case QTextListFormat::ListUpperAlpha:
        return 3;
    case QTextListFormat::ListLowerAlpha:
        return 4;
    default:
        // Every style not listed above lands here, and isBullet() recognises bullets by this same
        // number, so the two must change together.
        return 23; // a bullet
    }
}

char16_t bulletOf(QTextListFormat::Style style) {
    switch (style) {
    case QTextListFormat::ListCircle:
        return 0x25E6;
    case QTextListFormat::ListSquare:
        return 0x25AA;
    default:
        return 0x2022;
    }
}

bool isBullet(QTextListFormat::Style style) {
    return levelNumberFormat(style) == 23;
}

// Turns a picture's name into a file name stem; the caller adds the extension. "../my.photo.jpg"
// loses its slash, then its leading dots, then its last suffix, and gives "my.photo".
QString safeFileName(const QString& wanted) {
    QString base;
    for (QChar ch : wanted) {
        if (ch.isLetterOrNumber() || ch == u'-' || ch == u'_' || ch == u' ' || ch == u'.')
            base.append(ch);
    }
    // Leading dots go before the suffix is cut: otherwise ".png" would be cut at its first
    // character and leave nothing of the name.
    while (base.startsWith(u'.'))
        base.remove(0, 1);
    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot >= 0)
        base.truncate(dot);
    base = base.trimmed().left(80);
    // Checked last because any earlier step can empty the name, for example one made of symbols
    // only.
    if (base.isEmpty())
        base = QStringLiteral("Attachment");
    return base;
}

// Serves one run() on one document: the tables, lists and picture names gathered while writing are
// never reset. It holds the document by reference, so the document must outlive it.
class Writer {
public:
    Writer(const QTextDocument& doc, Pictures pictures, QList<std::pair<QString, QByteArray>>* attachments)
        : m_doc(doc), m_pictures(pictures), m_attachments(attachments) {}

    QByteArray run() {
        // Entry 0 of both tables has to be in place before any block is written: \deff0 points at
        // this font, and colour() counts on a reserved first slot.
        m_tables.fonts.append(m_doc.defaultFont().family());
        m_tables.colours.append(0);
        // The body is written first, into its own buffer, because writing it is what fills the
        // font, colour and list tables. The header that must precede it in the output can be
        // produced only afterwards.
        QByteArray body;
        body.reserve(m_doc.characterCount() + 256);
        for (QTextBlock block = m_doc.begin(); block.isValid(); block = block.next()) {
            writeBlock(body, block);
            // \par separates paragraphs rather than ending each one: three blocks give two \par,
            // so no empty paragraph is added at the end.
            if (block.next().isValid())
                body.append("\\par\n");
        }
        QByteArray out;
        out.reserve(body.size() + 512);
        out.append("{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0\n{\\fonttbl");
        for (qsizetype i = 0; i < m_tables.fonts.size(); ++i) {
            out.append("{\\f");
            appendInt(out, i);
            out.append("\\fnil\\fcharset0 ");
            appendFontName(out, m_tables.fonts[i]);
            out.append(";}");
        }
        // The lone semicolon is the empty entry 0, the automatic colour. The loop therefore starts
        // at 1, and the first real colour is \cf1.
        out.append("}\n{\\colortbl;");
        for (qsizetype i = 1; i < m_tables.colours.size(); ++i) {
            const QRgb c = m_tables.colours[i];
            out.append("\\red");
            appendInt(out, qRed(c));
            out.append("\\green");
            appendInt(out, qGreen(c));
            out.append("\\blue");
            appendInt(out, qBlue(c));
            out.append(';');
        }
        out.append("}\n");
        writeListTables(out);
        out.append(body);
        out.append("}\n");
        return out;
    }

private:
    // Each list of the document becomes one list of the table, its level (the list's indent) in
    // the list's style; paragraphs refer to it by \ls and \ilvl.
    int listNumber(const QTextList* list) {
        // Lists are matched by pointer, so all paragraphs of one QTextList share a number. Numbers
        // start at 1 because the reader takes \ls 0 to mean no list.
        qsizetype i = m_lists.indexOf(list);
        if (i < 0) {
            m_lists.append(list);
            i = m_lists.size() - 1;
        }
        return int(i + 1);
    }

    // Qt's list indent counts from 1 and RTF levels from 0, with nine levels in all: indent 1
    // gives level 0, and indent 12 gives level 8.
    static int listLevel(const QTextList* list) { return std::clamp(list->format().indent(), 1, 9) - 1; }

    void writeListTables(QByteArray& out) {
        if (m_lists.isEmpty())
            return;
        out.append("{\\*\\listtable");
        for (qsizetype i = 0; i < m_lists.size(); ++i) {
            const QTextListFormat::Style style = m_lists[i]->format().style();
            out.append("{\\list\\listtemplateid");
            appendInt(out, i + 1);
            out.append("\\listhybrid");
            // \ilvl selects a level by its position in the list, so the levels above the list's
            // own must be written too. A list at level 2 gets three entries, all in its own style.
            for (int level = 0; level <= listLevel(m_lists[i]); ++level) {
                out.append("{\\listlevel\\levelnfc");
                appendInt(out, levelNumberFormat(style));
                out.append("\\levelnfcn");
                appendInt(out, levelNumberFormat(style));
                out.append("\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat1\\levelspace360\\levelindent0");
                if (isBullet(style)) {
                    out.append("{\\leveltext\\'01\\uc0\\u");
                    appendInt(out, bulletOf(style));
                    out.append(" ;}{\\levelnumbers;}");
                } else {
                    // The length is two: a placeholder byte holding the level number, then the
                    // full stop. \levelnumbers gives the placeholder's position, 1. The padding
                    // matters because \' takes exactly two hex digits.
                    out.append("{\\leveltext\\'02\\'");
                    out.append(QByteArray::number(level, 16).rightJustified(2, '0'));
                    out.append(".;}{\\levelnumbers\\'01;}");
                }
                out.append("\\fi-360\\li");
                // Each level indents by 720 twips (half an inch) and the marker hangs 360 to the
                // left: level 2 has its text at 2160 and its marker at 1800. writeListParagraph()
                // uses the same figures and must stay in step.
                appendInt(out, 720 * (level + 1));
                out.append("\\lin");
                appendInt(out, 720 * (level + 1));
                out.append(" }");
            }
            out.append("{\\listname ;}\\listid");
            appendInt(out, i + 1);
            out.append('}');
        }
        out.append("}\n{\\*\\listoverridetable");
        // Paragraphs reach a list through its override: \ls3 names the third override, which names
        // \listid3. Both numbers are the list's position plus one, the value listNumber()
        // returned.
        for (qsizetype i = 0; i < m_lists.size(); ++i) {
            out.append("{\\listoverride\\listid");
            appendInt(out, i + 1);
            out.append("\\listoverridecount0\\ls");
            appendInt(out, i + 1);
            out.append('}');
        }
        out.append("}\n");
    }

    // A list paragraph: its list and level, its indent, and the marker as text for readers
    // that know no list table ({\listtext} is a destination they show).
    void writeListParagraph(QByteArray& out, const QTextBlock& block, const QTextList* list) {
        const int level = listLevel(list);
        out.append("\\li");
        appendInt(out, 720 * (level + 1));
        out.append("\\fi-360\\ls");
        // The first paragraph of a list registers it here, which is why the list tables can be
        // written only after the whole body.
        appendInt(out, listNumber(list));
        out.append("\\ilvl");
        appendInt(out, level);
        out.append(" {\\listtext\\tab ");
        appendText(out, listMarker(*list, block));
        out.append("\\tab }");
    }

    void writeBlock(QByteArray& out, const QTextBlock& block) {
        // Resets the paragraph properties, so whatever this block leaves out falls back to its
        // default instead of carrying over from the block before.
        out.append("\\pard");
        const Qt::Alignment align = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
        if (align & Qt::AlignHCenter)
            out.append("\\qc");
        else if (align & Qt::AlignRight)
            out.append("\\qr");
        else if (align & Qt::AlignJustify)
            out.append("\\qj");
        else
            out.append("\\ql");
        if (const int heading = block.blockFormat().headingLevel(); heading > 0) {
            out.append("\\outlinelevel");
            // Heading levels count from 1 and outline levels from 0: heading 1 is \outlinelevel0.
            appendInt(out, std::clamp(heading, 1, 9) - 1);
        }
        if (const QTextList* list = block.textList()) {
            writeListParagraph(out, block, list);
        } else {
            if (const int indent = block.blockFormat().indent(); indent > 0) {
                out.append("\\li");
                appendInt(out, 720 * std::min(indent, 20));
            }
            // Ends the last control word. The list branch needs no such space because it finishes
            // with a closed group.
            out.append(' ');
        }
        // Neighbouring fragments with the same target share one field, so a link with a bold word
        // in the middle stays a single link. The field closes when the target changes or the link
        // ends.
        QString openHref;
        bool fieldOpen = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (!frag.isValid())
                continue;
            const QTextCharFormat fmt = frag.charFormat();
            const QString href = fmt.isAnchor() ? fmt.anchorHref() : QString();
            if (fieldOpen && href != openHref) {
                // One brace closes \fldrslt, the other \field.
                out.append("}}");
                fieldOpen = false;
            }
            if (!fieldOpen && !href.isEmpty()) {
                out.append("{\\field{\\*\\fldinst{HYPERLINK \"");
                appendUrl(out, href);
                out.append("\"}}{\\fldrslt ");
                fieldOpen = true;
                openHref = href;
            }
            if (fmt.isImageFormat()) {
                const QString text = frag.text();
                // Identical pictures in a row can share one fragment, so each placeholder
                // character in its text writes a picture.
                for (QChar ch : text)
                    if (ch == QChar::ObjectReplacementCharacter)
                        writePicture(out, fmt.toImageFormat());
                continue;
            }
            // A group per run confines its formatting: the closing brace ends bold, colour and the
            // rest, so nothing has to be switched off.
            out.append('{');
            const qsizetype before = out.size();
            writeCharFormat(out, fmt);
            // The space is needed only to end a control word. After a bare brace it would be shown
            // as text.
            if (out.size() > before)
                out.append(' ');
            appendText(out, frag.text());
            out.append('}');
        }
        // A field must not stay open across \par, so a link that spans two blocks is written as
        // two fields.
        if (fieldOpen)
            out.append("}}");
    }

    static void appendUrl(QByteArray& out, const QString& url) {
        for (QChar ch : url) {
            // A quotation mark would end the quoted address early, so it is percent-encoded. Other
            // characters go through appendText(), which escapes backslashes and braces.
            if (ch == u'"')
                out.append("%22");
            else
                appendText(out, QStringView(&ch, 1));
        }
    }

    void writeCharFormat(QByteArray& out, const QTextCharFormat& fmt) {
        if (fmt.hasProperty(QTextFormat::FontFamilies) || fmt.hasProperty(QTextFormat::FontFamily)) {
            const QStringList families = fmt.fontFamilies().toStringList();
            const QString family = families.isEmpty() ? fmt.font().family() : families.first();
            if (!family.isEmpty()) {
                out.append("\\f");
                appendInt(out, m_tables.font(family));
            }
        }
        if (fmt.hasProperty(QTextFormat::FontPointSize) && fmt.fontPointSize() > 0) {
            out.append("\\fs");
            // \fs counts half points, so 10.5 pt is written as 21. An explicit point size takes
            // precedence over the relative adjustment below.
            appendInt(out, std::clamp<qint64>(std::llround(fmt.fontPointSize() * 2), 1, 3276));
        } else if (fmt.hasProperty(QTextFormat::FontSizeAdjustment) &&
                   fmt.intProperty(QTextFormat::FontSizeAdjustment) != 0) {
            // Qt's scale for the adjustment (HTML's small ... xx-large, headings), whatever the
            // document's default font: a pixel-sized one (the composer's) gives no point size to
            // scale from.
            const double scale = sizeAdjustmentScale(fmt.intProperty(QTextFormat::FontSizeAdjustment));
            out.append("\\fs");
            appendInt(out, std::clamp<qint64>(std::llround(bodyPointSize * scale * 2), 1, 3276));
        }
        if (fmt.hasProperty(QTextFormat::FontWeight) && fmt.fontWeight() >= QFont::DemiBold)
            out.append("\\b");
        if (fmt.fontItalic())
            out.append("\\i");
        if (fmt.fontUnderline())
            out.append("\\ul");
        if (fmt.fontStrikeOut())
            out.append("\\strike");
        if (fmt.hasProperty(QTextFormat::ForegroundBrush) && fmt.foreground().style() != Qt::NoBrush) {
            const QColor c = fmt.foreground().color();
            if (c.isValid()) {
                out.append("\\cf");
                // Alpha is forced to opaque, so two reds that differ only in transparency share
                // one table entry.
                appendInt(out, m_tables.colour(c.rgb() | 0xFF000000u));
            }
        }
    }

    void writePicture(QByteArray& out, const QTextImageFormat& fmt) {
        if (m_pictures == Pictures::Omitted)
            return;
        const QImage image = pictureImage(m_doc, fmt);
        if (image.isNull())
            return;
        // A size set on the format wins over the image's own. It is taken as points and multiplied
        // by 20 for twips: a width of 100 gives \picwgoal2000.
        const qint64 wPt = std::llround(fmt.width() > 0 ? fmt.width() : image.width());
        const qint64 hPt = std::llround(fmt.height() > 0 ? fmt.height() : image.height());
        if (m_pictures == Pictures::Embedded) {
            const QByteArray png = pngBytes(image);
            out.append("{\\pict\\pngblip\\picw");
            appendInt(out, image.width());
            out.append("\\pich");
            appendInt(out, image.height());
            out.append("\\picwgoal");
            appendInt(out, wPt * 20);
            out.append("\\pichgoal");
            appendInt(out, hPt * 20);
            out.append('\n');
            const QByteArray hex = png.toHex();
            // Breaks the hex into lines of 128 digits, or 64 bytes; readers ignore line breaks
            // inside picture data.
            for (qsizetype i = 0; i < hex.size(); i += 128) {
                out.append(hex.mid(i, 128));
                out.append('\n');
            }
            out.append('}');
            return;
        }
        // A picture used again under the same format name refers to the file already made, so it
        // is encoded and attached once.
        QString name = m_names.value(fmt.name());
        if (name.isEmpty()) {
            const QUrl url(fmt.name());
            const QString wanted = isAttachmentUrl(url) ? url.path() : url.fileName();
            const QString base = safeFileName(wanted);
            name = base + u".png";
            // The first picture takes the plain name and later ones a suffix from 2. The check
            // against used names still matters: after "a" and "a-2", another "a" finds a-2.png
            // taken and becomes a-3.png.
            int& next = m_counters[base];
            if (next == 0)
                next = 2;
            while (m_used.contains(name))
                name = base + u'-' + QString::number(next++) + u".png";
            m_used.insert(name);
            m_names.insert(fmt.name(), name);
            if (m_attachments)
                m_attachments->append({name, pngBytes(image)});
        }
        out.append("{{\\NeXTGraphic ");
        appendText(out, name);
        out.append(" \\width");
        appendInt(out, wPt * 20);
        out.append(" \\height");
        appendInt(out, hPt * 20);
        out.append(" \\appleattachmentpadding0 \\appleembedtype0 \\appleaqc\n}\\uc0\\u65532 }");
    }

    const QTextDocument& m_doc;
    Pictures m_pictures;
    // May be null: the file references are then still written, but the picture bytes are not
    // collected.
    QList<std::pair<QString, QByteArray>>* m_attachments;
    Tables m_tables;
    QHash<QString, QString> m_names; // image format name -> package file name
    QSet<QString> m_used;
    QHash<QString, int> m_counters;  // next suffix per base name
    QList<const QTextList*> m_lists; // in order of first use; \ls numbers them from 1
};

} // namespace

QByteArray toRtf(const QTextDocument& doc, Pictures pictures,
                 QList<std::pair<QString, QByteArray>>* attachments) {
    return Writer(doc, pictures, attachments).run();
}

QByteArray toRtfd(const QTextDocument& doc) {
    // toRtf() fills the attachment list while it writes the text, so the file names in the text
    // and in the package agree.
    RtfdPackage package;
    package.rtf = toRtf(doc, Pictures::Attachments, &package.attachments);
    return FlatRtfd::write(package);
}

} // namespace RichText
