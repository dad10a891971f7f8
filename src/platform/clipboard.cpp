#include "platform/clipboard.h"

#include "richtext/richtext.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTextDocument>

namespace Pasteboard {

QStringList richTypes() {
    return {QString(RichText::flatRtfdMime), QStringLiteral("text/rtf"), QStringLiteral("application/rtf"),
            QStringLiteral("text/html")};
}

QMimeData* mimeData(const PasteboardContent& content) {
    auto* data = new QMimeData;
    if (content.png)
        data->setData(QStringLiteral("image/png"), *content.png);
    if (content.flatRtfd) {
        data->setData(QString(RichText::flatRtfdMime), *content.flatRtfd);
        // Office suites, browsers and mail clients on this desktop do not know RTFD.
        if (const auto doc = RichText::fromRtfd(*content.flatRtfd)) {
            const QByteArray rtf = RichText::toRtf(*doc, RichText::Pictures::Embedded);
            data->setData(QStringLiteral("text/rtf"), rtf);
            data->setData(QStringLiteral("application/rtf"), rtf);
            data->setHtml(RichText::toHtml(*doc));
        }
    }
    data->setText(content.text);
    return data;
}

} // namespace Pasteboard

void SystemClipboard::write(const PasteboardContent& content) {
    QGuiApplication::clipboard()->setMimeData(Pasteboard::mimeData(content), QClipboard::Clipboard);
}

ClipboardContent SystemClipboard::read() const {
    return ClipboardContent::fromMimeData(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
}

ClipboardContent ClipboardContent::read() {
    return SystemClipboard().read();
}

ClipboardContent ClipboardContent::fromMimeData(const QMimeData* data) {
    ClipboardContent out;
    if (!data)
        return out;
    const QStringList formats = data->formats();

    // Rich text: the first form that is present and reads.
    for (const QString& type : Pasteboard::richTypes()) {
        if (!formats.contains(type))
            continue;
        const QByteArray bytes = data->data(type);
        if (bytes.isEmpty())
            continue;
        std::unique_ptr<QTextDocument> doc;
        if (type == RichText::flatRtfdMime) {
            doc = RichText::fromRtfd(bytes);
        } else if (type == u"text/html") {
            doc = std::make_unique<QTextDocument>();
            doc->setHtml(data->html());
        } else {
            doc = RichText::fromRtf(bytes);
        }
        if (doc) {
            out.rich = std::move(doc);
            break;
        }
    }

    // Image: only the first image on the clipboard is considered.
    bool sawImage = false;
    for (const QString& type : formats) {
        if (!type.startsWith(u"image/"))
            continue;
        sawImage = true;
        out.image = normalizedImage(data->data(type));
        break;
    }
    if (!sawImage && data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull())
            out.image = normalizedImage(pngBytes(image));
    }

    if (data->hasText())
        out.text = data->text();
    return out;
}
