#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <qcoro/qcorotask.h>
#include <span>

// One `ostrel` command: a thin layer over Inbox and the settings. Output goes to `out`, errors to
// `err`; the result is the process exit status.
// `input` and `workingDirectory` are set when the command was handed over by another process:
// its standard input (when the command reads it) and the folder relative paths start from.
struct CliIo {
    QTextStream& out;
    QTextStream& err;
    const QByteArray* input = nullptr;
    QString workingDirectory;
};

// Bytes as they are (an image, a stored file) on the command's standard output.
void writeRaw(CliIo io, const QByteArray& bytes);

// The exit statuses scripts can rely on; `ostrel help` lists them.
namespace CliExit {
constexpr int done = 0;
constexpr int failed = 1;
constexpr int usage = 2;
constexpr int folderBusy = 3;
constexpr int needsPairing = 4; // this device was disconnected from the line and must pair again
} // namespace CliExit

struct CliOption {
    const char* name;
    const char* help;
};

struct CliCommand {
    const char* name;
    const char* usage; // the arguments after `ostrel`, in the one form help and usage errors print
    const char* help;  // one sentence
    std::span<const CliOption> options;
    bool writes;   // takes the storage folder lock for the whole run
    bool needsGui; // needs a QGuiApplication (fonts, images)
    QCoro::Task<int> (*run)(QStringList args, CliIo io);
};

// Prints the command's usage line on standard error; returns CliExit::usage.
int usageError(CliIo io, const char* command);

// Local history
QCoro::Task<int> cmdList(QStringList args, CliIo io);
QCoro::Task<int> cmdPath(QStringList args, CliIo io);
QCoro::Task<int> cmdShow(QStringList args, CliIo io); // cmd_show.cpp
QCoro::Task<int> cmdHelp(QStringList args, CliIo io); // runner.cpp

// The line (cmd_sync.cpp)
QCoro::Task<int> cmdSend(QStringList args, CliIo io);
QCoro::Task<int> cmdSync(QStringList args, CliIo io);
QCoro::Task<int> cmdStatus(QStringList args, CliIo io);
QCoro::Task<int> cmdDevices(QStringList args, CliIo io);
QCoro::Task<int> cmdPairCode(QStringList args, CliIo io);
QCoro::Task<int> cmdJoin(QStringList args, CliIo io);
QCoro::Task<int> cmdDelete(QStringList args, CliIo io);
QCoro::Task<int> cmdDisconnect(QStringList args, CliIo io);
QCoro::Task<int> cmdPause(QStringList args, CliIo io);
QCoro::Task<int> cmdResume(QStringList args, CliIo io);
QCoro::Task<int> cmdClear(QStringList args, CliIo io);
QCoro::Task<int> cmdReset(QStringList args, CliIo io);

// The running application's panel (only the application carries it out).
QCoro::Task<int> cmdPanel(QStringList args, CliIo io);
