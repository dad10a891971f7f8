#include "cli/commands.h"
#include "core/badge.h"
#include "core/files.h"
#include "core/historystore.h"
#include "core/inbox.h"

#include <QDateTime>

namespace {
QString firstLine(const QString& text) {
    const qsizetype end = text.indexOf(u'\n');
    return end < 0 ? text : text.left(end);
}

} // namespace

QCoro::Task<int> cmdList(QStringList args, CliIo io) {
    const bool json = args.removeAll(QStringLiteral("--json")) > 0;
    if (!args.isEmpty()) {
        co_return usageError(io, "list");
    }
    Inbox inbox(false, Transport{});
    if (json) {
        // Exactly what the history file holds after the reload; nothing when there is no history yet.
        if (OstrelFiles::exists(HistoryStore::historyFile)) {
            try {
                const QByteArray bytes = OstrelFiles::read(HistoryStore::historyFile);
                writeRaw(io, bytes + '\n');
            } catch (const OstrelError& e) {
                io.err << "ostrel: " << e.description << '\n';
                co_return 1;
            }
        } else {
            io.out << "[]\n";
        }
    } else {
        for (const OstrelItem& item : inbox.entries()) {
            io.out << OstrelJson::uuidString(item.id) << '\t'
                   << OstrelDate::toDateTime(item.created).toLocalTime().toString(Qt::ISODate) << '\t'
                   << item.device << '\t' << deliveryBadgeText(item) << '\t' << firstLine(item.text) << '\n';
        }
    }
    if (inbox.error()) {
        io.err << "ostrel: " << *inbox.error() << '\n';
        co_return 1;
    }
    co_return 0;
}

QCoro::Task<int> cmdPath(QStringList args, CliIo io) {
    if (!args.isEmpty()) {
        co_return usageError(io, "path");
    }
    io.out << OstrelFiles::folder() << '\n';
    co_return 0;
}
