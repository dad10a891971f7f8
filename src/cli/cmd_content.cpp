// Formatted content in and out of the command line: `send --html`, `send --rtf` and `send
// --clipboard` make an item as the panel's paste does (formatted text as flat RTFD beside its plain
// text, a picture as PNG); `copy` puts an item on the desktop's clipboard in every form, as the
// history's Copy does.

#include "cli/address.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/readhistory.h"
#include "cli/runner.h"
#include "core/files.h"
#include "core/inbox.h"
#include "core/limits.h"
#include "platform/clipboard.h"
#include "richtext/richtext.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringDecoder>
#include <QTextDocument>
#include <cstdio>

namespace {

// A source as long as a data: URL is shown by its start.
QString shortened(const QString& source) {
    constexpr qsizetype shown = 60;
    return source.size() <= shown ? source : source.left(shown) + u'\u2026';
}

// The bytes FILE holds, or standard input for "-"; nothing (after saying why) when it cannot be read.
// Read here, in the caller's process: a file the caller may not read is never read for them.
std::optional<QByteArray> readSource(const QString& name, CliIo io) {
    QString why;
    std::optional<QByteArray> bytes =
        name == u"-" ? OstrelFiles::readStandardInput(OstrelLimits::itemContentBytes, &why)
                     : OstrelFiles::readNamed(name, OstrelLimits::itemContentBytes, &why);
    if (!bytes)
        io.err << "ostrel: cannot read " << (name == u"-" ? QStringLiteral("standard input") : name) << ": "
               << why << '\n';
    return bytes;
}

// The words of `send`, its standard input, or its picture and caption.
CliSendSource readPlain(const QStringList& args, CliIo io) {
    if (args.size() == 1 && args[0] == u"-") {
        const std::optional<QByteArray> bytes = readSource(args[0], io);
        if (!bytes)
            return {std::nullopt, CliExit::failed};
        return {LocalLine::Content{QString::fromUtf8(*bytes), std::nullopt, std::nullopt}};
    }
    qsizetype first = 0;
    QString imagePath;
    if (args.value(0) == u"--image") {
        if (args.size() < 2)
            return {std::nullopt, usageError(io, "send")};
        imagePath = args[1];
        first = 2;
    }
    // Words after `--` are text even when they look like options.
    if (args.value(first) == u"--")
        ++first;
    else
        for (qsizetype i = first; i < args.size(); ++i)
            if (args[i].startsWith(u"--"))
                return {std::nullopt, usageError(io, "send")};
    const QStringList words = args.mid(first);
    if (imagePath.isEmpty() && words.isEmpty())
        return {std::nullopt, usageError(io, "send")};
    LocalLine::Content content{words.join(u' '), std::nullopt, std::nullopt};
    if (!imagePath.isEmpty()) {
        // Items made here carry PNG, whatever the file was.
        CliProgress progress(io);
        progress.show(QStringLiteral("reading ") + imagePath + u'…');
        QString why;
        const std::optional<QByteArray> bytes =
            OstrelFiles::readNamed(imagePath, OstrelLimits::itemContentBytes, &why);
        if (!bytes) {
            progress.clear();
            io.err << "ostrel: cannot read " << imagePath << ": " << why << '\n';
            return {std::nullopt, CliExit::failed};
        }
        progress.show(QStringLiteral("normalising the image (") + CliProgress::size(bytes->size()) +
                      QStringLiteral(")…"));
        content.image = normalizedImage(*bytes);
        if (!content.image) {
            io.err << "ostrel: " << imagePath << " is not an image that can be read\n";
            return {std::nullopt, CliExit::failed};
        }
    }
    return {std::move(content)};
}

// HTML in the encoding its byte-order mark or <meta charset> names, UTF-8 otherwise.
QString decodeHtml(const QByteArray& bytes) {
    QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}

// The desktop's clipboard, or a clear word why there is none here: no display (the command then
// runs on an off-screen platform whose clipboard no other program sees), or Wayland, where the
// compositor hands the clipboard only to a client that had input (a window of the running
// application has; a command line of its own has none, and its copy would vanish unseen).
bool desktopClipboard(CliIo io, const char* command) {
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(u"wayland") && !io.handedOver) {
        io.err << "ostrel: " << command
               << " needs the desktop's clipboard, which Wayland opens only to a window the user used: "
                  "start Ostrel (OstrelMac), which then carries the command out, or go through wl-clipboard "
                  "(`ostrel show ID | wl-copy`, `wl-paste | ostrel send -`)\n";
        return false;
    }
    if (platform != u"offscreen" && platform != u"minimal")
        return true;
    io.err << "ostrel: " << command
           << " needs the desktop's clipboard: neither DISPLAY nor WAYLAND_DISPLAY names a display\n";
    return false;
}

} // namespace

bool cliNeedsDisplay(const QStringList& argv) {
    return argv.value(0) == u"copy" || (argv.value(0) == u"send" && argv.value(1) == u"--clipboard");
}

bool cliReadsContent(const QStringList& argv) {
    if (argv.value(0) != u"send")
        return false;
    QStringList rest = argv.mid(1);
    CliRunner::takeFlags(rest);
    return rest.value(0) != u"--clipboard";
}

std::optional<CliServe> cliServesClipboard(const QStringList& argv) {
    if (argv.value(0) != u"copy")
        return std::nullopt;
    CliServe serve;
    for (qsizetype i = 1; i < argv.size(); ++i) {
        if (argv[i] == u"--foreground") {
            serve.foreground = true;
        } else if (argv[i] == u"--timeout" && i + 1 < argv.size()) {
            bool ok = false;
            const int seconds = argv[++i].toInt(&ok);
            if (!ok || seconds <= 0)
                return std::nullopt; // the command refuses it as a usage error
            serve.timeoutSeconds = seconds;
        }
    }
    return serve;
}

CliSendSource cliReadSend(const QStringList& args, CliIo io) {
    const QString kind = args.value(0);
    if (kind == u"--clipboard")
        return {};
    if (kind != u"--html" && kind != u"--rtf")
        return readPlain(args, io);
    if (args.size() != 2)
        return {std::nullopt, usageError(io, "send")};
    const QString& source = args[1];
    const std::optional<QByteArray> bytes = readSource(source, io);
    if (!bytes)
        return {std::nullopt, CliExit::failed};
    const QString shown = source == u"-" ? QStringLiteral("standard input") : source;
    std::unique_ptr<QTextDocument> doc;
    if (kind == u"--html") {
        // Pictures go into the item; the folder of the file is where relative ones are.
        const QString folder = source == u"-" ? QDir::currentPath() : QFileInfo(source).absolutePath();
        QList<RichText::LeftOutPicture> leftOut;
        doc = RichText::fromHtml(decodeHtml(*bytes), folder, &leftOut);
        for (const RichText::LeftOutPicture& p : leftOut)
            io.err << "ostrel: " << shown << ": the picture \"" << shortened(p.source)
                   << "\" is left out: " << p.reason << '\n';
    } else {
        // RTF as word processors write it, or the stored flat RTFD.
        QString error;
        doc = RichText::fromRtfd(*bytes, &error);
        if (!doc) {
            io.err << "ostrel: " << shown << " is not RTF that can be read (" << error << ")\n";
            return {std::nullopt, CliExit::failed};
        }
    }
    return {LocalLine::Content{RichText::plainText(*doc), RichText::toRtfd(*doc), std::nullopt}};
}

QCoro::Task<int> cmdSendContent(QStringList args, CliIo io) {
    // What the panel's Paste takes: the first rich form that reads, else the plain text, and a
    // picture beside it.
    if (args.size() != 1 || args.first() != u"--clipboard")
        co_return usageError(io, "send");
    if (!desktopClipboard(io, "send --clipboard"))
        co_return CliExit::failed;
    std::unique_ptr<QTextDocument> doc;
    const ClipboardContent content = SystemClipboard().read();
    if (content.rich)
        doc = RichText::copy(*content.rich);
    else if (content.unreadRich)
        doc = RichText::fromMimeData(content.unreadRich.get()); // a command may take its time
    if (!doc && content.text && !content.text->isEmpty()) {
        doc = std::make_unique<QTextDocument>();
        doc->setPlainText(*content.text);
    }
    if (!doc && !content.image) {
        io.err << "ostrel: the clipboard holds no text and no picture\n";
        co_return CliExit::failed;
    }
    const QString text = doc ? RichText::plainText(*doc) : QString();
    std::optional<QByteArray> rtfd;
    if (doc)
        rtfd = RichText::toRtfd(*doc);
    auto send = sendItem(text, std::move(rtfd), content.image, io);
    co_return co_await send;
}

QCoro::Task<int> cmdCopy(QStringList args, CliIo io) {
    QString idText;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--foreground")
            continue;
        if (args[i] == u"--timeout" && i + 1 < args.size()) {
            bool ok = false;
            if (args[++i].toInt(&ok) <= 0 || !ok)
                co_return usageError(io, "copy");
            continue;
        }
        if (!idText.isEmpty() || args[i].startsWith(u"--"))
            co_return usageError(io, "copy");
        idText = args[i];
    }
    if (!CliAddress::couldNameItem(idText))
        co_return usageError(io, "copy");
    if (!desktopClipboard(io, "copy"))
        co_return CliExit::failed;

    // A reader: no lock, nothing written.
    const std::optional<OstrelItem> item = CliHistory::readItemFor(io, idText);
    if (!item)
        co_return CliExit::failed;
    // The history's Copy: the item's every form through the one clipboard writer.
    PasteboardContent content;
    try {
        content = Inbox::pasteboardContent(*item);
    } catch (const OstrelError& e) {
        io.err << "ostrel: the item cannot be read: " << e.description << '\n';
        co_return CliExit::failed;
    }
    SystemClipboard().write(content);
    if (!QGuiApplication::clipboard()->ownsClipboard()) {
        io.err << "ostrel: the desktop did not let ostrel take the clipboard\n";
        co_return CliExit::failed;
    }
    co_return CliExit::done;
}
