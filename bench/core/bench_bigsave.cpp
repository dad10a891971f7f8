// One save into a history of 200 pictures of about 1 MB (a 270 MB inbox.json), measured as the
// time the main thread is held: the save itself and every event the loop handles until the history
// has landed (its write runs on the writer thread, which is not counted). Prints "ratio
// save-into-270mb-history-vs-frame: <16 ms ÷ the longest hold>".

#include "core/error.h"
#include "core/files.h"
#include "core/inbox.h"
#include "core/item.h"
#include "core/settings.h"
#include "offlinetransport.h"
#include "picturehistory.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    OstrelSettings settings;
    settings.groupContainer = dir.path();
    OstrelFiles::write(settings.storageFolder(), OstrelItems::toJson(bench::pictureHistory()),
                       QStringLiteral("inbox.json"));
    std::printf(
        "history: %.0f MB\n",
        double(QFileInfo(OstrelFiles::path(settings.storageFolder(), QStringLiteral("inbox.json"))).size()) /
            1e6);

    QElapsedTimer load;
    load.start();
    Inbox inbox(settings, false, offlineTransport());
    // Read as the application reads it at launch, on the main thread (not part of the ratio).
    std::printf("loaded in %.0f ms\n", load.nsecsElapsed() / 1e6);
    QCoreApplication::processEvents();

    // The longest stretch between two passes of the event loop while the save settles.
    qint64 longest = 0;
    QElapsedTimer sinceLast;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &app,
                     [&] {
                         if (sinceLast.isValid())
                             longest = std::max(longest, sinceLast.nsecsElapsed());
                     });
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &app,
                     [&] { sinceLast.start(); });

    QElapsedTimer save;
    save.start();
    const bool saved = inbox.save(QStringLiteral("one more line"), std::nullopt, std::nullopt);
    const qint64 saveTime = save.nsecsElapsed();
    longest = std::max(longest, saveTime);
    if (!saved) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(inbox.errorText()));
        return 1;
    }
    // Landed: every write the save queued (the pending file, the history, the pending file's removal)
    // is done, and the pass it started is over.
    QElapsedTimer total;
    total.start();
    while (inbox.writing() && total.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    QCoro::waitFor(inbox.whenIdle());
    if (inbox.writing() ||
        !OstrelFiles::list(settings.storageFolder()).filter(QStringLiteral("pending-")).isEmpty()) {
        std::fprintf(stderr, "the save did not land: %s\n", qPrintable(inbox.errorText()));
        return 1;
    }
    std::printf("save() %.1f ms, longest main-thread hold %.1f ms, landed after %lld ms\n", saveTime / 1e6,
                longest / 1e6, total.elapsed());
    std::printf("ratio save-into-270mb-history-vs-frame: %.2f\n",
                16e6 / double(std::max<qint64>(longest, 1)));
    return 0;
}
