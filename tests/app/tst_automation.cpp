// The automation switches read from the environment.

#include "app/automation.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// Each row sets both environment variables, reads the switch once and removes them again, so no
// row depends on another.
class TestAutomation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The sync loop's pause is shortened only under automation, and only to a sensible number.
    void syncPeriod_data() {
        QTest::addColumn<QByteArray>("automation");
        QTest::addColumn<QByteArray>("period");
        QTest::addColumn<qint64>("expected"); // -1: the loop keeps its own pause

        QTest::newRow("three seconds") << QByteArray("1") << QByteArray("3000") << qint64(3000);
        // With the next row this fixes the limit: 500 is accepted and 499 refused, not raised to
        // 500.
        QTest::newRow("the shortest") << QByteArray("1") << QByteArray("500") << qint64(500);
        QTest::newRow("too short") << QByteArray("1") << QByteArray("499") << qint64(-1);
        QTest::newRow("negative") << QByteArray("1") << QByteArray("-3000") << qint64(-1);
        // The leading 3 must not be taken as the number.
        QTest::newRow("not a number") << QByteArray("1") << QByteArray("3s") << qint64(-1);
        QTest::newRow("unset") << QByteArray("1") << QByteArray() << qint64(-1);
        QTest::newRow("automation off") << QByteArray() << QByteArray("3000") << qint64(-1);
        // Only the exact value 1 turns automation on.
        QTest::newRow("automation not 1") << QByteArray("yes") << QByteArray("3000") << qint64(-1);
    }
    void syncPeriod() {
        QFETCH(QByteArray, automation);
        QFETCH(QByteArray, period);
        QFETCH(qint64, expected);
        // A null array removes the variable, whereas an empty but non-null one would set it to
        // nothing.
        const auto set = [](const char* name, const QByteArray& value) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set("OSTREL_AUTOMATION", automation);
        set("OSTREL_AUTOMATION_SYNC_PERIOD_MS", period);
        const auto got = Automation::syncPeriod();
        // No result is mapped to -1, which cannot be mistaken for an accepted period, as those
        // start at 500.
        QCOMPARE(got ? qint64(got->count()) : qint64(-1), expected);
        qunsetenv("OSTREL_AUTOMATION");
        qunsetenv("OSTREL_AUTOMATION_SYNC_PERIOD_MS");
    }
};

// Runs without a GUI application, so it needs no display.
QTEST_GUILESS_MAIN(TestAutomation)
#include "tst_automation.moc"
