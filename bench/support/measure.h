#pragma once
// Small measuring pieces the benchmarks share: the median of a run's samples and a process's
// memory as the kernel reports it.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <vector>

namespace bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// The resident size and its peak in kB from one reading of /proc/PID/status (-1 for what is missing).
struct Resident {
    double rssKb = -1;
    double peakKb = -1;
};
inline Resident residentKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    Resident r;
    if (!status.open(QIODevice::ReadOnly))
        return r;
    const auto kb = [](const QByteArray& line) {
        return line.mid(6).trimmed().split(' ').first().toDouble();
    };
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            r.rssKb = kb(line);
        else if (line.startsWith("VmHWM:"))
            r.peakKb = kb(line);
    }
    return r;
}

inline double rssKb(qint64 pid) {
    return residentKb(pid).rssKb;
}

} // namespace bench
