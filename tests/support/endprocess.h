#pragma once

#include <QProcess>

// Ends a program the test started: SIGTERM, then SIGKILL when it has not ended within `ms`; returns
// once it is gone.
inline void endProcess(QProcess& process, int ms) {
    process.terminate();
    if (!process.waitForFinished(ms))
        process.kill();
    process.waitForFinished();
}
