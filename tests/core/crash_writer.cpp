// Saves items until killed, a few ahead of the writer thread, so that kills land while writes of
// the pending files and of the history are on their way. Prints each item's id once the inbox said
// it is durable (itemStored); an id printed is a promise the folder must keep.
//   crash_writer [<characters of each item>]   (20,000 unless told)

#include "core/error.h"
#include "core/inbox.h"
#include "core/settings.h"
#include "offlinetransport.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The storage folder comes from the environment the test gives this process.
    Inbox inbox(OstrelSettings::fromEnvironment(), false, offlineTransport());
    const QString filler(argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20000, u'x');
    QSet<QUuid> outstanding;
    int next = 0;
    const auto saveMore = [&] {
        while (outstanding.size() < 3) {
            const auto id =
                inbox.saveItem(QStringLiteral("item %1 ").arg(next++) + filler, std::nullopt, std::nullopt);
            if (!id) {
                std::fprintf(stderr, "save failed: %s\n", qPrintable(inbox.errorText()));
                std::exit(1);
            }
            outstanding.insert(*id);
        }
    };
    QObject::connect(&inbox, &Inbox::itemStored, &app, [&](const QUuid& id) {
        std::printf("%s\n", OstrelJson::uuidBytes(id).constData());
        std::fflush(stdout);
        outstanding.remove(id);
        QTimer::singleShot(0, &app, saveMore);
    });
    QObject::connect(&inbox, &Inbox::errorChanged, &app, [&] {
        if (inbox.hasError() && !inbox.errorText().startsWith(u"Ostrel") &&
            inbox.errorText().contains(u"inbox")) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(inbox.errorText()));
            std::exit(1);
        }
    });
    saveMore();
    return app.exec();
}
