// OstrelMac: the tray application with the Quick Send panel and the inbox window.

#include "app/automation.h"
#include "app/runtime.h"
#include "core/inbox.h"
#include "core/settings.h"
#include "platform/clipboard.h"
#include "platform/displaycheck.h"
#include "platform/pulsevolume.h"
#include "platform/quitsignals.h"
#include "platform/randrgamma.h"
#include "platform/softbrightness.h"
#include "platform/widgetcenter.h"
#include "realtime/follow.h"
#include "realtime/realtimeclient.h"
#include "ui/style/style.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    DisplayCheck display;
    if (const auto& problem = display.problem()) {
        QTextStream(stderr) << "Ostrel: " << *problem << '\n';
        return 1;
    }
    QApplication app(argc, argv);
    display.close(); // the application holds its own connection now
    QApplication::setApplicationName(QStringLiteral("Ostrel"));
    QApplication::setDesktopFileName(QStringLiteral("ostrel"));
    const OstrelSettings settings = OstrelSettings::fromEnvironment();
    OstrelStyle::applyDarkTheme(app);
    SystemClipboard clipboard;
    RandrGamma gamma;
    SoftBrightness brightness(gamma);
    PulseSystemVolume volume;
    const Platform platform{clipboard, brightness, volume};
    LocalWidgetCenter widgets(settings.storageFolder());
    const auto makeInbox = [&] {
        Inbox* inbox = new Inbox(settings, true); // lives as long as the process
        if (const auto period = Automation::syncPeriod())
            inbox->setSyncPeriod(*period);
        connectToDesktop(*inbox, clipboard, widgets);
        // Changes of the line arrive as they happen; without the socket the loop carries on alone.
        if (auto realtime = RealtimeClient::fromSettings(settings, inbox))
            followLine(*inbox, *realtime.release()); // the inbox's child
        return inbox;
    };

    OstrelRuntime runtime(settings, platform);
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
    // Sound is never left lowered: the volume path goes at quit and on the session's SIGTERM.
    QObject::connect(QuitSignals::install(), &QuitSignals::received, &app, &QCoreApplication::quit);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&volume] {
        if (volume.isRunning())
            volume.stop();
    });
    return app.exec();
}
