// A task nobody awaits runs to its end, and what it throws is logged, never lost.

#include "core/error.h"
#include "core/log.h"
#include "core/task.h"

#include <QRegularExpression>
#include <QTest>
#include <qcoro/qcorotimer.h>
#include <stdexcept>

namespace {
using namespace std::chrono_literals;

// Suspends first, so that the task is still running when its starter has returned.
QCoro::Task<> laterThrow(int kind, bool* reachedEnd) {
    co_await QCoro::sleepFor(10ms);
    if (kind == 1)
        throw OstrelError(QStringLiteral("Ostrel"), 503, QStringLiteral("service asleep"));
    if (kind == 2)
        throw std::runtime_error("plain failure");
    *reachedEnd = true;
}
} // namespace

class TestTask : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void failuresAreLogged_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("logged"); // "" for none
        QTest::newRow("our error") << 1
                                   << QStringLiteral("background task failed: Ostrel 503 service asleep");
        QTest::newRow("standard exception") << 2 << QStringLiteral("background task failed: plain failure");
        QTest::newRow("no failure") << 0 << QString();
    }
    void failuresAreLogged() {
        QFETCH(int, kind);
        QFETCH(QString, logged);
        QLoggingCategory::setFilterRules(QStringLiteral("ostrel.sync.warning=true"));
        bool reachedEnd = false;
        if (!logged.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(logged)));
        else
            QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        startTask(laterThrow(kind, &reachedEnd), lcSync);
        QVERIFY(!reachedEnd); // still suspended: the starter did not wait
        QTest::qWait(200);
        QCOMPARE(reachedEnd, logged.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTask)
#include "tst_task.moc"
