// Five megabytes of text through the application's own path: read from the clipboard into the
// panel's composer (Paste), sent (Enter), then the inbox window (shown and closed once before, as
// at launch) opened again on Messages; then the same text as HTML pasted and sent. The event loop
// is probed throughout: the longest stretch between two of its waits is the longest the desktop
// would see this program frozen. Prints each step's longest stall and
//   ratio paste-5mb-text-max-stall-vs-frame: 16 ms ÷ the longest stall of all steps (goal ≥ 1).
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise (Xvfb then); the clipboard
// is the platform's own.

#include "core/activities.h"
#include "core/error.h"
#include "core/files.h"
#include "core/inbox.h"
#include "core/settings.h"
#include "fakeplatform.h"
#include "offlinetransport.h"
#include "platform/clipboard.h"
#include "ui/composer/radialcomposer.h"
#include "ui/inbox/inboxview.h"
#include "ui/richeditor.h"
#include "uibench.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace {
// Lines of prose, about 55 characters each: what a long log or a pasted document looks like.
QString fiveMegabytes() {
    QString text;
    text.reserve(5'100'000);
    for (int i = 0; text.size() < 5'000'000; ++i)
        text += QStringLiteral("Line %1 of the pasted report, with a few words more.\n").arg(i);
    return text;
}

// The same lines as HTML paragraphs with a bold run each.
QString fiveMegabytesOfHtml() {
    QString html = QStringLiteral("<html><body>");
    html.reserve(5'100'000);
    for (int i = 0; html.size() < 5'000'000; ++i)
        html += QStringLiteral("<p>Line <b>%1</b> of the pasted report, with a few words more.</p>\n").arg(i);
    return html + QStringLiteral("</body></html>");
}

// The application, telling which event held the thread longest (outermost events only), so that
// a stall names its cause.
class Application : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        // The name is static data and outlives a receiver the event deletes; the text is made only
        // for a new slowest event, outside the time measured.
        const char* className = receiver->metaObject()->className();
        const int type = int(event->type());
        QElapsedTimer t;
        t.start();
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        if (t.nsecsElapsed() > m_slowestNs) {
            m_slowestNs = t.nsecsElapsed();
            m_slowest = QByteArray(className) + " event " + QByteArray::number(type);
        }
        return handled;
    }
    void resetSlowest() {
        m_slowestNs = 0;
        m_slowest.clear();
    }
    QByteArray slowest() const {
        return m_slowest + " (" + QByteArray::number(m_slowestNs / 1e6, 'f', 1) + " ms)";
    }

private:
    int m_depth = 0;
    qint64 m_slowestNs = 0;
    QByteArray m_slowest;
};

// The longest the event loop went without serving a 1 ms timer on the main thread, since the last
// reset(): whatever held the thread (a step, or work it left queued) shows as a gap between ticks.
class StallProbe {
public:
    StallProbe() {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_since.nsecsElapsed());
            m_since.start();
        });
        m_since.start();
        m_tick.start();
    }
    void reset() {
        m_longest = 0;
        m_since.start();
    }
    double longestMs() const { return double(m_longest) / 1e6; }

private:
    QTimer m_tick;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

// Runs `step` from the event loop, then lets the loop run until `settled` holds (and at least
// `quietMs` more, for work the step left queued: layout, writes, repaints).
double measure(StallProbe& probe, const char* name, const std::function<void()>& step,
               const std::function<bool()>& settled, int quietMs = 500) {
    QCoreApplication::processEvents();
    probe.reset();
    static_cast<Application*>(QCoreApplication::instance())->resetSlowest();
    QTimer::singleShot(0, step);
    QElapsedTimer t;
    t.start();
    qint64 settledAt = -1;
    while (t.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        if (settledAt < 0 && settled())
            settledAt = t.elapsed();
        if (settledAt >= 0 && t.elapsed() - settledAt >= quietMs)
            break;
    }
    std::printf("%-22s longest stall %8.1f ms (settled after %lld ms; slowest event: %s)\n", name,
                probe.longestMs(), settledAt,
                static_cast<Application*>(QCoreApplication::instance())->slowest().constData());
    return probe.longestMs();
}
} // namespace

int main(int argc, char** argv) {
    const UiBench bench;
    Application app(argc, argv);
    UiBench::prepare(app);
    QTemporaryDir dir;
    OstrelSettings settings;
    settings.groupContainer = dir.path();

    Inbox inbox(settings, false, offlineTransport());
    SystemClipboard clipboard;
    FakeMonitors monitors;
    OstrelActivities activities(inbox.folder());
    RadialComposer composer(inbox, monitors.platform(clipboard), activities, false);
    composer.resize(composer.sizeHint());
    composer.show();
    InboxView view(inbox, monitors.platform(clipboard), activities);
    view.resize(1120, 780);
    QCoreApplication::processEvents();

    const QString text = fiveMegabytes();
    QGuiApplication::clipboard()->setText(text);
    QCoreApplication::processEvents();
    StallProbe probe;

    // The application builds and shows its window at launch (a cost the launch benchmark counts);
    // here it is shown once first too, then closed, so that opening Messages below is what a user
    // does later: the window shown again, on Messages.
    measure(
        probe, "first show (launch)", [&] { view.show(); }, [&] { return view.isVisible(); }, 500);
    view.hide();

    double longest = 0;
    longest = std::max(longest, measure(
                                    probe, "paste", [&] { composer.paste(); },
                                    [&] {
                                        // Held whole in the composer, and its draft written.
                                        return composer.holdsLongText() &&
                                               composer.plainText().size() > 4'900'000 && !inbox.writing();
                                    }));
    const qsizetype before = inbox.entries().size();
    longest = std::max(longest, measure(
                                    probe, "send", [&] { composer.commitAndClose(); },
                                    [&] { return inbox.entries().size() > before && !inbox.writing(); }));
    if (inbox.entries().size() <= before || inbox.entries().constFirst().text.size() < 4'900'000) {
        std::fprintf(stderr, "the text was not sent: %s\n", qPrintable(inbox.errorText()));
        return 1;
    }
    auto* messages = view.findChild<QAbstractButton*>(QStringLiteral("sidebarMessages"));
    if (!messages) {
        std::fprintf(stderr, "no Messages button\n");
        return 1;
    }
    longest = std::max(longest, measure(
                                    probe, "open Messages",
                                    [&] {
                                        view.show();
                                        messages->click();
                                    },
                                    [&] { return view.isVisible(); }, 1000));
    // The same text as HTML, as a browser or an office suite puts it on the clipboard, pasted and sent.
    auto* html = new QMimeData;
    html->setHtml(fiveMegabytesOfHtml());
    html->setText(text);
    QGuiApplication::clipboard()->setMimeData(html);
    QCoreApplication::processEvents();
    longest = std::max(longest, measure(
                                    probe, "paste HTML", [&] { composer.paste(); },
                                    [&] { return composer.holdsLongText() && !inbox.writing(); }));
    const qsizetype sent = inbox.entries().size();
    longest = std::max(longest, measure(
                                    probe, "send HTML", [&] { composer.commitAndClose(); },
                                    [&] { return inbox.entries().size() > sent && !inbox.writing(); }));
    std::printf("ratio paste-5mb-text-max-stall-vs-frame: %.2f\n", 16.0 / std::max(longest, 0.001));
    return 0;
}
