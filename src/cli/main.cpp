// ostrel: the command line over the same history and settings as the application.

#include "cli/forward.h"
#include "cli/runner.h"
#include "core/error.h"
#include "core/files.h"
#include "core/settings.h"
#include "platform/widgetcenter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace {
QCoro::Task<void> runLocally(QStringList args, CliIo io, bool writes, int& exitCode) {
    exitCode = co_await CliRunner::run(std::move(args), io, true);
    if (writes) {
        // The history may have been written: running widgets reload (a missing one refuses at once).
        LocalWidgetCenter widgets;
        widgets.reloadAllTimelines();
        widgets.flush(std::chrono::milliseconds(200));
    }
}
} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.isEmpty()) {
        CliRunner::usage(err);
        return CliExit::usage;
    }
    const bool help = CliRunner::helpRequest(args).has_value();
    const CliCommand* command = help ? nullptr : CliRunner::find(args.first());
    if (!help && !command) {
        err << "ostrel: unknown command \"" << args.first() << "\"\n";
        CliRunner::usage(err);
        return CliExit::usage;
    }

    std::unique_ptr<QCoreApplication> app;
    if (command && command->needsGui) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    OstrelSettings::reload();

    // While the application runs it holds the storage folder: it carries out the command itself.
    std::optional<QByteArray> input;
    // Help is the same text everywhere and never reaches a command (`join --help` is no code).
    if (auto forwarded = help ? std::nullopt : forwardToRunningApp(args, err, input))
        return *forwarded;

    int exitCode = 0;
    QTimer::singleShot(0, app.get(), [&] {
        auto task = runLocally(args, CliIo{out, err, input ? &*input : nullptr}, command && command->writes,
                               exitCode);
        QCoro::connect(std::move(task), app.get(), [&] { QCoreApplication::exit(exitCode); });
    });
    app->exec();
    return exitCode;
}
