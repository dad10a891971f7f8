// HTML from a file or the clipboard into a document that carries its pictures: a stored item must
// show the same pictures on another device, where the file's folder and the network are not at hand.

#include "richtext/richtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// A picture's bytes and the attachment name it goes by, or why it is left out.
struct Source {
    QByteArray bytes;
    QString name;
    QString problem;
};

Source fromDataUrl(const QString& src) {
    // data:[<type>][;base64],<payload>
    const qsizetype comma = src.indexOf(u',');
    if (comma < 0)
        return {{}, {}, QStringLiteral("the data: URL has no comma before its data")};
    const QString header = src.mid(5, comma - 5);
    const QByteArray payload = src.mid(comma + 1).toLatin1();
    Source s;
    s.name = QStringLiteral("Pasted Graphic.png");
    if (header.endsWith(u";base64", Qt::CaseInsensitive)) {
        auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromPercentEncoding(payload).trimmed(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return {{}, {}, QStringLiteral("the data: URL's Base64 does not decode")};
        s.bytes = std::move(*decoded);
    } else {
        s.bytes = QByteArray::fromPercentEncoding(payload);
    }
    return s;
}

Source fromLocalFile(const QString& path) {
    // No item holds more than 32,000,000 bytes; and a device or a pipe is never read as a picture.
    constexpr qint64 largest = 32'000'000;
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return {{}, {}, QStringLiteral("%1 is not a file").arg(path)};
    if (info.size() > largest)
        return {{}, {}, QStringLiteral("%1 is larger than an item may be").arg(path)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, {}, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    Source s;
    s.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {{}, {}, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    s.name = QFileInfo(path).fileName();
    return s;
}

Source read(const QString& src, const QString& baseFolder) {
    if (src.trimmed().isEmpty())
        return {{}, {}, QStringLiteral("the picture names no source")};
    if (src.startsWith(u"data:", Qt::CaseInsensitive))
        return fromDataUrl(src);
    const QUrl url(src);
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https" || scheme == u"ftp" || src.startsWith(u"//"))
        return {{}, {}, QStringLiteral("pictures on the network are not fetched")};
    // HTML from the clipboard has no folder of its own, and the page it came from does not choose
    // which of this computer's files travel to the other devices.
    if (baseFolder.isEmpty())
        return {{}, {}, QStringLiteral("only pictures carried in the HTML itself (data: URLs) are read")};
    if (url.isLocalFile())
        return fromLocalFile(url.toLocalFile());
    if (!scheme.isEmpty())
        return {{}, {}, QStringLiteral("a %1: address is not a local file").arg(scheme)};
    // A relative reference is a path, percent-encoded as in any URL ("my%20picture.png").
    const QString path = url.isValid() ? url.path() : src;
    return fromLocalFile(QDir(baseFolder).absoluteFilePath(path));
}

} // namespace

namespace RichText {

std::unique_ptr<QTextDocument> fromHtml(const QString& html, const QString& baseFolder,
                                        QList<LeftOutPicture>* leftOut) {
    auto doc = std::make_unique<QTextDocument>();
    doc->setHtml(html);
    const auto pictures = RichText::pictures(*doc);

    // Each source read once, in the order of the text, so that names are handed out in that order.
    QHash<QString, QUrl> embedded; // one attachment for a picture shown twice
    QHash<QString, QString> problems;
    for (const auto& [position, format] : pictures) {
        const QString src = format.name();
        if (embedded.contains(src) || problems.contains(src))
            continue;
        Source source = read(src, baseFolder);
        QImage image;
        if (source.problem.isEmpty()) {
            image = QImage::fromData(source.bytes);
            if (image.isNull())
                source.problem = QStringLiteral("it is not an image that can be read");
        }
        if (!source.problem.isEmpty()) {
            problems.insert(src, source.problem);
            if (leftOut)
                leftOut->append({src, source.problem});
            continue;
        }
        const QUrl url = attachmentUrl(uniqueAttachmentName(*doc, source.name));
        doc->addResource(QTextDocument::ImageResource, url, image);
        embedded.insert(src, url);
    }

    // From the end, so that a character taken out does not move the pictures still to do.
    QTextCursor cursor(doc.get());
    for (auto it = pictures.crbegin(); it != pictures.crend(); ++it) {
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + 1, QTextCursor::KeepAnchor);
        const QUrl url = embedded.value(it->second.name());
        if (url.isEmpty()) {
            cursor.removeSelectedText();
            continue;
        }
        QTextImageFormat format = it->second;
        format.setName(url.toString());
        cursor.setCharFormat(format);
    }
    return doc;
}

} // namespace RichText
