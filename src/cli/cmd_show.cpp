// ostrel show: an item's content, for exporting what arrived.

#include "cli/address.h"
#include "cli/commands.h"
#include "cli/readhistory.h"
#include "core/inbox.h"
#include "richtext/richtext.h"

#include <QTextDocument>
#include <QUuid>
#include <cstdio>

namespace {

void writeBytes(CliIo io, const QByteArray& bytes) {
    writeRaw(io, bytes);
}

// The item's rich text as a document; the plain text when it has none or it cannot be read.
std::unique_ptr<QTextDocument> documentOf(const OstrelItem& item, CliIo io) {
    // Unreadable rich text is only a warning on standard error: the caller still gets a document,
    // and cmdShow still returns 0.
    if (item.richText) {
        QString error;
        if (auto doc = RichText::fromRtfd(*item.richText, &error))
            return doc;
        io.err << "ostrel: the item's rich text cannot be read (" << error << "); showing its plain text\n";
    }
    auto doc = std::make_unique<QTextDocument>();
    doc->setPlainText(item.text);
    return doc;
}

// The bytes of `field` (`what`: "rich text", "image"), or nothing with the reason said.
std::optional<QByteArray> readField(const ItemBytes& field, const char* what, CliIo io) {
    // An absent field and one whose load throws both end as nothing, each with its own message, so
    // callers only have to choose the exit code.
    if (!field) {
        io.err << "ostrel: the item has no " << what << "\n";
        return std::nullopt;
    }
    try {
        return field.load();
    } catch (const OstrelError& e) {
        io.err << "ostrel: the item's " << what << " cannot be read: " << e.description << "\n";
        return std::nullopt;
    }
}

} // namespace

QCoro::Task<int> cmdShow(QStringList args, CliIo io) {
    QString format = QStringLiteral("text");
    QString idText;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // A repeated option overrides the earlier one. `--format` as the last word has no value
        // and ends in the usage error below.
        if (a == u"--format" && i + 1 < args.size()) {
            format = args[++i];
        } else if (a.startsWith(u"--format=")) {
            // 9 is the length of `--format=`, so `--format=png` gives `png`.
            format = a.mid(9);
        } else if (idText.isEmpty() && !a.startsWith(u"--")) {
            // Only the first plain word is the item. A second one finds idText filled and is a
            // usage error.
            idText = a;
        } else {
            co_return usageError(io, "show");
        }
    }
    static const QStringList formats = {QStringLiteral("text"), QStringLiteral("html"), QStringLiteral("rtf"),
                                        QStringLiteral("rtfd"), QStringLiteral("png")};
    // The format is checked before the history is read, so the chain of branches below needs no
    // final else for an unknown one.
    if (!CliAddress::couldNameItem(idText) || !formats.contains(format))
        co_return usageError(io, "show");

    const std::optional<OstrelItem> item = CliHistory::readItemFor(io, idText);
    if (!item)
        co_return CliExit::failed;

    // The text goes out as it is, with no line break added at the end.
    if (format == u"text") {
        io.out << item->text;
    } else if (format == u"html") {
        io.out << RichText::toHtml(*documentOf(*item, io));
    } else if (format == u"rtf") {
        writeBytes(io, RichText::toRtf(*documentOf(*item, io), RichText::Pictures::Embedded));
    } else if (format == u"rtfd") {
        // The stored bytes are written unchanged. Unlike html and rtf, this format has no fallback
        // to the plain text: an item without rich text fails with 1.
        const std::optional<QByteArray> rtfd = readField(item->richText, "rich text", io);
        if (!rtfd)
            co_return 1;
        writeBytes(io, *rtfd);
    } else if (format == u"png") {
        const std::optional<QByteArray> read = readField(item->image, "image", io);
        if (!read)
            co_return 1;
        // Refers to the bytes held by `read`, which lives until the end of this branch.
        const QByteArray& image = *read;
        // Items from other devices may carry another image format; the export is always PNG.
        const std::optional<QByteArray> png =
            image.startsWith("\x89PNG\r\n\x1a\n") ? std::optional<QByteArray>(image) : normalizedImage(image);
        // Reached with nothing only when the bytes lack the PNG signature and normalizedImage gave
        // no result. An image that starts with the signature is passed on without being decoded.
        if (!png) {
            io.err << "ostrel: the item's image cannot be read\n";
            co_return 1;
        }
        writeBytes(io, *png);
    }
    co_return 0;
}
