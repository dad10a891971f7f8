// OstrelMac: the tray application with the Quick Send panel and the inbox window.

#include "app/commandhost.h"
#include "app/ostreldelegate.h"
#include "core/error.h"
#include "core/files.h"
#include "core/inbox.h"
#include "core/settings.h"
#include "platform/clipboard.h"
#include "platform/localline.h"
#include "platform/singleinstance.h"
#include "ui/style/style.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>
#include <optional>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel"));
    QApplication::setDesktopFileName(QStringLiteral("ostrel"));
    OstrelSettings::reload();
    const QStringList arguments = QApplication::arguments().mid(1);
    QTextStream err(stderr);

    // One instance per storage folder: a second launch hands its arguments over and ends.
    LocalLine::Request relaunch{LocalLine::Request::Open, arguments, QDir::currentPath(), std::nullopt};
    if (LocalLine::send(relaunch))
        return 0;

    std::optional<FolderLock> lock;
    try {
        lock.emplace();
    } catch (const OstrelError& e) {
        err << "Ostrel: " << e.description << '\n';
        return 1;
    }

    OstrelStyle::applyDarkTheme(app);
    Pasteboard::install();
    Inbox& inbox = Inbox::shared();
    OstrelDelegate delegate(&inbox);
    CommandHost host(delegate, &inbox);
    SingleInstance instance([&host](LocalLine::Request request) { return host.handle(std::move(request)); });
    QString listenError;
    if (!instance.listen(&listenError)) {
        // Another instance came up meanwhile: hand over to it.
        if (LocalLine::send(relaunch))
            return 0;
        err << "Ostrel: the local line cannot be opened (" << listenError << "); commands will be refused\n";
    }

    delegate.applicationDidFinishLaunching(arguments);
    delegate.handleRelaunch(arguments);
    return app.exec();
}
