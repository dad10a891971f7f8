#pragma once

// A PulseAudio daemon of the test's own: its own runtime folder and socket, no configuration from
// the machine, two null sinks standing for the hardware outputs ("hw" is the default, "hw2" a
// second one). PULSE_SERVER points this process and its children at it.

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <pulse/simple.h>

class PulseServer {
public:
    PulseServer() {
        const QString runtime = dir.path();
        const QString socket = runtime + QStringLiteral("/native");
        QFile script(runtime + QStringLiteral("/test.pa"));
        if (!script.open(QIODevice::WriteOnly))
            return;
        script.write("load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket.toUtf8() +
                     "\n"
                     "load-module module-null-sink sink_name=hw sink_properties=device.description=Hardware\n"
                     "load-module module-null-sink sink_name=hw2 sink_properties=device.description=Second\n"
                     "set-default-sink hw\n");
        script.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), runtime);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), runtime);
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), runtime);
        env.remove(QStringLiteral("PULSE_SERVER"));
        daemon.setProcessEnvironment(env);
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon.setStandardOutputFile(QProcess::nullDevice());
        daemon.setProgram(QStringLiteral("pulseaudio"));
        daemon.setArguments({QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                             QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--log-level=error"),
                             QStringLiteral("-F"), script.fileName()});
        qputenv("PULSE_SERVER", QByteArray("unix:" + socket.toUtf8()));
        launch();
    }

    // Ends the daemon and starts a fresh one on the same socket, as when the user's sound server
    // restarts.
    bool restart() {
        daemon.terminate();
        daemon.waitForFinished(5000);
        QFile::remove(dir.path() + QStringLiteral("/native"));
        ready = false;
        launch();
        return ready;
    }

    ~PulseServer() {
        daemon.terminate();
        daemon.waitForFinished(5000);
    }

private:
    void launch() {
        const QString socket = dir.path() + QStringLiteral("/native");
        daemon.start();
        if (!daemon.waitForStarted())
            return;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            if (QFile::exists(socket) && pactl({QStringLiteral("info")}).contains("Default Sink: hw")) {
                ready = true;
                return;
            }
            QThread::msleep(50);
        }
    }

public:
    static QByteArray pactl(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("pactl"), args);
        p.waitForFinished(10000);
        return p.readAllStandardOutput();
    }
    static QString defaultSink() {
        for (const QByteArray& line : pactl({QStringLiteral("info")}).split('\n'))
            if (line.startsWith("Default Sink: "))
                return QString::fromUtf8(line.mid(14)).trimmed();
        return {};
    }
    // Column `column` of every line of `pactl list short <what>`.
    static QStringList shortColumn(const QString& what, int column) {
        QStringList out;
        for (const QByteArray& line :
             pactl({QStringLiteral("list"), QStringLiteral("short"), what}).split('\n')) {
            const QList<QByteArray> cols = line.split('\t');
            if (cols.size() > column)
                out.append(QString::fromUtf8(cols.at(column)));
        }
        return out;
    }
    static QString sinkIndex(const QString& name) {
        for (const QByteArray& line :
             pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).split('\n')) {
            const QList<QByteArray> cols = line.split('\t');
            if (cols.size() > 1 && QString::fromUtf8(cols.at(1)) == name)
                return QString::fromUtf8(cols.at(0));
        }
        return {};
    }

    // The level of what `source` carries (16-bit stereo, full scale 1): the median of the RMS of
    // `windows` windows of `seconds` each, after `skip` seconds. The median keeps a dropout of the
    // loaded test machine from passing for a different gain. -1 when recording fails.
    static double rms(const QString& source, int windows = 9, double seconds = 0.1, double skip = 0.2) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 2};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec));
        int error = 0;
        const QByteArray dev = source.toUtf8();
        pa_simple* s = pa_simple_new(nullptr, "ostrel-test", PA_STREAM_RECORD, dev.constData(), "level",
                                     &spec, nullptr, &attr, &error);
        if (!s) {
            qWarning("cannot record from %s: %s", dev.constData(), pa_strerror(error));
            return -1;
        }
        const auto bytes = [&](double secs) { return static_cast<qsizetype>(secs * spec.rate) * 4; };
        QByteArray skipped(bytes(skip), 0);
        bool ok = pa_simple_read(s, skipped.data(), skipped.size(), &error) == 0;
        QList<double> levels;
        QByteArray data(bytes(seconds), 0);
        for (int w = 0; ok && w < windows; ++w) {
            ok = pa_simple_read(s, data.data(), data.size(), &error) == 0;
            const auto* samples = reinterpret_cast<const int16_t*>(data.constData());
            const qsizetype n = data.size() / 2;
            double sum = 0;
            for (qsizetype i = 0; i < n; ++i)
                sum += double(samples[i]) * samples[i];
            levels.append(std::sqrt(sum / double(n)) / 32768.0);
        }
        pa_simple_free(s);
        if (!ok)
            return -1;
        std::sort(levels.begin(), levels.end());
        return levels.at(levels.size() / 2);
    }

    QTemporaryDir dir;
    QProcess daemon;
    bool ready = false;
};

// A steady sine played by another process (pacat) to the default output until it is destroyed.
class Tone {
public:
    // `device` empty: the default output; else the stream asks for that sink by name. The player
    // shows up on the server as the client `name`.
    explicit Tone(const QString& folder, double amplitude = 0.5, int seconds = 120,
                  const QString& device = {}, const QString& name = QStringLiteral("tone")) {
        static int made = 0;
        QFile f(folder + QStringLiteral("/tone-%1.raw").arg(++made));
        if (!f.open(QIODevice::WriteOnly))
            return;
        const int rate = 44100;
        QByteArray data(rate * seconds * 4, 0);
        auto* s = reinterpret_cast<int16_t*>(data.data());
        for (int i = 0; i < rate * seconds; ++i) {
            const auto v = static_cast<int16_t>(
                std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * 440.0 * i / rate)));
            s[2 * i] = s[2 * i + 1] = v;
        }
        f.write(data);
        f.close();
        player.setStandardInputFile(f.fileName());
        QStringList args{QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                         QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"),
                         QStringLiteral("--client-name=") + name};
        if (!device.isEmpty())
            args.append(QStringLiteral("--device=") + device);
        player.start(QStringLiteral("pacat"), args);
        started = player.waitForStarted();
    }
    ~Tone() {
        player.kill();
        player.waitForFinished(3000);
    }
    QProcess player;
    bool started = false;
};
