// OstrelMac: the tray application with the Quick Send panel and the inbox window.

#include "app/automation.h"
#include "app/runtime.h"
#include "core/inbox.h"
#include "core/memory.h"
#include "core/settings.h"
#include "platform/clipboard.h"
#include "platform/displaycheck.h"
#include "platform/guardian.h"
#include "platform/pulsevolume.h"
#include "platform/quitsignals.h"
#include "platform/randrgamma.h"
#include "platform/softbrightness.h"
#include "platform/urlhandler.h"
#include "platform/widgetcenter.h"
#include "realtime/follow.h"
#include "realtime/realtimeclient.h"
#include "ui/style/fontwarmer.h"
#include "ui/style/style.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <cstring>
#include <thread>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcLaunch, "ostrel.app.launch")

namespace {
// The hidden mode in which the application's own binary stands guard over it (platform/guardian.h).
constexpr char guardianMode[] = "--guardian";
} // namespace

int main(int argc, char** argv) {
    OstrelMemory::returnFreedMemory(); // before the first allocation worth returning
    if (argc == 2 && std::strcmp(argv[1], guardianMode) == 0) {
        QCoreApplication guard(argc, argv);
        return Guardian::run(STDIN_FILENO);
    }
    FontWarmer fonts;
    DisplayCheck display;
    if (const auto& problem = display.problem()) {
        QTextStream(stderr) << "Ostrel: " << *problem << '\n';
        return 1;
    }
    QApplication app(argc, argv);
    display.close(); // the application holds its own connection now
    fonts.applicationReady();
    // Whichever way main() ends, the thread is done before the application it uses goes.
    const auto fontsDone = qScopeGuard([&fonts] { fonts.finish(); });
    // Qt's tray asks the session bus whether a StatusNotifier host runs there; connecting (or
    // learning there is no bus) is a few milliseconds of waiting on a thread of Qt's. Begun here, on
    // a thread of ours, it overlaps the launch's work up to the tray, which finds the connection made.
    std::jthread bus([] { QDBusConnection::sessionBus(); }); // joined before the application goes
    QApplication::setApplicationName(QStringLiteral("Ostrel"));
    QApplication::setDesktopFileName(QStringLiteral("ostrel"));
    const OstrelSettings settings = OstrelSettings::fromEnvironment();
    OstrelStyle::applyDarkTheme(app);
    SystemClipboard clipboard;
    // Made before what it guards, so that it hears their last word.
    const std::unique_ptr<Guardian> guardian =
        Guardian::start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(guardianMode)});
    RandrGamma gamma;
    SoftBrightness brightness(gamma);
    PulseSystemVolume volume;
    gamma.setGuardian(guardian.get());
    volume.setGuardian(guardian.get());
    const Platform platform{clipboard, brightness, volume};
    LocalWidgetCenter widgets(settings.storageFolder());
    const auto makeInbox = [&] {
        // Lives as long as the process; its history is decoded on a thread while the launch goes on.
        Inbox* inbox = new Inbox(settings, true, Inbox::HistoryLoad::inBackground);
        if (const auto period = Automation::syncPeriod())
            inbox->setSyncPeriod(*period);
        connectToDesktop(*inbox, clipboard, widgets);
        // Changes of the line arrive as they happen; without the socket the loop carries on alone.
        if (auto realtime = RealtimeClient::fromSettings(settings, inbox))
            followLine(*inbox, *realtime.release()); // the inbox's child
        return inbox;
    };

    OstrelRuntime runtime(settings, platform);
    runtime.setWidgets(&widgets);
    QString error;
    switch (runtime.start(QApplication::arguments().mid(1), makeInbox, {}, &error)) {
    case OstrelRuntime::Outcome::HandedOver:
        return 0; // the running instance took the arguments
    case OstrelRuntime::Outcome::Failed:
        QTextStream(stderr) << "Ostrel: " << error << '\n';
        return 1;
    case OstrelRuntime::Outcome::Running:
        break;
    }
    // Run from a build tree (nothing installed): this program becomes the user's ostrel:// handler,
    // so that the widget's click and xdg-open reach it. Asking xdg-mime (a shell script) takes a good
    // part of a second: it is asked on a thread of its own, so the event loop, and with it the hot
    // key and the window, answers at once; the quit waits for it.
    QThread* handler =
        QThread::create([program = QCoreApplication::applicationFilePath(), dataHome = settings.dataHome] {
            UrlHandler::ensureRegistered(program, dataHome);
        });
    handler->start();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [handler] {
        handler->wait();
        delete handler;
    });
    // Neither dimmed displays nor lowered sound outlive the application: both go back at quit and on
    // the session's SIGTERM, and after a crash or SIGKILL the guardian puts them back.
    QObject::connect(QuitSignals::install(), &QuitSignals::received, &app, &OstrelDelegate::quitApplication);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&volume, &gamma] {
        if (volume.isRunning())
            volume.stop();
        gamma.restore();
    });
    // The launch is over when the event loop has done the launch's queued work (the inbox window is
    // built on its first turn): from here a press of the hot key is answered at once.
    QTimer::singleShot(0, &app, [] { qCDebug(lcLaunch) << "event loop running"; });
    return app.exec();
}
