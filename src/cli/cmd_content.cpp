// Formatted content in and out of the command line: `send --html`, `send --rtf` and `send
// --clipboard` make an item as the panel's paste does (formatted text as flat RTFD beside its plain
// text, a picture as PNG); `copy` puts an item on the desktop's clipboard in every form, as the
// history's Copy does.

#include "cli/address.h"
#include "cli/commands.h"
#include "cli/readhistory.h"
#include "core/inbox.h"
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

bool isContentOption(const QString& word) {
    return word == u"--html" || word == u"--rtf" || word == u"--clipboard";
}

// The command's folder: its own, or the caller's when the running application carries it out.
QString workingFolder(CliIo io) {
    return io.workingDirectory.isEmpty() ? QDir::currentPath() : io.workingDirectory;
}

QString pathOf(const QString& name, CliIo io) {
    return io.workingDirectory.isEmpty() ? name : QDir(io.workingDirectory).filePath(name);
}

// A source as long as a data: URL is shown by its start.
QString shortened(const QString& source) {
    constexpr qsizetype shown = 60;
    return source.size() <= shown ? source : source.left(shown) + u'\u2026';
}

// The bytes FILE holds, or standard input for "-"; nothing (after saying why) when it cannot be read.
std::optional<QByteArray> readSource(const QString& name, CliIo io) {
    if (name == u"-") {
        if (io.input)
            return *io.input;
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            io.err << "ostrel: cannot read standard input: " << in.errorString() << '\n';
            return std::nullopt;
        }
        return in.readAll();
    }
    QFile file(pathOf(name, io));
    if (!file.open(QIODevice::ReadOnly)) {
        io.err << "ostrel: cannot read " << name << ": " << file.errorString() << '\n';
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        io.err << "ostrel: cannot read " << name << ": " << file.errorString() << '\n';
        return std::nullopt;
    }
    return bytes;
}

// HTML in the encoding its byte-order mark or <meta charset> names, UTF-8 otherwise.
QString decodeHtml(const QByteArray& bytes) {
    QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}

// The desktop's clipboard, or a clear word why there is none here (no display: the command then
// runs on an off-screen platform whose clipboard no other program sees).
bool desktopClipboard(CliIo io, const char* command) {
    const QString platform = QGuiApplication::platformName();
    if (platform != u"offscreen" && platform != u"minimal")
        return true;
    io.err << "ostrel: " << command
           << " needs the desktop's clipboard: neither DISPLAY nor WAYLAND_DISPLAY names a display\n";
    return false;
}

} // namespace

bool isContentSend(const QStringList& args) {
    return !args.isEmpty() && isContentOption(args.first());
}

bool cliNeedsDisplay(const QStringList& argv) {
    return argv.value(0) == u"copy" || (argv.value(0) == u"send" && argv.value(1) == u"--clipboard");
}

bool cliReadsStdin(const QStringList& argv) {
    if (argv.value(0) != u"send" || argv.last() != u"-")
        return false;
    return argv.size() == 2 || (argv.size() == 3 && (argv[1] == u"--html" || argv[1] == u"--rtf"));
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

QCoro::Task<int> cmdSendContent(QStringList args, CliIo io) {
    const QString kind = args.takeFirst();
    std::unique_ptr<QTextDocument> doc;
    std::optional<QByteArray> image;
    if (kind == u"--clipboard") {
        if (!args.isEmpty())
            co_return usageError(io, "send");
        if (!desktopClipboard(io, "send --clipboard"))
            co_return CliExit::failed;
        // What the panel's Paste takes: the first rich form that reads, else the plain text, and
        // a picture beside it.
        const ClipboardContent content = SystemClipboard().read();
        if (content.rich) {
            doc = RichText::copy(*content.rich);
        } else if (content.text && !content.text->isEmpty()) {
            doc = std::make_unique<QTextDocument>();
            doc->setPlainText(*content.text);
        }
        image = content.image;
        if (!doc && !image) {
            io.err << "ostrel: the clipboard holds no text and no picture\n";
            co_return CliExit::failed;
        }
    } else {
        if (args.size() != 1)
            co_return usageError(io, "send");
        const QString& source = args.first();
        const std::optional<QByteArray> bytes = readSource(source, io);
        if (!bytes)
            co_return CliExit::failed;
        const QString shown = source == u"-" ? QStringLiteral("standard input") : source;
        if (kind == u"--html") {
            // Pictures go into the item; the folder of the file is where relative ones are.
            const QString folder =
                source == u"-" ? workingFolder(io) : QFileInfo(pathOf(source, io)).absolutePath();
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
                co_return CliExit::failed;
            }
        }
    }
    const QString text = doc ? RichText::plainText(*doc) : QString();
    std::optional<QByteArray> rtfd;
    if (doc)
        rtfd = RichText::toRtfd(*doc);
    auto send = sendItem(text, std::move(rtfd), std::move(image), io);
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
    SystemClipboard().write(Inbox::pasteboardContent(*item));
    if (!QGuiApplication::clipboard()->ownsClipboard()) {
        io.err << "ostrel: the desktop did not let ostrel take the clipboard\n";
        co_return CliExit::failed;
    }
    co_return CliExit::done;
}
