// The crash test's long form: devices on the real local service killed with SIGKILL a thousand times
// (or as often as told) across saving, uploading, receiving and acknowledging, every state checked
// after each kill. Prints what it checked and its figures; exits 1 when anything was lost or
// duplicated. Run by bench/sync/crash-long, never by the test command.
//
//   crash_long [kills]

#include "crashline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int target = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    if (qEnvironmentVariableIsEmpty("OSTREL_SERVICE_URL") ||
        qEnvironmentVariableIsEmpty("OSTREL_DATABASE_URL")) {
        std::fprintf(
            stderr,
            "crash_long: no service; run scripts/service start and eval \"$(scripts/service env)\"\n");
        return 2;
    }
    // 96 items a round (three runs of 32 for the receiver); a new pair of devices every four rounds
    // keeps the histories at a few hundred items.
    const CrashRound plan{.items = 96,
                          .itemCharacters = 2000,
                          .savingKills = 3,
                          .uploadingKills = 2,
                          .receivingKills = 10,
                          .acknowledgingKills = 4};
    const int roundsPerLine = 4;
    // The child program: the one built beside this program unless OSTREL_CRASH_SYNCER names a copy
    // (so that a rebuild during a long series does not pull it away).
    const QString syncer = qEnvironmentVariableIsSet("OSTREL_CRASH_SYNCER")
                               ? qEnvironmentVariable("OSTREL_CRASH_SYNCER")
                               : QStringLiteral(CRASH_SYNCER);

    QElapsedTimer clock;
    clock.start();
    CrashFigures total;
    int lines = 0;
    int rounds = 0;
    while (total.totalKills() < target) {
        CrashLine line{syncer};
        QString why;
        if (!line.setUp(&why)) {
            std::fprintf(stderr, "crash_long: pairing two devices failed: %s\n", qPrintable(why));
            return 2;
        }
        ++lines;
        for (int r = 0; r < roundsPerLine; ++r) {
            line.round(plan);
            ++rounds;
            int kills = total.totalKills();
            for (const int k : line.figures().kills)
                kills += k;
            std::printf("round %d: %d kills\n", rounds, kills);
            std::fflush(stdout);
            if (kills >= target)
                break;
        }
        const CrashFigures& f = line.figures();
        for (auto it = f.kills.cbegin(); it != f.kills.cend(); ++it)
            total.kills[it.key()] += it.value();
        total.items += f.items;
        total.received += f.received;
        total.checks += f.checks;
        total.losses += f.losses;
        total.duplicates += f.duplicates;
        total.faults << f.faults;
        total.seed = f.seed;
    }
    const double seconds = clock.elapsed() / 1000.0;

    std::printf(
        "\nChecked after every kill: the killed device's history file reads whole and holds each id once;\n"
        "every item the sender reported saved is in its history or its pending files; every item the\n"
        "sender marks uploaded, and every receipt it shows, is on the service; every item the service\n"
        "says the receiver acknowledged is in the receiver's history (durable before acknowledged).\n"
        "Checked after every phase's clean pass: the service holds every saved item once; the\n"
        "receiver holds exactly the service's items and acknowledged each once; the sender's\n"
        "receipts equal the service's.\n\n");
    std::printf("kills: %d (saving %d, uploading %d, receiving %d, acknowledging %d)\n", total.totalKills(),
                total.kills.value(QStringLiteral("saving")), total.kills.value(QStringLiteral("uploading")),
                total.kills.value(QStringLiteral("receiving")),
                total.kills.value(QStringLiteral("acknowledging")));
    std::printf("lines: %d, rounds: %d, items saved: %d, items received: %d, states checked: %d\n", lines,
                rounds, total.items, total.received, total.checks);
    std::printf("losses: %d, duplicates: %d, other faults: %lld\n", total.losses, total.duplicates,
                qlonglong(total.faults.size()) - total.losses - total.duplicates);
    std::printf("wall time: %.1f s (%.0f ms per kill), seed %u\n", seconds,
                1000.0 * seconds / total.totalKills(), total.seed);
    for (const QString& fault :
         std::as_const(total.faults).first(std::min<qsizetype>(total.faults.size(), 30)))
        std::printf("FAULT: %s\n", qPrintable(fault));
    return total.faults.isEmpty() ? 0 : 1;
}
