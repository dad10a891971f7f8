// The guardian's start: the program it starts takes only its standard streams and its socket, never
// what other threads of the application have open at that moment.

#include "platform/guardian.h"

#include <QCoreApplication>
#include <QTest>
#include <poll.h>
#include <unistd.h>

class TestGuardian : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A pipe open without close-on-exec while the guardian starts (as libdbus's is while it starts a
    // bus on another thread): once we close our writing end, its reader sees the end at once, though
    // the guardian is still running.
    void takesNoOtherDescriptor() {
        int pipeFds[2];
        QCOMPARE(::pipe(pipeFds), 0);
        // A guardian that stays a while: anything that reads its standard input and lives on.
        const auto guardian = Guardian::start(QStringLiteral("/bin/sleep"), {QStringLiteral("3")});
        QVERIFY(guardian);
        ::close(pipeFds[1]);
        pollfd reader{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&reader, 1, 2000);
        char byte = 0;
        const ssize_t got = ready == 1 ? ::read(pipeFds[0], &byte, 1) : -1;
        ::close(pipeFds[0]);
        QCOMPARE(ready, 1); // not a time-out: nobody else holds the writing end
        QCOMPARE(got, ssize_t(0));
    }
};

QTEST_GUILESS_MAIN(TestGuardian)
#include "tst_guardian.moc"
