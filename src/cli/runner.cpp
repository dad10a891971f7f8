#include "cli/runner.h"

#include "core/error.h"
#include "core/files.h"

#include <QFileDevice>
#include <optional>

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
    {"panel", "panel", false, false, cmdPanel},
};
} // namespace

namespace CliRunner {

const CliCommand* find(const QString& name) {
    for (const auto& c : commands)
        if (name == QLatin1StringView(c.name))
            return &c;
    return nullptr;
}

void usage(QTextStream& err) {
    err << "usage: ostrel <command> [arguments]\n\ncommands:\n";
    for (const auto& c : commands)
        err << "  ostrel " << c.usage << '\n';
    err.flush();
}

QCoro::Task<int> run(QStringList argv, CliIo io, bool takeLock) {
    const CliCommand* command = argv.isEmpty() ? nullptr : find(argv.first());
    if (!command) {
        io.err << "ostrel: unknown command \"" << argv.value(0) << "\"\n";
        usage(io.err);
        co_return 2;
    }
    argv.removeFirst();
    std::optional<FolderLock> lock;
    if (command->writes && takeLock) {
        try {
            lock.emplace();
        } catch (const OstrelError& e) {
            io.err << "ostrel: " << e.description << '\n';
            io.err.flush();
            co_return 1;
        }
    }
    const int exitCode = co_await command->run(std::move(argv), io);
    io.out.flush();
    io.err.flush();
    co_return exitCode;
}

} // namespace CliRunner

int usageError(CliIo io, const char* command) {
    const CliCommand* c = CliRunner::find(QString(QLatin1StringView(command)));
    io.err << "usage: ostrel " << (c ? c->usage : command) << '\n';
    io.err.flush();
    return 2;
}

void writeRaw(CliIo io, const QByteArray& bytes) {
    io.out.flush();
    if (QIODevice* device = io.out.device()) {
        device->write(bytes);
        if (auto* file = qobject_cast<QFileDevice*>(device))
            file->flush();
    } else if (QString* text = io.out.string()) {
        *text += QString::fromUtf8(bytes); // a string stream holds text only
    }
}

QCoro::Task<int> cmdPanel(QStringList args, CliIo io) {
    if (!args.isEmpty()) {
        co_return usageError(io, "panel");
    }
    io.err << "ostrel: Ostrel is not running; the panel belongs to the running application\n";
    co_return 1;
}
