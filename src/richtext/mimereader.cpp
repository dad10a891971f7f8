// Rich text and images out of MIME data: one reader for the clipboard and the editor's drops and
// pastes, so both take the same forms in the same order.

#include "richtext/richtext.h"

#include <QImage>
#include <QMimeData>
#include <QTextDocument>

namespace RichText {

QStringList richMimeTypes() {
    return {QString(flatRtfdMime), QStringLiteral("text/rtf"), QStringLiteral("application/rtf"),
            QStringLiteral("text/html")};
}

std::unique_ptr<QTextDocument> fromMimeData(const QMimeData* data) {
    if (!data)
        return nullptr;
    const QStringList formats = data->formats();
    for (const QString& type : richMimeTypes()) {
        if (!formats.contains(type))
            continue;
        const QByteArray bytes = data->data(type);
        if (bytes.isEmpty())
            continue;
        std::unique_ptr<QTextDocument> doc;
        if (type == flatRtfdMime) {
            doc = fromRtfd(bytes);
        } else if (type == u"text/html") {
            // QMimeData knows the charset. Pictures the HTML only points to are left out rather
            // than kept as empty places in the text.
            doc = fromHtml(data->html(), QString());
        } else {
            doc = fromRtf(bytes);
        }
        if (doc)
            return doc;
    }
    return nullptr;
}

std::unique_ptr<QMimeData> richForms(const QMimeData* data) {
    if (!data)
        return nullptr;
    std::unique_ptr<QMimeData> forms;
    const QStringList formats = data->formats();
    for (const QString& type : richMimeTypes()) {
        if (!formats.contains(type))
            continue;
        if (!forms)
            forms = std::make_unique<QMimeData>();
        forms->setData(type, data->data(type));
    }
    return forms;
}

qsizetype richFormsSize(const QMimeData& forms) {
    qsizetype size = 0;
    for (const QString& type : forms.formats())
        size += forms.data(type).size();
    return size;
}

} // namespace RichText

std::optional<QByteArray> imageFromMimeData(const QMimeData* data) {
    if (!data)
        return std::nullopt;
    // Only the first image type offered is considered.
    for (const QString& type : data->formats())
        if (type.startsWith(u"image/"))
            return normalizedImage(data->data(type));
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull())
            return normalizedImage(pngBytes(image));
    }
    return std::nullopt;
}
