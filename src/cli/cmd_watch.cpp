// ostrel watch: stays running, syncs as the application does (a pass, then a pause) and prints each
// item that arrives from another device, until Ctrl-C. Once a pass has named the line's realtime
// topic, a change pushed by the service ends the pause at once; without the socket the pause runs
// out as before.
//
// The writer's lock is taken for each pass only, so that other commands run in between. While
// another process holds it (the application, which syncs on its own), a pass here only reads the
// folder, where that process's arrivals land.

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/itemjson.h"
#include "core/files.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "realtime/realtimeclient.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>
#include <cerrno>
#include <qcoro/qcorosignal.h>

namespace {

// The forms `list` and `list --json` print.
void printItem(const OstrelItem& item, const DeviceLabels& here, bool json, CliIo io) {
    if (json)
        io.out << QString::fromUtf8(CliItemJson::line(item, here)) << '\n';
    else
        io.out << cliListLine(item, here) << '\n';
    io.out.flush();
}

} // namespace

QCoro::Task<int> cmdWatch(QStringList args, CliIo io) {
    bool json = false;
    int intervalSeconds = 30; // the application's pause between passes
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--json") {
            json = true;
        } else if (args[i] == u"--interval" && i + 1 < args.size()) {
            bool ok = false;
            intervalSeconds = args[++i].toInt(&ok);
            if (!ok || intervalSeconds < 1)
                co_return usageError(io, "watch");
        } else {
            co_return usageError(io, "watch");
        }
    }

    // What is here already is no arrival.
    QSet<QUuid> seen;
    std::optional<QString> shownError;
    const auto say = [&](const std::optional<QString>& error) {
        // A failing pass is said once, and again only when it changes; the watch goes on.
        if (error != shownError && error)
            io.err << "ostrel: " << *error << '\n';
        io.err.flush();
        shownError = error;
    };
    try {
        for (const OstrelItem& item : HistoryStore::readHistory(io.settings.storageFolder()))
            seen.insert(item.id);
    } catch (const OstrelError& e) {
        say(e.description);
    }
    // Ctrl-C ends the watch at once: every write is atomic, and the lock goes with the process.
    const CliInterrupt interrupt([&] {
        io.out.flush();
        QCoreApplication::exit(CliExit::done);
    });

    // The pause between passes; a push ends it early, and one that comes during a pass means the
    // next pass starts without a pause.
    QTimer pause;
    pause.setSingleShot(true);
    bool pushed = false;
    const auto wake = [&] {
        pushed = true;
        pause.start(0);
    };
    std::unique_ptr<RealtimeClient> realtime; // made once the storage folder is this process's

    std::optional<Inbox> inbox; // made under the lock: loading merges this device's pending items
    for (;;) {
        std::optional<FolderLock> lock;
        try {
            lock.emplace(io.settings.storageFolder());
        } catch (const OstrelError& e) {
            if (e.code != EWOULDBLOCK) {
                io.err << "ostrel: " << e.description << '\n';
                co_return CliExit::failed;
            }
        }
        QList<OstrelItem> items;
        if (lock) {
            if (!inbox)
                inbox.emplace(io.settings, false);
            if (!realtime && (realtime = RealtimeClient::fromSettings(io.settings))) {
                QObject::connect(realtime.get(), &RealtimeClient::changed, &pause, wake);
                // What changed while the socket was down is fetched once it is back.
                QObject::connect(realtime.get(), &RealtimeClient::subscribedChanged, &pause, [&](bool on) {
                    if (on)
                        wake();
                });
            }
            co_await inbox->syncNow();
            if (realtime)
                realtime->setTopic(inbox->realtimeTopic());
            lock.reset();
            items = inbox->entries();
            if (inbox->needsPairing() || inbox->errorKind() == Inbox::ErrorKind::keyRefused) {
                if (inbox->error())
                    io.err << "ostrel: " << *inbox->error() << '\n';
                io.err << "ostrel: " << inbox->status() << '\n';
                co_return CliExit::needsPairing;
            }
            say(inbox->error()
                    ? std::optional<QString>(inbox->status() + QStringLiteral(": ") + *inbox->error())
                    : std::nullopt);
        } else {
            try {
                items = HistoryStore::readHistory(io.settings.storageFolder());
                say(std::nullopt);
            } catch (const OstrelError& e) {
                say(e.description);
            }
        }

        // This device's labels as the inbox knows them (a rename meanwhile included), else as the
        // folder's registration names them.
        DeviceLabels here;
        try {
            here = inbox ? inbox->labels() : DeviceLabels::of(io.settings);
        } catch (const OstrelError& e) {
            say(e.description);
            here = DeviceLabels::of(io.settings, std::nullopt);
        }
        // Oldest first, as they arrived.
        for (qsizetype i = items.size() - 1; i >= 0; --i) {
            const OstrelItem& item = items[i];
            if (seen.contains(item.id))
                continue;
            seen.insert(item.id);
            if (!here.isOwn(item))
                printItem(item, here, json, io);
        }
        if (!pushed) {
            pause.start(std::chrono::seconds(intervalSeconds));
            co_await qCoro(&pause, &QTimer::timeout);
        }
        pushed = false;
    }
}

bool cliRunsHere(const QStringList& argv) {
    return argv.value(0) == u"watch" || argv.value(0) == u"setup";
}
