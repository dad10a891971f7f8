// The commands that only read the history on this device: they never take the writer's lock, so
// they run while another command (or the application) writes.

#include "cli/commands.h"
#include "cli/itemjson.h"
#include "cli/readhistory.h"
#include "core/badge.h"
#include "core/files.h"
#include "core/historystore.h"
#include "core/json.h"

#include <QDateTime>

namespace {
// The first line of the text, without a carriage return that ended it.
QString firstLine(const QString& text) {
    const qsizetype end = text.indexOf(u'\n');
    QString line = end < 0 ? text : text.left(end);
    if (line.endsWith(u'\r'))
        line.chop(1);
    return line;
}

bool isControl(char16_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}
} // namespace

// A field of a `list` line: tabs, line breaks and other control characters (which would split the
// line, or move a terminal's cursor) as C-style escapes, and the backslash doubled so that they read
// back unambiguously.
QString cliEscaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        switch (c) {
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        default:
            if (isControl(c))
                out += (c < 0x100 ? QStringLiteral("\\x%1").arg(uint(c), 2, 16, QChar(u'0'))
                                  : QStringLiteral("\\u%1").arg(uint(c), 4, 16, QChar(u'0')));
            else
                out += qc;
        }
    }
    return out;
}

QString cliListLine(const OstrelItem& item) {
    return OstrelJson::uuidString(item.id) + u'\t' +
           OstrelDate::toDateTime(item.created).toLocalTime().toString(Qt::ISODate) + u'\t' +
           cliEscaped(item.device) + u'\t' + deliveryBadgeText(item) + u'\t' +
           cliEscaped(firstLine(item.text));
}

QCoro::Task<int> cmdList(QStringList args, CliIo io) {
    const bool json = args.removeAll(QStringLiteral("--json")) > 0;
    if (!args.isEmpty())
        co_return usageError(io, "list");
    const std::optional<QList<OstrelItem>> items = CliHistory::readFor(io);
    if (!items)
        co_return CliExit::failed;
    for (const OstrelItem& item : *items) {
        if (json) {
            io.out << QString::fromUtf8(CliItemJson::line(item)) << '\n';
            continue;
        }
        io.out << cliListLine(item) << '\n';
    }
    co_return CliExit::done;
}

QCoro::Task<int> cmdExport(QStringList args, CliIo io) {
    if (!args.isEmpty())
        co_return usageError(io, "export");
    // The file as stored, byte for byte: nothing when there is no history yet.
    const QString folder = io.settings.storageFolder();
    if (!OstrelFiles::exists(folder, HistoryStore::historyFile))
        co_return CliExit::done;
    try {
        writeRaw(io, OstrelFiles::read(folder, HistoryStore::historyFile));
    } catch (const OstrelError& e) {
        io.err << "ostrel: " << e.description << '\n';
        co_return CliExit::failed;
    }
    co_return CliExit::done;
}

QCoro::Task<int> cmdPath(QStringList args, CliIo io) {
    if (!args.isEmpty())
        co_return usageError(io, "path");
    io.out << io.settings.storageFolder() << '\n';
    co_return CliExit::done;
}
