// OstrelMacWidget: the desktop tile with the latest item and the number of items.

#include "core/settings.h"
#include "platform/displaycheck.h"
#include "platform/widgetcenter.h"
#include "ui/style/style.h"
#include "widget/ostrelwidget.h"
#include "widget/provider.h"
#include "widget/widgettile.h"
#include "widget/widgetview.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QImageWriter>
#include <cstdio>

namespace {
// Drawing to a file and printing the help need no screen.
bool needsNoScreen(int argc, char** argv) {
    // Reads argv directly because the platform must be settled before QApplication, and so before
    // the parser runs. The "=" in the prefix keeps a longer option name that merely begins with
    // --render from matching.
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView arg(argv[i]);
        if (arg == "--render" || arg.startsWith("--render=") || arg == "--help" || arg == "-h")
            return true;
    }
    return false;
}

void printError(const QString& message) {
    std::fprintf(stderr, "OstrelMacWidget: %s\n", message.toLocal8Bit().constData());
}

// Returns the process's exit status. An unreadable history is reported but still drawn as an empty
// face with status 0; a failed write gives 1.
int render(const QString& folder, const QString& fileName, bool tinted) {
    QString problem;
    const OstrelSnapshot entry = Provider(folder).snapshot(&problem);
    if (!problem.isEmpty())
        printError(QStringLiteral("the history could not be read and shows as empty: ") + problem);
    const qreal ratio = qApp->devicePixelRatio();
    // Naming the format makes the output PNG whatever extension the file name has.
    QImageWriter writer(fileName, "png");
    if (!writer.write(OstrelWidgetView::render(entry, tinted, ratio))) {
        printError(QStringLiteral("could not write %1: %2").arg(fileName, writer.errorString()));
        return 1;
    }
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    // Without a display it can reach, what needs no screen runs off-screen.
    DisplayCheck display;
    const std::optional<QString>& problem = display.problem();
    // A platform already named in QT_QPA_PLATFORM is not overridden: with a display problem, such
    // a run ends with status 1 below, even for --render.
    if (problem && needsNoScreen(argc, argv) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Has to happen before QApplication is constructed, which reads the variable to choose its
        // platform plugin.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (problem) {
        printError(*problem);
        return 1;
    }

    QApplication app(argc, argv);
    display.close(); // the application holds its own connection now
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QApplication::setApplicationName(QStringLiteral("OstrelMacWidget"));
    QApplication::setApplicationDisplayName(OstrelWidget::displayName);
    QApplication::setQuitOnLastWindowClosed(true);
    OstrelStyle::applyDarkTheme(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(OstrelWidget::description);
    parser.addHelpOption();
    const QCommandLineOption renderOption(QStringLiteral("render"),
                                          QStringLiteral("Write the current face to FILE as PNG and exit."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption tintedOption(
        QStringLiteral("tinted"),
        QStringLiteral("Draw tinted (one foreground colour, clear ground) instead of in full colour."));
    parser.addOption(renderOption);
    parser.addOption(tintedOption);
    // parse() leaves errors and help to the code here, where process() would handle both and exit
    // by itself. That lets usage errors end with 2, apart from the 1 used for failures at run
    // time.
    if (!parser.parse(QApplication::arguments())) {
        printError(parser.errorText());
        return 2;
    }
    // showHelp() ends the process, so nothing after it runs when help was asked for.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    // The value of --render is not positional: in "--render out.png extra", out.png belongs to the
    // option and "extra" is rejected.
    if (!parser.positionalArguments().isEmpty()) {
        printError(QStringLiteral("unexpected argument: ") + parser.positionalArguments().constFirst());
        return 2;
    }

    const QString folder = OstrelSettings::fromEnvironment().storageFolder();
    // Returns before a tile exists, so drawing to a file neither starts one nor enters the event
    // loop.
    if (parser.isSet(renderOption))
        return render(folder, parser.value(renderOption), parser.isSet(tintedOption));

    // Declared after `app`, so it is destroyed first, while the application still exists.
    WidgetTile tile(folder);
    if (parser.isSet(tintedOption))
        tile.setTinted(true, false);
    // Starting comes before show(), so a failure ends the program with its message and no tile
    // appears on the desktop.
    if (!tile.start(WidgetCenter::serverPath(folder))) {
        printError(tile.errorString());
        return 1;
    }
    tile.show();
    return app.exec();
}
