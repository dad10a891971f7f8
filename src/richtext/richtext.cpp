/*
 * Handles rich text whose pictures are single placeholder characters, each with an image format
 * naming an image resource of the document. pictures() finds them and pictureImage() turns a
 * format into pixels; copying, inserting, comparing and HTML export build on these two. Names must
 * stay unique within a document, so code that adds a picture asks for a free name and registers
 * the resource under it. The rest normalises image bytes to PNG, finds links in plain text and
 * prepares documents for display.
 */
#include "richtext/richtext.h"

#include "richtext/attachmentnamer.h"
#include "richtext/pngencode.h"

#include <QBuffer>
#include <QColorSpace>
#include <QHash>
#include <QImageReader>
#include <QPixmap>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextList>
#include <algorithm>

namespace RichText {

namespace {
const QString attachmentScheme = QStringLiteral("ostrel-attachment");

struct Run {
    QString text;
    QTextCharFormat format;
};

// The runs of a block with equal neighbours merged, so that two documents that hold the same
// content compare equal however their fragments happen to be split.
QList<Run> runs(const QTextBlock& block) {
    QList<Run> out;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (!f.isValid())
            continue;
        // Text split as "ab" and "c" in one format becomes the single run "abc". Image fragments
        // are not merged, so each remains a run of its own.
        if (!out.isEmpty() && out.last().format == f.charFormat() && !f.charFormat().isImageFormat())
            out.last().text += f.text();
        else
            out.append(Run{f.text(), f.charFormat()});
    }
    return out;
}
} // namespace

// setPath() takes the name as decoded text, so a "%" in a file name stays a character of the name.
// insertDocument() reads the name back with path().
QUrl attachmentUrl(const QString& fileName) {
    QUrl url;
    url.setScheme(attachmentScheme);
    url.setPath(fileName);
    return url;
}

bool isAttachmentUrl(const QUrl& url) {
    return url.scheme() == attachmentScheme;
}

// Each call starts a new namer that knows only the document's resources. The caller must add the
// resource before asking again, or a second call for the same name can return the same answer.
QString uniqueAttachmentName(const QTextDocument& doc, const QString& wanted) {
    return AttachmentNamer(&doc).take(wanted);
}

// The cursor must belong to a document. The resource is added before the character that refers to
// it, so the picture can be resolved as soon as it is in the text.
void insertPicture(QTextCursor& cursor, const QImage& image, const QString& fileName) {
    QTextDocument* doc = cursor.document();
    const QString name = uniqueAttachmentName(*doc, fileName);
    const QUrl url = attachmentUrl(name);
    doc->addResource(QTextDocument::ImageResource, url, image);
    QTextImageFormat fmt;
    fmt.setName(url.toString());
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), fmt);
}

// Gives a null image when the name is empty, unknown or does not decode; callers treat that as a
// picture without pixels and leave it as it is.
QImage pictureImage(const QTextDocument& doc, const QTextImageFormat& format) {
    const QString name = format.name();
    if (name.isEmpty())
        return {};
    const QUrl url(name);
    const QVariant v = doc.resource(QTextDocument::ImageResource, url);
    // A resource may have been stored as an image, a pixmap or still encoded bytes, so each form
    // is converted here.
    switch (v.typeId()) {
    case QMetaType::QImage:
        return v.value<QImage>();
    case QMetaType::QPixmap:
        return v.value<QPixmap>().toImage();
    case QMetaType::QByteArray:
        return QImage::fromData(v.toByteArray());
    default:
        break;
    }
    // In "data:image/png;base64,..." the comma is at index 21, and the 21 characters before it
    // must end in ";base64". Other data: forms give a null image.
    if (name.startsWith(u"data:")) {
        const qsizetype comma = name.indexOf(u',');
        if (comma > 0 && name.left(comma).endsWith(u";base64"))
            return QImage::fromData(QByteArray::fromBase64(name.mid(comma + 1).toLatin1()));
    }
    return {};
}

QList<std::pair<int, QTextImageFormat>> pictures(const QTextDocument& doc) {
    QList<std::pair<int, QTextImageFormat>> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.isValid() && f.charFormat().isImageFormat())
                for (int i = 0; i < f.length(); ++i)
                    out.append({f.position() + i, f.charFormat().toImageFormat()});
        }
    return out;
}

std::unique_ptr<QTextDocument> copy(const QTextDocument& source) {
    std::unique_ptr<QTextDocument> doc(source.clone());
    for (const auto& [pos, fmt] : pictures(source)) {
        const QUrl url(fmt.name());
        // A picture the clone cannot resolve itself is looked up in the source and stored under
        // the same name, so the copy does not need the source afterwards.
        if (doc->resource(QTextDocument::ImageResource, url).isNull()) {
            const QImage image = pictureImage(source, fmt);
            if (!image.isNull())
                doc->addResource(QTextDocument::ImageResource, url, image);
        }
    }
    return doc;
}

// Pictures are renamed in a private copy, which leaves the source untouched, and their pixels go
// into the target before the text does. If the target holds "a.png" with other pixels, the
// incoming one becomes "a-2.png"; with equal pixels both share the name.
void insertDocument(QTextCursor& cursor, const QTextDocument& source) {
    QTextDocument* target = cursor.document();
    std::unique_ptr<QTextDocument> incoming = copy(source);
    // Give pictures whose names are taken in the target (by other pixels) names of their own.
    QTextCursor rename(incoming.get());
    QHash<QString, QString> renamed;
    AttachmentNamer names(target); // one namer for the whole insertion: linear in its pictures
    for (auto [pos, fmt] : pictures(*incoming)) {
        const QImage image = pictureImage(*incoming, fmt);
        if (image.isNull())
            continue;
        const QUrl url(fmt.name());
        // The map holds names that stay the same as well as changed ones, so a picture shown
        // several times is compared and registered once.
        QString name = renamed.value(fmt.name());
        if (name.isEmpty()) {
            const QImage existing = pictureImage(*target, fmt);
            if (existing.isNull() || existing == image) {
                name = fmt.name();
            } else {
                // An attachment URL's path is the file name itself; for other addresses only the
                // last part of the path is wanted.
                const QString wanted = isAttachmentUrl(url) ? url.path() : url.fileName();
                name = attachmentUrl(names.take(wanted)).toString();
            }
            renamed.insert(fmt.name(), name);
            // Registered at once, so a later incoming picture that already bears the new name with
            // other pixels finds it taken and is renamed in turn.
            target->addResource(QTextDocument::ImageResource, QUrl(name), image);
        }
        if (name != fmt.name()) {
            fmt.setName(name);
            rename.setPosition(pos);
            rename.setPosition(pos + 1, QTextCursor::KeepAnchor);
            rename.setCharFormat(fmt);
        }
    }
    cursor.insertFragment(QTextDocumentFragment(incoming.get()));
}

QString listMarker(const QTextList& list, const QTextBlock& block) {
    switch (list.format().style()) {
    case QTextListFormat::ListDisc:
        return QStringLiteral("\u2022");
    case QTextListFormat::ListCircle:
        return QStringLiteral("\u25E6");
    case QTextListFormat::ListSquare:
        return QStringLiteral("\u25AA");
    default:
        // Numbered and lettered styles depend on the item's place in the list, so Qt works out the
        // text, such as "3.".
        return list.itemText(block);
    }
}

QString plainText(const QTextDocument& doc) {
    QString out;
    out.reserve(doc.characterCount());
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (b != doc.begin())
            out.append(u'\n');
        // A list item's marker is part of its text, as it is where the item is pasted as plain text.
        if (const QTextList* list = b.textList()) {
            // Indent 1 gives no spaces and indent 3 gives four. The max() treats an indent below 1
            // as 1, which keeps the count from going negative.
            out.append(QString(2 * (std::max(list->format().indent(), 1) - 1), u' '));
            out.append(listMarker(*list, b));
            out.append(u' ');
        }
        QString t = b.text();
        // A line break inside a block is stored as U+2028, which plain text readers may not show
        // as a new line.
        t.replace(QChar::LineSeparator, u'\n');
        out.append(t);
    }
    return out;
}

bool sameContent(const QTextDocument& a, const QTextDocument& b) {
    // Cheap counts first: documents of different length are told apart without walking their
    // blocks.
    if (a.blockCount() != b.blockCount() || a.characterCount() != b.characterCount())
        return false;
    for (QTextBlock x = a.begin(), y = b.begin(); x.isValid() && y.isValid(); x = x.next(), y = y.next()) {
        if (x.text() != y.text() || x.blockFormat() != y.blockFormat())
            return false;
        const QList<Run> rx = runs(x);
        const QList<Run> ry = runs(y);
        if (rx.size() != ry.size())
            return false;
        for (qsizetype i = 0; i < rx.size(); ++i) {
            if (rx[i].text != ry[i].text || rx[i].format != ry[i].format)
                return false;
            // Equal formats mean equal picture names, yet each document resolves a name among its
            // own resources, so the pixels are compared too. The same picture under two names
            // counts as different.
            if (rx[i].format.isImageFormat() && pictureImage(a, rx[i].format.toImageFormat()) !=
                                                    pictureImage(b, ry[i].format.toImageFormat()))
                return false;
        }
    }
    return true;
}

QString toHtml(const QTextDocument& doc) {
    std::unique_ptr<QTextDocument> copy(doc.clone());
    // Point every picture at its own bytes, so that the HTML stands on its own.
    QTextCursor cursor(copy.get());
    for (QTextBlock b = copy->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.isValid() || !f.charFormat().isImageFormat())
                continue;
            QTextImageFormat fmt = f.charFormat().toImageFormat();
            const QImage image = pictureImage(doc, fmt);
            if (image.isNull())
                continue;
            fmt.setName(u"data:image/png;base64," + QString::fromLatin1(pngBytes(image).toBase64()));
            // A width or height that is not set reads as 0 and takes the image's own; a size the
            // document states is kept, so a picture shown smaller stays so.
            if (fmt.width() <= 0)
                fmt.setWidth(image.width());
            if (fmt.height() <= 0)
                fmt.setHeight(image.height());
            cursor.setPosition(f.position());
            // Covers the whole fragment, which may be several equal pictures. Only the format
            // changes, so the text keeps its length and later positions stay right.
            cursor.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(fmt);
        }
    }
    return copy->toHtml();
}

} // namespace RichText

QByteArray pngBytes(const QImage& image) {
    return encodePng(image);
}

std::optional<QByteArray> normalizedImage(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return std::nullopt;
    // QBuffer reads from a QByteArray that must outlive it, so the view's bytes are copied into a
    // local.
    QByteArray copy = bytes.toByteArray();
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Must be set before read(): it turns the pixels as the EXIF orientation says, and that tag is
    // gone from the PNG written below.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Only the pixels travel: no text, EXIF, comments, resolution or profile. A picture tagged with
    // another colour space (a wide-gamut camera's, say) is converted to sRGB first, which is what
    // every reader assumes of an untagged PNG, so that dropping the profile keeps its colours.
    const QColorSpace space = image.colorSpace();
    // An image without a valid colour space is left as it is, since there is nothing to convert
    // from.
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
    QByteArray png = encodePng(image);
    if (png.isEmpty())
        return std::nullopt;
    return png;
}

// Returns links in text order, with start and length counted in the QString's own units. The
// look-behind keeps a match from starting inside a word, path or mail address, so a www label
// right after "@" is not taken.
QList<FoundLink> findLinks(const QString& text) {
    // A scheme followed by "//", or a bare domain starting with the www label.
    static const QRegularExpression re(
        QStringLiteral(
            R"((?<![\w@.\-/])(?:([A-Za-z][A-Za-z0-9+.\-]*)://[^\s<>"]+|www\.[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)+[^\s<>"]*))"),
        QRegularExpression::UseUnicodePropertiesOption);
    QList<FoundLink> out;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString s = m.captured(0);
        // Trailing punctuation belongs to the sentence, and a closing bracket only to an opened one.
        while (!s.isEmpty()) {
            // A match ending in "x_(y))." first loses the full stop, then one bracket, as two
            // close but one opens; "x_(y)" is balanced and stays. A closing brace is dropped
            // without counting.
            const QChar last = s.back();
            if (QStringLiteral(".,;:!?'\"").contains(last)) {
                s.chop(1);
            } else if ((last == u')' && s.count(u'(') < s.count(u')')) ||
                       (last == u']' && s.count(u'[') < s.count(u']')) || last == u'}') {
                s.chop(1);
            } else {
                break;
            }
        }
        const bool hasScheme = !m.captured(1).isEmpty();
        // The 3 is the length of "://". Trimming can leave a bare scheme, as when only punctuation
        // followed it.
        if (hasScheme && s.size() <= m.captured(1).size() + 3)
            continue; // "http://" and nothing after it
        if (!hasScheme && s.count(u'.') < 1)
            continue;
        // The added scheme goes into the URL only. The recorded length is that of the text as
        // written, and since trimming works from the end, the match's start remains right.
        QUrl url(hasScheme ? s : u"http://" + s, QUrl::TolerantMode);
        if (!url.isValid() || url.host().isEmpty())
            continue;
        out.append(FoundLink{m.capturedStart(0), s.size(), url});
    }
    return out;
}

std::unique_ptr<QTextDocument> ostrelLinkedText(const QString& text) {
    // Builds a new document at each call, because the fallback at the end must be free of the link
    // formats merged into the first one.
    auto plain = [&] {
        auto doc = std::make_unique<QTextDocument>();
        doc->setPlainText(text);
        return doc;
    };
    auto doc = plain();
    QTextCursor cursor(doc.get());
    for (const FoundLink& link : findLinks(text)) {
        // findLinks() accepts any scheme, but only http and https become anchors; the others
        // remain ordinary text.
        const QString scheme = link.url.scheme().toLower();
        if (scheme != u"http" && scheme != u"https")
            continue;
        cursor.setPosition(int(link.start));
        cursor.setPosition(int(link.start + link.length), QTextCursor::KeepAnchor);
        QTextCharFormat fmt;
        fmt.setAnchor(true);
        fmt.setAnchorHref(link.url.toString());
        cursor.mergeCharFormat(fmt);
    }
    if (auto shown = ostrelDisplayText(*doc))
        return shown;
    return plain();
}

std::unique_ptr<QTextDocument> ostrelDisplayText(const QTextDocument& source) {
    std::unique_ptr<QTextDocument> doc = RichText::copy(source);
    // The result must match the source position for position, so a copy of another length is
    // refused with null.
    if (!doc || doc->characterCount() != source.characterCount())
        return nullptr;
    QTextCursor cursor(doc.get());
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // A heading that says only its level is drawn at the size Qt gives that level's HTML
        // heading, relative to the body (the view's default font), as an editor shows it.
        const int heading = b.blockFormat().headingLevel();
        // Levels 1, 2 and 3 give 3, 2 and 1. Body text (level 0) and deeper headings give 0, which
        // means no adjustment.
        const int adjustment = heading == 1 ? 3 : heading == 2 ? 2 : heading == 3 ? 1 : 0;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.isValid())
                continue;
            QTextCharFormat fmt = f.charFormat();
            if (fmt.isImageFormat())
                continue;
            // Any of the three ways to state a size counts, and a run with its own size is exempt
            // from the heading adjustment below.
            const bool sized = fmt.hasProperty(QTextFormat::FontPointSize) ||
                               fmt.hasProperty(QTextFormat::FontPixelSize) ||
                               fmt.hasProperty(QTextFormat::FontSizeAdjustment);
            const bool hasFont = fmt.hasProperty(QTextFormat::FontFamilies) || sized ||
                                 fmt.hasProperty(QTextFormat::FontWeight) ||
                                 fmt.hasProperty(QTextFormat::FontItalic);
            const bool hasColour = fmt.hasProperty(QTextFormat::ForegroundBrush);
            if (!hasFont && !hasColour && adjustment == 0)
                continue;
            QTextCharFormat explicitFmt;
            if (hasFont) {
                // Only what the run says: a bold or italic run without a size keeps the body's
                // size, rather than the size of the default font the reader happened to have.
                explicitFmt.setFont(fmt.font(), QTextCharFormat::FontPropertiesSpecifiedOnly);
                // Written whether on or off, so the merged format states both outright.
                explicitFmt.setFontUnderline(fmt.fontUnderline());
                explicitFmt.setFontStrikeOut(fmt.fontStrikeOut());
            }
            // A bold run without a size in a level 2 heading gets adjustment 2, while a 12 pt run
            // in the same heading stays at 12 pt.
            if (!sized && adjustment != 0)
                explicitFmt.setProperty(QTextFormat::FontSizeAdjustment, adjustment);
            if (hasColour)
                explicitFmt.setForeground(fmt.foreground());
            cursor.setPosition(f.position());
            cursor.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
            // Merged rather than set, so properties not named here, such as a link's anchor and
            // address, survive.
            cursor.mergeCharFormat(explicitFmt);
        }
    }
    return doc;
}
