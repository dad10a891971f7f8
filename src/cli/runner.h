#pragma once

#include "cli/commands.h"

#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

// The command table and one run of a command, shared by `ostrel` itself and by the application,
// which carries out the commands that `ostrel` hands to it while it holds the storage folder.
namespace CliRunner {

const CliCommand* find(const QString& name);
void usage(QTextStream& err);
QString version();
// The help or version request `argv` makes (`help …`, `--help`, `COMMAND --help`, `--version`), which
// runs without the service, the lock or the running application; nothing for any other command.
std::optional<QStringList> helpRequest(const QStringList& argv);

// The options every command takes anywhere before `--`, removed from `argv` (the command's name
// not included): --wait (for the writer's lock) and --yes (for the commands that ask first).
struct Flags {
    bool wait = false;
    bool yes = false;
};
Flags takeFlags(QStringList& argv);

// Runs `argv` (the command's name first). With `takeLock`, the storage folder's writer lock is held
// for the run of a writing command (the application holds it already). Returns the exit status.
QCoro::Task<int> run(QStringList argv, CliIo io, bool takeLock);

} // namespace CliRunner
