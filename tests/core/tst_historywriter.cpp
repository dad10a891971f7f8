// The writer thread: work runs in the order it was queued, off the asking thread; outcomes come
// back on the asking thread in that order; a whole-file write right before another of the same
// file is skipped; nothing queued is dropped when the writer goes.

#include "core/error.h"
#include "core/historywriter.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <mutex>
#include <qcoro/qcorotask.h>

// Jobs that must pile up are held behind a first job spinning on a release flag, and what the jobs
// write is read back only after waitFor or the writer's end. Flags shared by both threads are
// atomic.
class TestHistoryWriter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runsInOrderOffThisThreadAndReportsInOrder() {
        HistoryWriter writer;
        std::mutex m;
        QList<int> ran;
        QList<std::pair<int, bool>> reported;
        // Starts true and is only ever cleared, so a single job run on the asking thread is enough
        // to fail the check at the end.
        std::atomic<bool> elsewhere = true;
        QThread* const here = QThread::currentThread();
        // Held at the first job, so that the rest queue up behind it.
        std::atomic<bool> release = false;
        for (int i = 0; i < 6; ++i) {
            writer.queue(
                QString(),
                [&, i] {
                    while (i == 0 && !release)
                        QThread::usleep(100);
                    if (QThread::currentThread() == here)
                        elsewhere = false;
                    {
                        std::lock_guard lock(m);
                        ran << i;
                    }
                    // Job 3 notes itself before it throws, so it is in ran and is reported as {3,
                    // true}; jobs 4 and 5 must still run after the failure.
                    if (i == 3)
                        throw OstrelError(OstrelError::fileDomain, OstrelError::fileWriteUnknown,
                                          QStringLiteral("disk full"));
                },
                [&, i](const std::optional<OstrelError>& e) {
                    QCOMPARE(QThread::currentThread(), here);
                    reported << std::pair{i, e.has_value()};
                });
        }
        QVERIFY(!writer.idle());
        QTest::qWait(50);
        QVERIFY(reported.isEmpty()); // nothing ran past the held first job
        release = true;
        // waitFor also hands out the outcomes: reported is compared below without another turn of
        // the event loop.
        writer.waitFor(writer.lastTicket());
        QVERIFY(writer.idle());
        QVERIFY(elsewhere);
        QCOMPARE(ran, (QList<int>{0, 1, 2, 3, 4, 5}));
        QCOMPARE(reported, (QList<std::pair<int, bool>>{
                               {0, false}, {1, false}, {2, false}, {3, true}, {4, false}, {5, false}}));
    }

    void writesOfOneFileInARowKeepTheLast() {
        HistoryWriter writer;
        std::atomic<bool> release = false;
        QStringList written;
        // Holds the writer until the writes below are queued. Otherwise "1" could already be
        // running when "2" arrives, and the result would depend on timing.
        writer.queue(QString(), [&] {
            while (!release)
                QThread::usleep(100);
        });
        const auto write = [&](const QString& file, const QString& content) {
            writer.queue(file, [&written, file, content] { written << file + u'=' + content; });
        };
        write(QStringLiteral("inbox.json"), QStringLiteral("1"));
        // Skipping reaches only to the job right before: 1 gives way to 2, but 3 cannot replace 2
        // across the draft.
        write(QStringLiteral("inbox.json"), QStringLiteral("2"));
        write(QStringLiteral("draft"), QStringLiteral("a")); // between two of the history: both stay
        write(QStringLiteral("inbox.json"), QStringLiteral("3"));
        writer.queue(QString(), [] {}); // other work ends a run
        write(QStringLiteral("inbox.json"), QStringLiteral("4"));
        release = true;
        writer.waitFor(writer.lastTicket());
        QCOMPARE(written,
                 (QStringList{u"inbox.json=2"_qs, u"draft=a"_qs, u"inbox.json=3"_qs, u"inbox.json=4"_qs}));
    }

    void awaitingResumesOnceReached() {
        HistoryWriter writer;
        std::atomic<bool> release = false;
        writer.queue(QString(), [&] {
            while (!release)
                QThread::usleep(100);
        });
        const quint64 second = writer.queue(QString(), [] {});
        bool resumed = false;
        // The values come in as parameters, not captures: the lambda is a temporary gone after
        // this statement, while the coroutine's frame, with its copied ticket and its references,
        // lives on in waiting.
        auto waiting = [](HistoryWriter& w, quint64 t, bool& flag) -> QCoro::Task<void> {
            co_await w.reached(t);
            flag = true;
        }(writer, second, resumed);
        QTest::qWait(30);
        QVERIFY(!resumed);
        release = true;
        QTRY_VERIFY(resumed);
        QCOMPARE(writer.delivered(), second);
    }

    void nothingQueuedIsDroppedAtTheEnd() {
        std::atomic<int> ran = 0;
        {
            // The inner scope ends the writer while jobs remain: 20 jobs of at least 500 µs need
            // 10 ms or more, normally far longer than queueing them. Its destructor must run them
            // all before ran is read.
            HistoryWriter writer;
            for (int i = 0; i < 20; ++i)
                writer.queue(QString(), [&] {
                    QThread::usleep(500);
                    ++ran;
                });
        }
        QCOMPARE(ran.load(), 20);
    }
};

QTEST_GUILESS_MAIN(TestHistoryWriter)
#include "tst_historywriter.moc"
