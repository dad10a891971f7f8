/*
 * Converts between the application's content and the MIME forms on the system clipboard. Writing
 * offers one item in several forms side by side, so the receiving program picks the one it knows;
 * reading collects text, image and rich text independently, each left empty when absent.
 */
#include "platform/clipboard.h"

#include "richtext/richtext.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTextDocument>

namespace Pasteboard {

// The caller owns the result; write() hands it to QClipboard, which takes it over.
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

ClipboardContent ClipboardContent::fromMimeData(const QMimeData* data) {
    ClipboardContent out;
    // No MIME data gives a result with every field empty.
    if (!data)
        return out;
    if (std::unique_ptr<QMimeData> forms = RichText::richForms(data)) {
        // Exactly 65536 bytes are still read here; one more and the forms are handed over unread.
        if (RichText::richFormsSize(*forms) > longRichForms)
            out.unreadRich = std::move(forms);
        else
            out.rich = RichText::fromMimeData(forms.get());
    }
    out.image = imageFromMimeData(data);
    // Without this check, missing text would look like an empty string instead of nullopt.
    if (data->hasText())
        out.text = data->text();
    return out;
}

#include "moc_clipboard.cpp" // in this object: a program takes only the classes it uses
