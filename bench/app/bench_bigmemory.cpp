// OstrelMac's resident memory with big histories and big items, on an X server of the bench's own:
//   ratio rss-200-pictures-vs-file: the size of an inbox.json of 200 pictures of about 1 MB ÷ the
//     application's settled resident memory with that history shown in its window (goal ≥ 1);
//   ratio rss-after-reset-vs-idle: the application's settled idle memory ÷ its settled memory after
//     sending a 20 MB picture and 5 MB of text through `ostrel send` and resetting the line with
//     `ostrel reset --yes` (goal ≥ 0.8). The line is a private local service of the bench's own.
// Settled: the resident size changed by less than 1 % over 3 s. Peaks are printed beside.

#include "core/files.h"
#include "core/item.h"
#include "endprocess.h"
#include "measure.h"
#include "privateservice.h"
#include "richtext/richtext.h"
#include "xserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {
struct Memory {
    double rssMB = -1;
    double peakMB = -1;
};

Memory memoryOf(qint64 pid) {
    const bench::Resident r = bench::residentKb(pid);
    Memory m;
    if (r.rssKb >= 0)
        m.rssMB = r.rssKb / 1024;
    if (r.peakKb >= 0)
        m.peakMB = r.peakKb / 1024;
    return m;
}

// Polls until the resident size holds still (within 1 % for 3 s) or `timeoutS` passed.
Memory settled(qint64 pid, int timeoutS = 120) {
    QElapsedTimer t;
    t.start();
    Memory last = memoryOf(pid);
    qint64 stableSince = 0;
    while (t.elapsed() < timeoutS * 1000) {
        QThread::msleep(250);
        const Memory now = memoryOf(pid);
        if (now.rssMB < 0)
            return now;
        if (std::abs(now.rssMB - last.rssMB) > last.rssMB * 0.01) {
            last = now;
            stableSince = t.elapsed();
        } else if (t.elapsed() - stableSince >= 3000) {
            return now;
        }
    }
    return memoryOf(pid);
}

// A photograph-like picture: noise, so that its PNG is as large as its pixels.
QImage noise(int width, int height, quint32 seed) {
    QImage img(width, height, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < height; ++y)
        rng.fillRange(reinterpret_cast<quint32*>(img.scanLine(y)), width);
    return img;
}

QProcessEnvironment appEnvironment(const QString& home, bool online) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OSTREL_GROUP_CONTAINER"), home + QStringLiteral("/container"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (!online)
        for (const char* name : {"OSTREL_SERVICE_URL", "OSTREL_PUBLISHABLE_KEY"})
            env.insert(QString::fromLatin1(name), QString());
    QDir().mkpath(home + QStringLiteral("/runtime"));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The window shows the history, not the welcome sheet.
    QSettings defaults(home + QStringLiteral("/config/Ostrel/Ostrel.conf"), QSettings::IniFormat);
    defaults.setValue(QStringLiteral("ostrel.onboarding.seen.v2"), true);
    return env;
}

class App {
public:
    explicit App(const QProcessEnvironment& env) {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(OSTREL_APP), {});
        process.waitForStarted();
    }
    ~App() { endProcess(process, 10000); }
    qint64 pid() const { return process.processId(); }
    bool running() const { return process.state() == QProcess::Running; }
    QProcess process;
};

// `ostrel` with the application's environment: handed over to the running application.
bool ostrel(const QProcessEnvironment& env, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(OSTREL_CLI), args);
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        std::fprintf(stderr, "ostrel %s: %s\n", qPrintable(args.join(u' ')), p.readAll().constData());
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv) {
    QGuiApplication::setAttribute(Qt::AA_Use96Dpi);
    qputenv("QT_QPA_PLATFORM", "offscreen"); // this process only makes pictures
    QGuiApplication app(argc, argv);
    XServer x(73);
    if (!x.running()) {
        std::fprintf(stderr, "bench_bigmemory: Xvfb could not be started\n");
        return 1;
    }
    qputenv("DISPLAY", x.display.toUtf8());

    // ---- 200 pictures of about 1 MB ----
    double ratioPictures = 0;
    {
        QTemporaryDir home;
        const QProcessEnvironment env = appEnvironment(home.path(), false);
        QList<OstrelItem> items;
        for (int i = 0; i < 200; ++i) {
            OstrelItem item;
            item.id = QUuid::createUuid();
            item.text = QStringLiteral("Picture %1").arg(i);
            item.created = 784111777.123 + (200 - i) * 1.5;
            item.device = QStringLiteral("Phone");
            item.uploaded = true;
            item.image = pngBytes(noise(680, 500, quint32(i + 1)));
            items << item;
        }
        const QString folder = home.path() + QStringLiteral("/container/") + OstrelFiles::folderName;
        OstrelFiles::write(folder, OstrelItems::toJson(items), QStringLiteral("inbox.json"));
        items.clear();
        const double fileMB = double(QFileInfo(folder + QStringLiteral("/inbox.json")).size()) / (1 << 20);
        App ostrelMac(env);
        const Memory m = settled(ostrelMac.pid());
        if (!ostrelMac.running() || m.rssMB <= 0) {
            std::fprintf(stderr, "the application did not run: %s\n",
                         ostrelMac.process.readAll().constData());
            return 1;
        }
        std::printf("200 pictures: inbox.json %.0f MB, settled %.0f MB (peak %.0f MB)\n", fileMB, m.rssMB,
                    m.peakMB);
        ratioPictures = fileMB / m.rssMB;
    }

    // ---- 20 MB and 5 MB sent, then a reset ----
    double ratioReset = 0;
    {
        PrivateService service;
        if (!service.start()) {
            std::fprintf(stderr, "bench_bigmemory: the local service did not start\n");
            return 1;
        }
        QTemporaryDir home;
        const QProcessEnvironment env = appEnvironment(home.path(), true);
        const QString picture = home.path() + QStringLiteral("/big.png");
        {
            QFile f(picture);
            if (!f.open(QIODevice::WriteOnly) || f.write(pngBytes(noise(2600, 1900, 7))) <= 0)
                return 1;
        }
        QString text;
        for (int i = 0; text.size() < 5'000'000; ++i)
            text += QStringLiteral("Line %1 of the pasted report, with a few words more.\n").arg(i);
        App ostrelMac(env);
        const Memory idle = settled(ostrelMac.pid());
        if (!ostrel(env, {QStringLiteral("send"), QStringLiteral("--image"), picture}) ||
            !ostrel(env, {QStringLiteral("send"), QStringLiteral("-")}, text.toUtf8()) ||
            !ostrel(env, {QStringLiteral("sync")}))
            return 1;
        const Memory sent = settled(ostrelMac.pid());
        if (!ostrel(env, {QStringLiteral("reset"), QStringLiteral("--yes")}))
            return 1;
        const Memory reset = settled(ostrelMac.pid());
        std::printf(
            "idle %.0f MB; after sending 20 MB and 5 MB %.0f MB (peak %.0f MB); after the reset %.0f MB\n",
            idle.rssMB, sent.rssMB, sent.peakMB, reset.rssMB);
        ratioReset = idle.rssMB / reset.rssMB;
    }
    std::printf("ratio rss-200-pictures-vs-file: %.2f\n", ratioPictures);
    std::printf("ratio rss-after-reset-vs-idle: %.2f\n", ratioReset);
    return 0;
}
