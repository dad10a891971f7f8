// ostrel: the command line over the same history and settings as the application.

#include "cli/commands.h"
#include "core/error.h"
#include "core/files.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace {
const CliCommand commands[] = {
    {"list", "list [--json]", true, false, cmdList},
    {"path", "path", false, false, cmdPath},
    {"show", "show ID [--format text|html|rtf|rtfd|png]", true, true, cmdShow},
    {"send", "send TEXT | send --image FILE [TEXT] | send -", true, true, cmdSend},
    {"sync", "sync", true, false, cmdSync},
    {"status", "status", true, false, cmdStatus},
    {"devices", "devices", true, false, cmdDevices},
    {"pair-code", "pair-code", true, false, cmdPairCode},
    {"join", "join CODE", true, false, cmdJoin},
    {"delete", "delete ID", true, false, cmdDelete},
    {"disconnect", "disconnect DEVICE-ID", true, false, cmdDisconnect},
    {"pause", "pause", true, false, cmdPause},
    {"resume", "resume", true, false, cmdResume},
    {"clear", "clear", true, false, cmdClear},
    {"reset", "reset", true, false, cmdReset},
};

void usage(QTextStream& err) {
    err << "usage: ostrel <command> [arguments]\n\ncommands:\n";
    for (const auto& c : commands)
        err << "  ostrel " << c.usage << '\n';
    err.flush();
}

QCoro::Task<void> runCommand(const CliCommand& command, QStringList args, CliIo io, int& exitCode) {
    std::optional<FolderLock> lock;
    if (command.writes) {
        try {
            lock.emplace();
        } catch (const OstrelError& e) {
            io.err << "ostrel: " << e.description << '\n';
            io.err.flush();
            exitCode = 1;
            co_return;
        }
    }
    exitCode = co_await command.run(std::move(args), io);
    io.out.flush();
    io.err.flush();
}
} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.isEmpty() || args.first() == u"--help" || args.first() == u"-h") {
        usage(err);
        return args.isEmpty() ? 2 : 0;
    }
    const QString name = args.takeFirst();
    const CliCommand* command = nullptr;
    for (const auto& c : commands)
        if (name == QLatin1StringView(c.name))
            command = &c;
    if (!command) {
        err << "ostrel: unknown command \"" << name << "\"\n";
        usage(err);
        return 2;
    }

    std::unique_ptr<QCoreApplication> app;
    if (command->needsGui) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    OstrelSettings::reload();

    int exitCode = 0;
    QTimer::singleShot(0, app.get(), [&] {
        auto task = runCommand(*command, args, CliIo{out, err}, exitCode);
        QCoro::connect(std::move(task), app.get(), [&] { QCoreApplication::exit(exitCode); });
    });
    app->exec();
    return exitCode;
}
