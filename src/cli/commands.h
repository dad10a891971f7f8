#pragma once

#include "core/devicelabels.h"
#include "core/settings.h"
#include "platform/localline.h"

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <optional>
#include <qcoro/qcorotask.h>
#include <span>

struct OstrelItem;

// One `ostrel` command: a thin layer over Inbox and the settings. Output goes to `out`, errors to
// `err`; the result is the process exit status.
// `content` is what `send` saves when the `ostrel` process read it already (cliReadSend).
// `handedOver` is set where the running application carries out a command of another process: it
// reads no file and no standard input of that process, whose `ostrel` sent the content read with the
// caller's permissions instead.
struct CliIo {
    QTextStream& out;
    QTextStream& err;
    const OstrelSettings& settings; // the storage folder and the service the command works on
    const LocalLine::Content* content = nullptr;
    bool handedOver = false;
};

// Bytes as they are (an image, a stored file) on the command's standard output.
void writeRaw(CliIo io, const QByteArray& bytes);

// The exit statuses scripts can rely on; `ostrel help` lists them.
namespace CliExit {
constexpr int done = 0;
constexpr int failed = 1;
constexpr int usage = 2;
constexpr int folderBusy = 3;
constexpr int needsPairing = 4; // disconnected from the line (pair again), or the key was refused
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
    bool writes;   // takes the storage folder lock for the whole run (readers never do)
    bool needsGui; // needs a QGuiApplication (fonts, images)
    QCoro::Task<int> (*run)(QStringList args, CliIo io);
};

// Prints the command's usage line on standard error; returns CliExit::usage.
int usageError(CliIo io, const char* command);

// A field of a line of output with tabs, line breaks and control characters escaped (cmd_local.cpp).
QString cliEscaped(const QString& text);
// One item as `list` prints it: id, created time, device, delivery badge and first line, by tabs.
QString cliListLine(const OstrelItem& item, const DeviceLabels& here);
// This device's labels for the delivery badges: from the registration, else (unreadable, said on
// standard error) from the settings alone.
DeviceLabels cliLabels(CliIo io);
// `devices` reads without the lock once this device is registered; registering writes (cmd_sync.cpp).
bool cliDevicesNeedsLock(const OstrelSettings& settings);

// Local history
QCoro::Task<int> cmdList(QStringList args, CliIo io);
QCoro::Task<int> cmdSearch(QStringList args, CliIo io); // `list --grep TEXT` with TEXT first
QCoro::Task<int> cmdPath(QStringList args, CliIo io);
QCoro::Task<int> cmdExport(QStringList args, CliIo io);
QCoro::Task<int> cmdShow(QStringList args, CliIo io);  // cmd_show.cpp
QCoro::Task<int> cmdHelp(QStringList args, CliIo io);  // runner.cpp
QCoro::Task<int> cmdSetup(QStringList args, CliIo io); // cmd_setup.cpp

// The line (cmd_sync.cpp)
QCoro::Task<int> cmdSend(QStringList args, CliIo io);
QCoro::Task<int> cmdSync(QStringList args, CliIo io);
QCoro::Task<int> cmdStatus(QStringList args, CliIo io);
QCoro::Task<int> cmdDevices(QStringList args, CliIo io);
QCoro::Task<int> cmdPairCode(QStringList args, CliIo io);
QCoro::Task<int> cmdJoin(QStringList args, CliIo io);
QCoro::Task<int> cmdRename(QStringList args, CliIo io);
QCoro::Task<int> cmdDelete(QStringList args, CliIo io);
QCoro::Task<int> cmdDisconnect(QStringList args, CliIo io);
QCoro::Task<int> cmdPause(QStringList args, CliIo io);
QCoro::Task<int> cmdResume(QStringList args, CliIo io);
QCoro::Task<int> cmdClear(QStringList args, CliIo io);
QCoro::Task<int> cmdReset(QStringList args, CliIo io);

// Saves an item on this device, prints its id and waits for the pass that uploads it (cmd_sync.cpp).
QCoro::Task<int> sendItem(QString text, std::optional<QByteArray> richText, std::optional<QByteArray> image,
                          CliIo io);

// Formatted content (cmd_content.cpp): `send --html|--rtf FILE|-`, `send --clipboard`, `copy ID`.
QCoro::Task<int> cmdSendContent(QStringList args, CliIo io);
// What `send` with the arguments `args` (after `send`, flags taken) saves, read here: the words,
// standard input, or the file named, with this process's permissions. Only regular files, and no
// more than an item may hold. An exit status (after saying why on `io.err`) when it cannot be read.
// `send --clipboard` reads the clipboard where it runs and is not read here: nothing for it.
struct CliSendSource {
    std::optional<LocalLine::Content> content;
    int exitCode = 0; // when there is no content
};
CliSendSource cliReadSend(const QStringList& args, CliIo io);
QCoro::Task<int> cmdCopy(QStringList args, CliIo io);
QCoro::Task<int> cmdWatch(QStringList args, CliIo io); // cmd_watch.cpp

// What a command needs of the process that runs it, from its words (the command's name first):
// the desktop's clipboard (a display), standard input read before it is handed over, and whether
// it serves the clipboard after it is done (`copy`: X11 has no clipboard without a living owner).
bool cliNeedsDisplay(const QStringList& argv);
bool cliReadsContent(const QStringList& argv); // `send` in every form but --clipboard
// Whether a command that otherwise runs without one needs a QGuiApplication for these words: `list
// --grep` reads formatted text (cmd_local.cpp).
bool cliNeedsGui(const QStringList& argv);
// Never handed to the running application: `watch`, and `setup`, which writes the settings file of
// the caller's environment.
bool cliRunsHere(const QStringList& argv);
struct CliServe {
    bool foreground = false; // stays in the shell's foreground instead of the background
    int timeoutSeconds = 0;  // 0: until another program takes the clipboard
};
std::optional<CliServe> cliServesClipboard(const QStringList& argv);

// The running application's panel (only the application carries it out).
QCoro::Task<int> cmdPanel(QStringList args, CliIo io);
