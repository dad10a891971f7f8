// Twenty devices on four lines at once: every item arrives once, on its own line only, without errors.
#include "lineload.h"

#include <QTest>

class ServiceLoadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parallelDevicesLoseNothing() {
        QString problem;
        const auto env = ServiceEnvironment::fromEnvironment(&problem);
        if (!env)
            QFAIL(qPrintable(problem));
        const LoadPlan plan; // 4 lines x 5 devices x 200 items
        const LoadResult result = runLineLoad(*env, plan);
        for (const QString& p : result.problems.mid(0, 20))
            qWarning("%s", qPrintable(p));
        QVERIFY2(result.problems.isEmpty(),
                 qPrintable(QStringLiteral("%1 problems").arg(result.problems.size())));
        QVERIFY(result.requests >= plan.lines * plan.devicesPerLine * plan.itemsPerDevice);
        qInfo("%d requests in %.1f s, p99 %.1f ms", result.requests, result.seconds, result.percentileMs(99));
    }
};

QTEST_GUILESS_MAIN(ServiceLoadTest)
#include "test_service_load.moc"
