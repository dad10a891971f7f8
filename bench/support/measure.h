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

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM"), or -1 when the process is gone.
inline double statusKb(qint64 pid, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = field + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toDouble();
    return -1;
}

inline double rssKb(qint64 pid) {
    return statusKb(pid, "VmRSS");
}

} // namespace bench
