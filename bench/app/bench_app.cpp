// OstrelMac against a minimal Qt tray program, on an X server of the bench's own:
//   launch to the event loop's turn after the launch's queued work (tray shown, hot key grabbed, inbox
//   window built and shown: from there a press is answered at once), and to the inbox window mapped
//   on the screen, both against the bare program's start to its event loop; resident
//   memory after 2 s idle, fresh (the welcome over HOME) and past the welcome (Quick Send shown);
//   the hot key press to the panel mapped (median of 20, against 50 ms).
// The same launch and memory also against the bare program that opens a plain window of the inbox
// window's size at its start (`--window`): what any Qt program pays for the window that opens at
// every launch, measured in the same run.
// The press is timed from the server's raw key event to the panel's MapNotify, both seen on the
// bench's own X connection, so the time to start xdotool is not counted.

#include "endprocess.h"
#include "measure.h"
#include "xserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace {

using bench::median;
using bench::rssKb;
struct Launch {
    double ms = -1;
    double windowMs = -1; // to the first top-level window mapped, when one was watched for
    double rssKb = -1;
};

// Raw key presses and top-level maps, as the X server reports them to the bench.
class Watch {
public:
    Watch() {
        c = xcb_connect(nullptr, nullptr);
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        opcode = xcb_get_extension_data(c, &xcb_input_id)->major_opcode;
        std::free(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 0), nullptr));
        struct {
            xcb_input_event_mask_t head;
            uint32_t mask;
        } select{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
        xcb_input_xi_select_events(c, root, 1, &select.head);
        xcb_flush(c);
    }
    ~Watch() { xcb_disconnect(c); }

    // True once a top-level window was mapped since the last call that said so (or since the start).
    bool mapped() {
        bool seen = false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            seen = seen || (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
            std::free(e);
        }
        return seen;
    }

    // Milliseconds from the next raw key press to the next map (or unmap) of a top-level window.
    double pressToMap(bool map, int timeoutMs = 5000) {
        QElapsedTimer wall;
        wall.start();
        qint64 pressed = -1;
        while (wall.elapsed() < timeoutMs) {
            xcb_generic_event_t* e = xcb_poll_for_event(c);
            if (!e) {
                QThread::usleep(200);
                continue;
            }
            const int type = e->response_type & 0x7f;
            if (type == XCB_GE_GENERIC && reinterpret_cast<xcb_ge_generic_event_t*>(e)->extension == opcode &&
                reinterpret_cast<xcb_ge_generic_event_t*>(e)->event_type == XCB_INPUT_RAW_KEY_PRESS &&
                pressed < 0)
                pressed = wall.nsecsElapsed();
            const bool done =
                pressed >= 0 && ((map && type == XCB_MAP_NOTIFY) || (!map && type == XCB_UNMAP_NOTIFY));
            std::free(e);
            if (done)
                return (wall.nsecsElapsed() - pressed) / 1e6;
        }
        return -1;
    }

private:
    xcb_connection_t* c;
    xcb_window_t root;
    uint8_t opcode;
};

// Starts `program`, waits for `marker` on its output (and with `watch`, for its first window to be
// mapped), then measures its memory after 2 s of idling.
Launch launch(const QString& program, const QStringList& args, const QByteArray& marker,
              const QProcessEnvironment& env, Watch* watch = nullptr) {
    if (watch)
        watch->mapped(); // what came before this program
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    QByteArray seen;
    Launch result;
    while (t.elapsed() < 30000 && (result.ms < 0 || (watch && result.windowMs < 0))) {
        p.waitForReadyRead(1);
        seen += p.readAll();
        if (result.ms < 0 && seen.contains(marker))
            result.ms = t.nsecsElapsed() / 1e6;
        if (watch && result.windowMs < 0 && watch->mapped())
            result.windowMs = t.nsecsElapsed() / 1e6;
    }
    QThread::sleep(2);
    result.rssKb = rssKb(p.processId());
    endProcess(p, 5000);
    return result;
}

// A new user's home; `welcomed`: one that has been past the welcome, whose window opens on Quick Send.
QProcessEnvironment appEnvironment(const QTemporaryDir& home, bool welcomed = false) {
    if (welcomed) {
        QDir().mkpath(home.path() + QStringLiteral("/config/Ostrel"));
        QFile conf(home.path() + QStringLiteral("/config/Ostrel/Ostrel.conf"));
        if (!conf.open(QIODevice::WriteOnly) || conf.write("[General]\nostrel.onboarding.seen.v2=true\n") < 0)
            std::fprintf(stderr, "bench_app: cannot write %s\n", qPrintable(conf.fileName()));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OSTREL_GROUP_CONTAINER"), home.path() + QStringLiteral("/container"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ostrel.app.launch.debug=true"));
    return env;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    XServer x(70);
    if (!x.running()) {
        std::fprintf(stderr, "bench_app: Xvfb could not be started\n");
        return 1;
    }
    qputenv("DISPLAY", x.display.toUtf8());

    std::vector<double> bareMs, bareRss, plainMs, plainRss, appMs[2], appRss[2], windowMs[2];
    Watch windows;
    for (int i = 0; i < 5; ++i) {
        const Launch bare =
            launch(QStringLiteral(OSTREL_BARE_TRAY), {}, "ready", QProcessEnvironment::systemEnvironment());
        bareMs.push_back(bare.ms);
        bareRss.push_back(bare.rssKb);
        const Launch plain = launch(QStringLiteral(OSTREL_BARE_TRAY), {QStringLiteral("--window")}, "ready",
                                    QProcessEnvironment::systemEnvironment(), &windows);
        plainMs.push_back(plain.ms);
        plainRss.push_back(plain.rssKb);
        for (const bool welcomed : {false, true}) {
            QTemporaryDir home;
            const Launch ours = launch(QStringLiteral(OSTREL_APP), {}, "event loop running",
                                       appEnvironment(home, welcomed), &windows);
            if (bare.ms < 0 || plain.ms < 0 || ours.ms < 0) {
                std::fprintf(stderr, "bench_app: a program did not get ready\n");
                return 1;
            }
            appMs[welcomed].push_back(ours.ms);
            windowMs[welcomed].push_back(ours.windowMs);
            appRss[welcomed].push_back(ours.rssKb);
        }
    }
    std::printf("launch: bare tray %.1f ms, OstrelMac to its event loop %.1f ms fresh, %.1f ms past the "
                "welcome (medians of 5)\n",
                median(bareMs), median(appMs[0]), median(appMs[1]));
    std::printf("ratio launch-vs-bare-tray: %.2f\n", median(bareMs) / median(appMs[0]));
    std::printf("ratio launch-past-welcome-vs-bare-tray: %.2f\n", median(bareMs) / median(appMs[1]));
    // When the window is on the screen, against the same bare start.
    std::printf("inbox window mapped: %.1f ms fresh, %.1f ms past the welcome (medians of 5)\n",
                median(windowMs[0]), median(windowMs[1]));
    std::printf("ratio launch-to-window-vs-bare-tray: %.2f\n", median(bareMs) / median(windowMs[1]));
    std::printf("idle RSS: bare tray %.0f kB, OstrelMac %.0f kB fresh, %.0f kB past the welcome\n",
                median(bareRss), median(appRss[0]), median(appRss[1]));
    std::printf("ratio idle-rss-vs-bare-tray: %.2f\n", median(bareRss) / median(appRss[0]));
    std::printf("ratio idle-rss-past-welcome-vs-bare-tray: %.2f\n", median(bareRss) / median(appRss[1]));
    std::printf("bare tray with a plain window of the same size: %.1f ms to its event loop, %.0f kB idle\n",
                median(plainMs), median(plainRss));
    std::printf("ratio bare-tray-with-window-launch-vs-bare-tray: %.2f\n", median(bareMs) / median(plainMs));
    std::printf("ratio bare-tray-with-window-idle-rss-vs-bare-tray: %.2f\n",
                median(bareRss) / median(plainRss));
    std::printf("ratio launch-vs-bare-tray-with-window: %.2f\n", median(plainMs) / median(appMs[0]));
    std::printf("ratio idle-rss-vs-bare-tray-with-window: %.2f\n", median(plainRss) / median(appRss[0]));
    std::fflush(stdout);

    // The hot key, 20 times: shown, then dismissed (empty: nothing is sent).
    QTemporaryDir home;
    QProcess ostrel;
    ostrel.setProcessEnvironment(appEnvironment(home));
    ostrel.setProcessChannelMode(QProcess::MergedChannels);
    ostrel.start(QStringLiteral(OSTREL_APP), {});
    QByteArray seen;
    for (int i = 0; i < 600 && !seen.contains("event loop running"); ++i) {
        ostrel.waitForReadyRead(50);
        seen += ostrel.readAll();
    }
    QThread::sleep(1);
    Watch watch;
    std::vector<double> shown;
    const auto press = [] {
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("key"), QStringLiteral("ctrl+alt+space")});
    };
    for (int i = 0; i < 20; ++i) {
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"),
                                                      QString::number(300 + 20 * i), QStringLiteral("400")});
        QThread* t = QThread::create(press);
        t->start();
        const double ms = watch.pressToMap(true);
        t->wait();
        delete t;
        if (ms >= 0)
            shown.push_back(ms);
        t = QThread::create(press);
        t->start();
        watch.pressToMap(false);
        t->wait();
        delete t;
    }
    ostrel.terminate();
    ostrel.waitForFinished(5000);
    if (shown.size() < 20) {
        std::fprintf(stderr, "bench_app: the panel was mapped %zu times of 20\n", shown.size());
        return 1;
    }
    std::printf("hot key to panel mapped: median %.2f ms of 20\n", median(shown));
    std::printf("ratio hotkey-to-panel-vs-50ms: %.2f\n", 50.0 / median(shown));
    return 0;
}
