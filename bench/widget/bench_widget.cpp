// OstrelMacWidget against a minimal Qt tray program, on an X server of the bench's own:
//   resident memory when idle (against the bare tray program, built in the same run);
//   a save to the tile redrawn: from Inbox::saveItem to the tile's pixels changing on the X server
//   (median of 20, against a 16 ms frame), the application's coalescing window taken off.

#include "core/inbox.h"
#include "endprocess.h"
#include "measure.h"
#include "platform/widgetcenter.h"
#include "testsupport.h"
#include "xserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <xcb/xcb.h>

namespace {

using bench::median;
using bench::rssKb;

// The bench's own X connection: finds a program's mapped top-level window and reads its pixels.
class Screen {
public:
    Screen() : c(xcb_connect(nullptr, nullptr)) {
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        pidAtom = atom("_NET_WM_PID");
    }
    ~Screen() { xcb_disconnect(c); }

    // The viewable top-level window whose _NET_WM_PID is `pid`, or 0.
    xcb_window_t windowOf(qint64 pid) {
        xcb_window_t found = 0;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        if (!tree)
            return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            if (!viewable)
                continue;
            xcb_get_property_reply_t* p = xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            if (p && xcb_get_property_value_length(p) == 4 &&
                *static_cast<const uint32_t*>(xcb_get_property_value(p)) == uint32_t(pid))
                found = children[i];
            std::free(p);
        }
        std::free(tree);
        return found;
    }

    QByteArray pixels(xcb_window_t w) {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        if (!g)
            return {};
        const uint16_t width = g->width, height = g->height;
        std::free(g);
        xcb_get_image_reply_t* img = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, width, height, ~0u), nullptr);
        if (!img)
            return {};
        QByteArray bytes(reinterpret_cast<const char*>(xcb_get_image_data(img)),
                         xcb_get_image_data_length(img));
        std::free(img);
        return bytes;
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    xcb_connection_t* c;
    xcb_window_t root;
    xcb_atom_t pidAtom;
};

void stop(QProcess& p) {
    endProcess(p, 5000);
}

// Starts `program`, waits for its window, lets it idle for 2 s and reads its resident memory.
double idleRss(Screen& screen, const QString& program, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, {});
    if (!p.waitForStarted(10000))
        return -1;
    QElapsedTimer t;
    t.start();
    // The bare tray shows no window of its own (no tray on this server): it prints "ready".
    QByteArray seen;
    while (t.elapsed() < 20000 && !screen.windowOf(p.processId()) && !seen.contains("ready")) {
        p.waitForReadyRead(20);
        seen += p.readAllStandardOutput();
    }
    QThread::sleep(2);
    const double kb = rssKb(p.processId());
    stop(p);
    return kb;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    XServer x(70);
    if (!x.running()) {
        std::fprintf(stderr, "bench_widget: Xvfb could not be started\n");
        return 1;
    }
    qputenv("DISPLAY", x.display.toUtf8());
    Screen screen;

    std::vector<double> bareRss, widgetRss;
    for (int i = 0; i < 5; ++i) {
        QProcessEnvironment bareEnv = QProcessEnvironment::systemEnvironment();
        bareRss.push_back(idleRss(screen, QStringLiteral(OSTREL_BARE_TRAY), bareEnv));
        TempStorage storage; // an empty history, as on a first start
        widgetRss.push_back(
            idleRss(screen, QStringLiteral(OSTREL_WIDGET), QProcessEnvironment::systemEnvironment()));
        if (bareRss.back() < 0 || widgetRss.back() < 0) {
            std::fprintf(stderr, "bench_widget: a program did not start\n");
            return 1;
        }
    }
    std::printf("idle RSS: bare tray %.0f kB, OstrelMacWidget %.0f kB (medians of 5)\n", median(bareRss),
                median(widgetRss));
    std::printf("ratio widget-idle-rss-vs-bare-tray: %.2f\n", median(bareRss) / median(widgetRss));

    // Saves into the history the running tile shows, as the application does: Inbox::saveItem, its
    // historyWritten to the widget centre, the centre's request on the tile's socket.
    TempStorage storage;
    Inbox inbox(storage.settings, false);
    LocalWidgetCenter widgets(storage.folder());
    QObject::connect(&inbox, &Inbox::historyWritten, &widgets, &WidgetCenter::reloadAllTimelines);
    for (int i = 0; i < 30; ++i) // a history to read on every reload
        inbox.save(QStringLiteral("earlier item %1").arg(i), std::nullopt, std::nullopt);
    QProcess tile;
    tile.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    tile.setProcessChannelMode(QProcess::ForwardedChannels);
    tile.start(QStringLiteral(OSTREL_WIDGET), {});
    xcb_window_t window = 0;
    QElapsedTimer wait;
    wait.start();
    while (!window && wait.elapsed() < 20000) {
        QThread::msleep(20);
        window = screen.windowOf(tile.processId());
    }
    if (!window) {
        std::fprintf(stderr, "bench_widget: the tile's window did not appear\n");
        return 1;
    }
    QThread::sleep(1);
    const double coalesceMs = double(LocalWidgetCenter::coalesceWindow.count());
    std::vector<double> redrawn;
    for (int i = 0; i < 20; ++i) {
        const QByteArray before = screen.pixels(window);
        QElapsedTimer t;
        t.start();
        // Items of different lengths, so that every save changes the line the tile shows.
        if (!inbox.save(QStringLiteral("saved item %1 %2").arg(i).arg(QString(i % 3 + 1, u'x')), std::nullopt,
                        std::nullopt)) {
            std::fprintf(stderr, "bench_widget: the save failed: %s\n",
                         qPrintable(inbox.error().value_or(QString())));
            return 1;
        }
        double ms = -1;
        while (t.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (screen.pixels(window) != before) {
                ms = t.nsecsElapsed() / 1e6;
                break;
            }
        }
        if (ms < 0) {
            std::fprintf(stderr, "bench_widget: the tile did not change after save %d\n", i);
            return 1;
        }
        redrawn.push_back(std::max(0.0, ms - coalesceMs));
        QThread::msleep(200);
    }
    stop(tile);
    std::printf("save to tile redrawn: median %.2f ms of 20 (the %.0f ms coalescing window taken off)\n",
                median(redrawn), coalesceMs);
    std::printf("ratio widget-reload-vs-frame: %.2f\n", 16.0 / median(redrawn));
    return 0;
}
