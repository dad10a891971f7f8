// Many devices on several lines working at once against the running service, as the load test and the
// benchmark use it.
#pragma once

#include "serviceclient.h"

#include <QStringList>
#include <vector>

struct LoadPlan {
    int lines = 4;
    int devicesPerLine = 5;
    int itemsPerDevice = 200;
    int manifestEvery = 50; // a full manifest walk after this many puts (and at the end)
};

struct LoadResult {
    int requests = 0;
    double seconds = 0;
    std::vector<double> latenciesMs; // of every request of the parallel phase
    QStringList problems;            // errors, lost or duplicated or foreign items

    double perSecond() const { return seconds > 0 ? requests / seconds : 0; }
    double percentileMs(double p) const;
};

// Sets up the lines, then lets every device put its items and walk manifests in its own thread, then
// checks every line's history: each item put on it exactly once, nothing from another line.
LoadResult runLineLoad(const ServiceEnvironment& env, const LoadPlan& plan);

// The same number of threads and requests, each a put-shaped body sent to `function`.
LoadResult runPlainLoad(const ServiceEnvironment& env, const QString& function, int threads,
                        int requestsPerThread);
