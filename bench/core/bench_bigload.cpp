// The application's Inbox made on a history of 200 pictures of about 1 MB (a 270 MB inbox.json),
// measured as the longest time the main thread goes without a turn of its event loop, from the
// constructor until the items are in: a 1 ms timer ticks throughout, and the longest gap between
// two ticks (the constructor's own time included) is the stall. Prints "ratio
// load-270mb-history-max-stall-vs-frame: <16 ms ÷ the longest gap>", and for comparison the same
// for an Inbox that reads the history before its constructor returns, as the command line does.

#include "core/files.h"
#include "core/inbox.h"
#include "core/item.h"
#include "core/settings.h"
#include "offlinetransport.h"
#include "picturehistory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {
struct Run {
    qint64 longestGapNs = 0;
    qint64 totalNs = 0;
    qint64 constructorNs = 0; // until the constructor returned
    qint64 endNs = 0;         // the items given to the views, up to loadingChanged
    qsizetype items = 0;
};

// Makes an Inbox with `load` and turns the event loop until its history is in.
Run measure(const OstrelSettings& settings, Inbox::HistoryLoad load) {
    Run run;
    QElapsedTimer clock, sinceTick;
    bool done = false;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        run.longestGapNs = std::max(run.longestGapNs, sinceTick.nsecsElapsed());
        sinceTick.start();
        if (done)
            loop.quit(); // a tick after the load's end: what that end did here counts too
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    tick.start();
    clock.start();
    sinceTick.start();
    auto inbox = std::make_unique<Inbox>(settings, false, offlineTransport(), load);
    run.constructorNs = clock.nsecsElapsed();
    done = !inbox->loading();
    QElapsedTimer end;
    QObject::connect(inbox.get(), &Inbox::entriesChanged, [&] { end.start(); });
    QObject::connect(inbox.get(), &Inbox::loadingChanged, [&] {
        run.endNs = end.nsecsElapsed();
        run.totalNs = clock.nsecsElapsed();
        done = true;
    });
    if (done)
        run.totalNs = clock.nsecsElapsed();
    loop.exec();
    run.items = inbox->entries().size();
    return run;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    OstrelSettings settings;
    settings.groupContainer = dir.path();
    const QList<OstrelItem> history = bench::pictureHistory();
    OstrelFiles::write(settings.storageFolder(), OstrelItems::toJson(history), QStringLiteral("inbox.json"));
    std::printf(
        "history: %.0f MB\n",
        double(QFileInfo(OstrelFiles::path(settings.storageFolder(), QStringLiteral("inbox.json"))).size()) /
            1e6);

    const Run now = measure(settings, Inbox::HistoryLoad::now);
    const Run background = measure(settings, Inbox::HistoryLoad::inBackground);
    if (now.items != history.size() || background.items != history.size()) {
        std::fprintf(stderr, "the history did not load: %lld and %lld of %lld items\n", qlonglong(now.items),
                     qlonglong(background.items), qlonglong(history.size()));
        return 1;
    }
    std::printf("read before the constructor returns: in %.0f ms, longest stall %.1f ms\n", now.totalNs / 1e6,
                now.longestGapNs / 1e6);
    std::printf(
        "read on a thread: in %.0f ms, longest stall %.1f ms (constructor %.1f ms, the end here %.1f ms)\n",
        background.totalNs / 1e6, background.longestGapNs / 1e6, background.constructorNs / 1e6,
        background.endNs / 1e6);
    std::printf("ratio load-270mb-history-max-stall-vs-frame: %.2f\n",
                16e6 / double(std::max<qint64>(background.longestGapNs, 1)));
    return 0;
}
