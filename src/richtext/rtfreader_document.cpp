// The RTF reader's document half: runs of text, paragraphs, lists, links and pictures.

#include "richtext/rtfreader_p.h"

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextList>
#include <algorithm>

namespace RichText::RtfRead {

// "Helvetica-Bold" and friends: the other platform names fonts by PostScript name.
Font fontFromName(QString name) {
    Font f;
    name = name.trimmed();
    const qsizetype dash = name.lastIndexOf(u'-');
    if (dash > 0) {
        const QString style = name.mid(dash + 1);
        static const QStringList known = {
            QStringLiteral("Regular"),     QStringLiteral("Roman"),        QStringLiteral("Bold"),
            QStringLiteral("Italic"),      QStringLiteral("Oblique"),      QStringLiteral("BoldItalic"),
            QStringLiteral("BoldOblique"), QStringLiteral("Medium"),       QStringLiteral("Light"),
            QStringLiteral("Semibold"),    QStringLiteral("SemiBold"),     QStringLiteral("BoldMT"),
            QStringLiteral("ItalicMT"),    QStringLiteral("BoldItalicMT"), QStringLiteral("Book")};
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
    if (marker.size() > 1 && upperRoman.match(marker).hasMatch() && first != u'C' && first != u'D' &&
        first != u'M')
        return QTextListFormat::ListUpperRoman;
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
    return list == marker || (lower(list) && lower(marker)) || (upper(list) && upper(marker));
}

// One character of text in the current destination. `countsForSkip`: a literal or \'hh
// character, which the fallback after \u consumes.
void Reader::text(char16_t ch, bool countsForSkip) {
    Group& g = top();
    if (countsForSkip && m_skipChars > 0) {
        --m_skipChars;
        return;
    }
    switch (g.dest) {
    case Dest::Skip:
        return;
    case Dest::FontTable:
        if (ch == u';') {
            if (m_fontIndex >= 0 && m_fonts.size() < maxTableEntries)
                m_fonts.insert(m_fontIndex, fontFromName(m_fontName));
            m_fontName.clear();
        } else if (m_fontName.size() < 256) {
            m_fontName.append(QChar(ch));
        }
        return;
    case Dest::ColourTable:
        if (ch == u';') {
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
        if (m_graphicName.size() < 1024)
            m_graphicName.append(QChar(ch));
        return;
    case Dest::Picture:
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
    if ((ch < 0x20 && ch != u'\t') || ch == 0x7F || ch == QChar::ObjectReplacementCharacter || ch == 0xFDD0 ||
        ch == 0xFDD1)
        return;
    m_lastWasPar = false;
    appendRun(QStringView(&ch, 1));
}

void Reader::appendRun(QStringView s) {
    const CharState& cs = top().cs;
    if (!m_run.isEmpty() && !(cs == m_runState))
        flushRun();
    if (m_run.isEmpty())
        m_runState = cs;
    m_run.append(s);
    m_align = top().align;
}

QTextCharFormat Reader::charFormat(const CharState& cs) {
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

void Reader::flushRun() {
    if (m_run.isEmpty())
        return;
    m_cursor.insertText(m_run, charFormat(m_runState));
    m_run.clear();
}

void Reader::finishParagraph(bool startNext) {
    flushRun();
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
    if (!listed && m_para.leftTwips >= 360)
        bf.setIndent((m_para.leftTwips + 360) / 720);
    if (bf != before)
        m_cursor.setBlockFormat(bf);
    if (listed)
        addToList(marker);
    else
        m_lists.clear();
    if (startNext)
        m_cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
}

// Consecutive paragraphs of one list and level form one QTextList; a deeper level nests under
// the paragraph before it, and returning to a level continues its list (and its numbering).
void Reader::addToList(const QString& marker) {
    const int indent = m_para.level >= 0 ? m_para.level + 1 : qBound(1, (m_para.leftTwips + 360) / 720, 9);
    for (auto it = m_lists.begin(); it != m_lists.end();) {
        if (it.key().second > indent)
            it = m_lists.erase(it);
        else
            ++it;
    }
    const std::pair<int, int> key{m_para.list, indent};
    const QTextListFormat::Style style = styleFromMarker(marker);
    QTextList* list = m_lists.value(key);
    if (list && (marker.isEmpty() || continuesList(list->format().style(), style))) {
        list->add(m_cursor.block());
        return;
    }
    QTextListFormat format;
    format.setStyle(style);
    format.setIndent(indent);
    m_lists.insert(key, m_cursor.createList(format));
}

int Reader::linkFromInstruction(const QString& inst) {
    // HYPERLINK "url" (switches such as \l name a bookmark, which we do not keep)
    const QString s = inst.trimmed();
    if (!s.startsWith(u"HYPERLINK", Qt::CaseInsensitive))
        return -1;
    QString rest = s.mid(9).trimmed();
    QString url;
    if (rest.startsWith(u'"')) {
        const qsizetype end = rest.indexOf(u'"', 1);
        url = rest.mid(1, end < 0 ? -1 : end - 1);
    } else {
        url = rest.section(u' ', 0, 0);
    }
    if (url.isEmpty() || url.startsWith(u'\\') || m_links.size() >= 100000)
        return -1;
    m_links.append(url);
    return int(m_links.size() - 1);
}

void Reader::closeGroup() {
    Group closed = m_groups.takeLast();
    m_skipChars = 0;
    if (closed.dest == Dest::Graphic && (m_groups.isEmpty() || top().dest != Dest::Graphic)) {
        if (!m_groups.isEmpty())
            insertGraphic();
    } else if (closed.dest == Dest::Picture && (m_groups.isEmpty() || top().dest != Dest::Picture)) {
        if (!m_groups.isEmpty())
            insertPicture();
    }
}

void Reader::insertImage(const QImage& image, const QString& name) {
    if (top().dest != Dest::Text)
        return;
    flushRun();
    QTextImageFormat fmt;
    const QString fileName = uniqueName(name);
    const QUrl url = attachmentUrl(fileName);
    m_doc->addResource(QTextDocument::ImageResource, url, image);
    fmt.setName(url.toString());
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
    m_cursor.insertText(QString(QChar::ObjectReplacementCharacter), fmt);
    m_lastWasPar = false;
    m_align = top().align;
}

// Decodes a picture within the document's pixel budget: many small files that each expand to a
// large image must not add up to unbounded memory.
QImage Reader::decode(QByteArrayView bytes) {
    QByteArray copy = bytes.toByteArray();
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const qint64 allowed = qMin(maxPicturePixels, m_pixelBudget);
    // Qt's own allocation limit still applies to formats that cannot tell their size up front.
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > allowed)
        return {};
    QImage image = reader.read();
    const qint64 pixels = qint64(image.width()) * image.height();
    if (pixels > allowed)
        return {};
    m_pixelBudget -= pixels;
    return image;
}

void Reader::insertGraphic() {
    // The placeholder character that follows the group in its parent stands for the picture.
    top().swallowNext = true;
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

void Reader::insertPicture() {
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

} // namespace RichText::RtfRead
