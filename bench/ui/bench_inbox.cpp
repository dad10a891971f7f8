// The inbox window with a long history against a short one, in the same run:
//   ratio inbox-5000-vs-50: time to the history's first paint with 50 items ÷ with 5,000 (goal ≥ 0.5)
//   ratio scroll-5000-frame-vs-16ms: 16 ms ÷ the median frame while scrolling through 5,000 (goal ≥ 1)
// Resident memory after each window is printed beside the times. Runs on the offscreen platform
// unless QT_QPA_PLATFORM says otherwise: the painting is the same raster painting either way.

#include "core/activities.h"
#include "core/inbox.h"
#include "fakeplatform.h"
#include "testsupport.h"
#include "ui/inbox/historyview.h"
#include "ui/inbox/inboxview.h"
#include "uibench.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {
double residentMB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

// A history like a real one: mostly short texts, some long ones with links, one in ten an image,
// half from another device.
QList<OstrelItem> history(int count) {
    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(QColor(60, 90, 140));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    QList<OstrelItem> items;
    for (int i = 0; i < count; ++i) {
        QString text =
            QStringLiteral("Message %1: the meeting moved to three, see https://example.com/agenda/%1")
                .arg(i);
        if (i % 7 == 0)
            text +=
                QStringLiteral("\nA second paragraph that wraps over more than one line of the card, so that "
                               "the list has rows of different heights to lay out.");
        OstrelItem item = makeItem(text, 1000.0 + i, i % 2 ? QStringLiteral("Mac") : QStringLiteral("Phone"));
        if (i % 10 == 3)
            item.image = png;
        item.uploaded = i % 3 != 0;
        items << item;
    }
    return items;
}

struct Window {
    std::unique_ptr<TempStorage> storage;
    std::unique_ptr<FakeClipboard> clipboard = std::make_unique<FakeClipboard>();
    std::unique_ptr<FakeMonitors> monitors = std::make_unique<FakeMonitors>();
    std::unique_ptr<Inbox> inbox;
    std::unique_ptr<OstrelActivities> activities; // made with the application, not the window
    std::unique_ptr<InboxView> view;
};

Window load(int count) {
    Window w;
    w.storage = std::make_unique<TempStorage>();
    w.storage->put(QStringLiteral("inbox.json"), OstrelItems::toJson(history(count)));
    w.inbox = std::make_unique<Inbox>(w.storage->settings, false, Transport{});
    w.activities = std::make_unique<OstrelActivities>(w.storage->folder());
    return w;
}

// From creating the window's content to the end of the history list's first paint.
double firstPaintMs(Window& w) {
    QElapsedTimer t;
    t.start();
    w.view = std::make_unique<InboxView>(*w.inbox, w.monitors->platform(*w.clipboard), *w.activities);
    w.view->resize(1120, 780);
    w.view->show();
    QListView* list = w.view->findChild<HistoryView*>(QStringLiteral("pageHistory"))->list();
    QCoreApplication::processEvents();
    // The first cards must be laid out and painted, not an empty list waiting for its layout.
    const QRect first = list->visualRect(list->model()->index(0, 0));
    if (!first.isValid() || !list->viewport()->rect().intersects(first))
        std::printf("first card not laid out\n");
    list->viewport()->repaint();
    return double(t.nsecsElapsed()) / 1e6;
}

double medianScrollFrameMs(Window& w) {
    QListView* list = w.view->findChild<HistoryView*>(QStringLiteral("pageHistory"))->list();
    // Let the batched layout finish so the whole list can be scrolled.
    while (list->verticalScrollBar()->maximum() < list->model()->rowCount() * 60)
        QCoreApplication::processEvents();
    QScrollBar* bar = list->verticalScrollBar();
    QList<double> frames;
    QElapsedTimer t;
    for (int value = 0; value <= bar->maximum(); value += 90) {
        t.start();
        bar->setValue(value);
        list->viewport()->repaint();
        frames << double(t.nsecsElapsed()) / 1e6;
    }
    return median(frames);
}
} // namespace

int main(int argc, char** argv) {
    const UiBench bench;
    QApplication app(argc, argv);
    UiBench::prepare(app);

    QList<double> small, large;
    double smallMB = 0, largeMB = 0;
    for (int round = 0; round < 5; ++round) {
        {
            Window w = load(50);
            small << firstPaintMs(w);
            smallMB = residentMB();
        }
        {
            Window w = load(5000);
            large << firstPaintMs(w);
            largeMB = residentMB();
        }
    }
    double frame = 0;
    {
        Window w = load(5000);
        firstPaintMs(w);
        frame = medianScrollFrameMs(w);
        largeMB = std::max(largeMB, residentMB());
    }
    const double smallMs = median(small), largeMs = median(large);
    std::printf("first paint, 50 items: %.1f ms (resident %.0f MB)\n", smallMs, smallMB);
    std::printf("first paint, 5000 items: %.1f ms (resident %.0f MB)\n", largeMs, largeMB);
    std::printf("scrolling 5000 items: median frame %.2f ms\n", frame);
    std::printf("ratio inbox-5000-vs-50: %.2f\n", smallMs / largeMs);
    std::printf("ratio scroll-5000-frame-vs-16ms: %.2f\n", 16.0 / frame);
    return 0;
}
