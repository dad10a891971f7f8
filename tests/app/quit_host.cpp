// OstrelMac as main() runs it, over a storage folder of its own and the test's monitor fakes: the
// inbox window and the Quick Send panel shown, then the tray's "Quit Ostrel" triggered from the
// event loop, said on standard output as "quitting". Exits with the event loop's code; a quit that
// does not end the loop leaves it running.

#include "app/runtime.h"
#include "core/inbox.h"
#include "fakeplatform.h"
#include "platform/clipboard.h"
#include "testsupport.h"
#include "ui/panel/floatingpanel.h"

#include <QApplication>
#include <QMenu>
#include <QSettings>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TempStorage storage;
    // Someone who uses the panel has seen the welcome sheet.
    QSettings(QStringLiteral("Ostrel"), QStringLiteral("Ostrel"))
        .setValue(QStringLiteral("ostrel.onboarding.seen.v2"), true);
    SystemClipboard clipboard;
    FakeMonitors monitors;
    Inbox inbox(storage.settings, false, Transport{});
    OstrelRuntime runtime(storage.settings, monitors.platform(clipboard));
    if (runtime.start({}, [&inbox] { return &inbox; }) != OstrelRuntime::Outcome::Running)
        return 3;
    OstrelDelegate& delegate = *runtime.delegate();
    // The panel comes as a person opens it, once the application runs; the Quit a moment later.
    QTimer::singleShot(1000, &delegate, &OstrelDelegate::toggle);
    QTimer::singleShot(3000, &app, [&delegate] {
        if (!delegate.panel() || !delegate.panel()->isVisible() || !delegate.inboxWindow()->isVisible()) {
            QCoreApplication::exit(4); // not the state this is about
            return;
        }
        // The test times the end from this line.
        std::fputs("quitting\n", stdout);
        std::fflush(stdout);
        delegate.trayMenu()->actions().last()->trigger();
    });
    return app.exec();
}
