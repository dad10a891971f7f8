// The commands that only read the history on this device: they never take the writer's lock, so
// they run while another command (or the application) writes.

#include "cli/commands.h"
#include "cli/itemjson.h"
#include "cli/readhistory.h"
#include "core/badge.h"
#include "core/files.h"
#include "core/historystore.h"
#include "core/json.h"
#include "core/search.h"
#include "richtext/richtext.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTextDocument>
#include <algorithm>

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

DeviceLabels cliLabels(CliIo io) {
    try {
        return DeviceLabels::of(io.settings);
    } catch (const OstrelError& e) {
        io.err << "ostrel: " << e.description << '\n';
        return DeviceLabels::of(io.settings, std::nullopt);
    }
}

QString cliListLine(const OstrelItem& item, const DeviceLabels& here) {
    return OstrelJson::uuidString(item.id) + u'\t' +
           OstrelDate::toDateTime(item.created).toLocalTime().toString(Qt::ISODate) + u'\t' +
           cliEscaped(item.device) + u'\t' + deliveryBadgeText(item, here) + u'\t' +
           cliEscaped(firstLine(item.text));
}

namespace {
// What `list` and `search` keep of the history, from their options.
struct ListFilter {
    std::optional<QString> grep;   // folded
    std::optional<QString> device; // folded
    std::optional<double> since;   // seconds since 2001-01-01 UTC
    std::optional<qsizetype> limit;
    bool json = false;
};

// `--since WHEN`: an ISO 8601 date (local midnight), date and time (local unless it names a zone), or an
// age back from now: a whole number with s, m, h, d or w.
std::optional<double> parseSince(const QString& text) {
    static const QRegularExpression age(QStringLiteral("^(\\d{1,9})([smhdw])$"));
    if (const QRegularExpressionMatch m = age.match(text); m.hasMatch()) {
        static const QHash<QChar, qint64> unit = {
            {u's', 1}, {u'm', 60}, {u'h', 3600}, {u'd', 86400}, {u'w', 7 * 86400}};
        return OstrelDate::now() - double(m.captured(1).toLongLong() * unit.value(m.captured(2).at(0)));
    }
    if (const QDate date = QDate::fromString(text, Qt::ISODate); date.isValid() && text.size() == 10)
        return OstrelDate::fromDateTime(date.startOfDay());
    if (const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
        time.isValid() && text.contains(u'T'))
        return OstrelDate::fromDateTime(time);
    return std::nullopt;
}

// Reads the options of `list` (and the rest of `search`); an error message for a bad one, or a usage
// error (empty message) for an unknown one.
std::optional<QString> parseListOptions(QStringList args, ListFilter& filter) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == u"--json") {
            filter.json = true;
            continue;
        }
        QString name = a;
        QString value;
        if (const qsizetype eq = a.indexOf(u'='); a.startsWith(u"--") && eq > 0) {
            name = a.left(eq);
            value = a.mid(eq + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return QString();
        }
        if (name == u"--grep") {
            filter.grep = OstrelSearch::folded(value);
        } else if (name == u"--device") {
            filter.device = OstrelSearch::folded(value);
        } else if (name == u"--since") {
            filter.since = parseSince(value);
            if (!filter.since)
                return QStringLiteral("--since takes a date or time (2026-12-01, 2026-12-01T09:30, "
                                      "2026-12-01T09:30Z) or an age (45s, 30m, 2h, 3d, 1w), not \"%1\"")
                    .arg(value);
        } else if (name == u"--limit") {
            bool ok = false;
            const qlonglong n = value.toLongLong(&ok);
            if (!ok || n < 1 || value.startsWith(u'+'))
                return QStringLiteral("--limit takes a whole number of items from 1 up, not \"%1\"")
                    .arg(value);
            filter.limit = qsizetype(n);
        } else {
            return QString();
        }
    }
    return std::nullopt;
}

// The item's formatted text as plain text, for items whose plain text was written apart from it.
QString richPlainText(const OstrelItem& item) {
    if (!item.richText)
        return {};
    const auto doc = RichText::fromRtfd(*item.richText);
    return doc ? RichText::plainText(*doc) : QString();
}

bool keeps(const ListFilter& filter, const OstrelItem& item) {
    if (filter.since && item.created < *filter.since)
        return false;
    if (filter.device && OstrelSearch::folded(item.device) != *filter.device)
        return false;
    if (filter.grep)
        return OstrelSearch::contains(item.text, *filter.grep) ||
               OstrelSearch::contains(item.device, *filter.grep) ||
               (item.richText && OstrelSearch::contains(richPlainText(item), *filter.grep));
    return true;
}

QCoro::Task<int> listFiltered(QStringList args, CliIo io, const char* command, std::optional<QString> grep) {
    ListFilter filter;
    if (grep)
        filter.grep = OstrelSearch::folded(*grep);
    if (const auto error = parseListOptions(std::move(args), filter)) {
        if (error->isEmpty())
            co_return usageError(io, command);
        io.err << "ostrel: " << *error << '\n';
        usageError(io, command);
        co_return CliExit::usage;
    }
    const std::optional<QList<OstrelItem>> items = CliHistory::readFor(io);
    if (!items)
        co_return CliExit::failed;
    const DeviceLabels here = cliLabels(io);
    qsizetype shown = 0;
    for (const OstrelItem& item : *items) {
        if (filter.limit && shown >= *filter.limit)
            break;
        if (!keeps(filter, item))
            continue;
        ++shown;
        if (filter.json)
            io.out << QString::fromUtf8(CliItemJson::line(item, here)) << '\n';
        else
            io.out << cliListLine(item, here) << '\n';
    }
    co_return CliExit::done;
}
} // namespace

bool cliNeedsGui(const QStringList& argv) {
    return argv.value(0) == u"list" &&
           std::any_of(argv.cbegin(), argv.cend(), [](const QString& a) { return a.startsWith(u"--grep"); });
}

QCoro::Task<int> cmdList(QStringList args, CliIo io) {
    co_return co_await listFiltered(std::move(args), io, "list", std::nullopt);
}

QCoro::Task<int> cmdSearch(QStringList args, CliIo io) {
    // The words before the first option, joined by single spaces, are the text to find.
    QStringList words;
    while (!args.isEmpty() && !args.first().startsWith(u"--"))
        words << args.takeFirst();
    if (words.isEmpty())
        co_return usageError(io, "search");
    co_return co_await listFiltered(std::move(args), io, "search", words.join(u' '));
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
