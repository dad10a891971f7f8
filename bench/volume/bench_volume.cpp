// The delay and the CPU time the volume path adds, against the plain peer that does the same job
// with two processes: `parec` from a null sink's monitor piped into `pacat` on the output. Both run
// on a PulseAudio daemon of the benchmark's own, with null sinks for the hardware.

#include "clickprobe.h"
#include "ownstreams.h"
#include "platform/pulsevolume.h"
#include "pulseserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

double median(QList<double> v) {
    v.removeIf([](double d) { return std::isnan(d); });
    if (v.isEmpty())
        return std::nan("");
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

double delay(const QString& sink, const QString& source) {
    QList<double> runs;
    for (int i = 0; i < 3; ++i)
        runs.append(clickDelayMs(sink, source));
    return median(runs);
}

// User plus system CPU time of the processes, in milliseconds.
double cpuMs(const QList<qint64>& pids) {
    double ticks = 0;
    for (qint64 pid : pids) {
        QFile f(u"/proc/%1/stat"_s.arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            ticks += fields.at(11).toDouble() + fields.at(12).toDouble();
    }
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// CPU time the processes spend while a tone plays into `sink` for `seconds`.
double cpuWhilePlaying(PulseServer& server, const QList<qint64>& pids, const QString& sink, int seconds = 8) {
    Tone tone(server.dir.path(), 0.5, seconds + 2, sink);
    QThread::msleep(500);
    const double before = cpuMs(pids);
    QThread::msleep(seconds * 1000);
    return cpuMs(pids) - before;
}

void report(const char* what, double ours, double peer, const char* unit) {
    std::printf("%s: ours %.1f %s, plain pacat loopback %.1f %s\n", what, ours, unit, peer, unit);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    PulseServer server;
    if (!server.ready) {
        std::fprintf(stderr, "the benchmark's PulseAudio daemon did not start\n");
        return 1;
    }
    const qint64 daemon = server.daemon.processId();

    // Straight into the output: what every measurement below has in common.
    const double direct = delay(u"hw"_s, u"hw.monitor"_s);
    const double idleCpu = cpuWhilePlaying(server, {daemon}, u"hw"_s);

    PulseSystemVolume volume;
    volume.applyLevel(50);
    if (!volume.isRunning()) {
        std::fprintf(stderr, "the volume path did not start\n");
        return 1;
    }
    QThread::msleep(3000); // the loopback settles its latency
    const double ours = delay(PulseSystemVolume::sinkName(), u"hw.monitor"_s);
    const double oursCpu = cpuWhilePlaying(server, {daemon}, PulseSystemVolume::sinkName());
    volume.stop();

    // The same path from our own record and playback streams, at the loopback's latency.
    PulseServer::pactl({u"load-module"_s, u"module-null-sink"_s, u"sink_name=own_in"_s});
    double own = std::nan("");
    double ownCpu = 0;
    {
        OwnStreams streams(u"own_in.monitor"_s, u"hw"_s, 0.25f, PulseSystemVolume::loopbackLatencyMs());
        if (streams.running()) {
            QThread::msleep(1000);
            own = delay(u"own_in"_s, u"hw.monitor"_s);
            ownCpu = cpuWhilePlaying(server, {daemon, QCoreApplication::applicationPid()}, u"own_in"_s);
        }
    }

    PulseServer::pactl({u"load-module"_s, u"module-null-sink"_s, u"sink_name=peer_in"_s});
    QProcess parec;
    QProcess pacat;
    parec.setStandardOutputProcess(&pacat);
    parec.start(u"parec"_s, {u"--raw"_s, u"--device=peer_in.monitor"_s, u"--latency-msec=10"_s});
    pacat.start(u"pacat"_s, {u"--raw"_s, u"--device=hw"_s, u"--latency-msec=10"_s});
    if (!parec.waitForStarted() || !pacat.waitForStarted()) {
        std::fprintf(stderr, "cannot start parec | pacat\n");
        return 1;
    }
    QThread::msleep(3000);
    const double peer = delay(u"peer_in"_s, u"hw.monitor"_s);
    const double peerCpu =
        cpuWhilePlaying(server, {daemon, parec.processId(), pacat.processId()}, u"peer_in"_s);
    parec.kill();
    pacat.kill();
    parec.waitForFinished();
    pacat.waitForFinished();

    if (std::isnan(direct) || std::isnan(ours) || std::isnan(peer)) {
        std::fprintf(stderr, "clicks not found (direct %.1f, ours %.1f, peer %.1f ms)\n", direct, ours, peer);
        return 1;
    }
    std::printf("output without a path: %.1f ms after the write\n", direct);
    std::printf("own record and playback streams instead of the loopback: delay added %.1f ms, CPU %.1f ms\n",
                own - direct, ownCpu - idleCpu);
    report("delay added (goal <= 30 ms)", ours - direct, peer - direct, "ms");
    report("CPU time added over 8 s of playing", oursCpu - idleCpu, peerCpu - idleCpu, "ms");
    const auto ratio = [](double peerValue, double ourValue) {
        return ourValue > 0 ? peerValue / ourValue : 0.0;
    };
    std::printf("ratio volume_path_delay: %.2f\n", ratio(peer - direct, ours - direct));
    std::printf("ratio volume_path_cpu: %.2f\n", ratio(peerCpu - idleCpu, oursCpu - idleCpu));
    return 0;
}
