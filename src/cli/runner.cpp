/*
 * Holds the table of commands and runs one of them from its words. run() answers help requests
 * first, then finds the table entry, strips the shared flags, checks the confirmation, takes the
 * folder lock where needed and only then awaits the command. That order matters: a help request or
 * a refused command never touches the lock. The help texts are printed from the same table that
 * run() dispatches on, so one entry both describes a command and makes it callable.
 */
#include "cli/runner.h"

#include "cli/confirm.h"
#include "core/error.h"
#include "core/files.h"

#include <QFileDevice>
#include <cerrno>
#include <optional>

namespace {
// The options that `list` and `search` share are single constants, so both help texts say the
// same.
constexpr CliOption jsonListOption = {"--json", "Prints one JSON object per item and line instead: id, kind, "
                                                "text, device, created, uploaded, receivedBy, delivery."};
constexpr CliOption sinceOption = {"--since WHEN",
                                   "Only items from WHEN on: an ISO 8601 date or time "
                                   "(2026-12-01, 2026-12-01T09:30) or an age (30m, 2h, 3d, 1w)."};
constexpr CliOption deviceOption = {"--device NAME", "Only items from the device of that name (any case)."};
constexpr CliOption limitOption = {"--limit N", "At most N items, the newest."};
constexpr CliOption listOptions[] = {
    {"--grep TEXT", "Only items whose text, formatted text or device name holds TEXT, ignoring case and "
                    "accents."},
    sinceOption,
    deviceOption,
    limitOption,
    jsonListOption,
};
constexpr CliOption searchOptions[] = {
    {"TEXT...", "The text to find, the words joined by single spaces; case and accents do not count."},
    sinceOption,
    deviceOption,
    limitOption,
    jsonListOption,
};
constexpr CliOption showOptions[] = {
    {"ID", "An item's id, any unique beginning of it, or `latest` for the newest item."},
    {"--format FORMAT", "Prints the item as text (the default), html, rtf, rtfd or png."},
};
constexpr CliOption sendOptions[] = {
    {"TEXT...", "The words to send, joined by single spaces; put `--` before text that starts with `--`."},
    {"-", "Sends what standard input holds, as UTF-8 text."},
    {"--image FILE", "Sends the picture in FILE (stored as PNG), with the TEXT after it as its caption."},
    {"--html FILE|-",
     "Sends the HTML in FILE (or standard input) as formatted text with its plain text; its "
     "pictures in local files or data: URLs go with it, pictures on the network are left out."},
    {"--rtf FILE|-", "Sends the RTF (or flat RTFD) in FILE or standard input as formatted text."},
    {"--clipboard", "Sends what the desktop's clipboard holds, as the panel's Paste takes it."},
};
constexpr CliOption watchOptions[] = {
    {"--json", "Prints each item as one JSON object on one line."},
    {"--interval SECONDS", "Pauses SECONDS between passes instead of 30, as the application does."},
};
constexpr CliOption copyOptions[] = {
    {"ID", "An item's id, any unique beginning of it, or `latest` for the newest item."},
    {"--foreground",
     "Stays in the foreground while it holds the clipboard instead of going to the background."},
    {"--timeout SECONDS", "Gives the clipboard up after SECONDS; without it, when another program takes it."},
};
// takeFlags() removes this flag before a command sees its arguments; it is listed here only for
// the help text.
constexpr CliOption yesOption = {"--yes",
                                 "Goes ahead without asking (for scripts); without it, the command asks "
                                 "on a terminal and refuses elsewhere."};
constexpr CliOption joinOptions[] = {
    {"CODE", "The code that `ostrel pair-code` printed on a device already on the line."},
    yesOption,
};
constexpr CliOption confirmOptions[] = {yesOption};
constexpr CliOption deleteOptions[] = {
    {"ID", "An item's id, any unique beginning of it, or `latest` for the newest item."},
};
constexpr CliOption disconnectOptions[] = {
    {"DEVICE", "A device's id, any unique beginning of it, or its name, as `ostrel devices` lists them."},
};
constexpr CliOption helpOptions[] = {
    {"COMMAND", "Describes that command and its options instead of listing every command."},
};

constexpr CliOption setupOptions[] = {
    {"--domain DOMAIN", "The domain the service's host is under, when it is not supabase.co (also written)."},
};

// The fields go by position: name, usage, help, options, writes, needsGui, run. The two booleans
// stand side by side and swap without a compile error; a writer with `writes` false would run
// without the lock. The order here is the order in which `ostrel help` lists the commands. The
// option spans point into the constant arrays above, which live as long as the program. `devices`
// says false because run() decides about its lock on each call.
const CliCommand commands[] = {
    {"list", "list [--grep TEXT] [--since WHEN] [--device NAME] [--limit N] [--json]",
     "Lists the history, newest first: id, time, device, delivery and first line.", listOptions, false, false,
     cmdList},
    {"search", "search TEXT... [--since WHEN] [--device NAME] [--limit N] [--json]",
     "Lists the items that hold TEXT, as `list --grep TEXT` does.", searchOptions, false, true, cmdSearch},
    {"export",
     "export",
     "Prints the history file (inbox.json) exactly as stored.",
     {},
     false,
     false,
     cmdExport},
    {"path", "path", "Prints the folder that holds the history and settings.", {}, false, false, cmdPath},
    {"show", "show ID [--format text|html|rtf|rtfd|png]", "Prints one item's content.", showOptions, false,
     true, cmdShow},
    {"send",
     "send TEXT... | send --image FILE [TEXT...] | send - | send --html FILE|- | send --rtf FILE|- | send "
     "--clipboard",
     "Saves an item on this device and uploads it to the line; prints its id.", sendOptions, true, true,
     cmdSend},
    {"copy", "copy ID [--foreground] [--timeout SECONDS]",
     "Puts an item on the desktop's clipboard in every form it has and holds it there until another "
     "program takes the clipboard.",
     copyOptions, false, true, cmdCopy},
    {"watch", "watch [--json] [--interval SECONDS]",
     "Stays running, syncs as the application does and prints each item that arrives, until Ctrl-C.",
     watchOptions, false, false, cmdWatch},
    {"sync",
     "sync",
     "Runs one pass with the service and prints the status and any error.",
     {},
     true,
     false,
     cmdSync},
    {"status",
     "status",
     "Asks the service once and prints the status and any error.",
     {},
     true,
     false,
     cmdStatus},
    {"devices",
     "devices",
     "Lists the devices on the line: id, name, and `current` for this one.",
     {},
     false,
     false,
     cmdDevices},
    {"pair-code",
     "pair-code",
     "Prints a code another device gives to `ostrel join` to join this line.",
     {},
     true,
     false,
     cmdPairCode},
    {"join", "join CODE [--yes]",
     "Joins this device to another device's line, replacing the local history with it.", joinOptions, true,
     false, cmdJoin},
    {"rename",
     "rename NAME",
     "Gives this device another name on the line; what it sent under its old name stays its own.",
     {},
     true,
     false,
     cmdRename},
    {"delete", "delete ID", "Deletes an item from the line and from this device.", deleteOptions, true, false,
     cmdDelete},
    {"disconnect", "disconnect DEVICE", "Removes a device from the line.", disconnectOptions, true, false,
     cmdDisconnect},
    {"pause",
     "pause",
     "Stops syncing on every device of the line until `ostrel resume`.",
     {},
     true,
     false,
     cmdPause},
    {"resume", "resume", "Starts syncing again on every device of the line.", {}, true, false, cmdResume},
    {"clear", "clear [--yes]", "Deletes the shared history on the line for every device.", confirmOptions,
     true, false, cmdClear},
    {"reset", "reset [--yes]", "Deletes the line and its history and starts this device afresh.",
     confirmOptions, true, false, cmdReset},
    {"panel", "panel", "Toggles the running application's Quick Send panel.", {}, false, false, cmdPanel},
    {"setup", "setup URL KEY [--domain DOMAIN]",
     "Writes the service's URL and publishable key into this machine's settings.ini.", setupOptions, false,
     false, cmdSetup},
    {"help", "help [COMMAND]", "Describes the commands, or one command and its options.", helpOptions, false,
     false, cmdHelp},
};

// In no option array: printCommandHelp() adds it to each command whose `writes` is set.
constexpr CliOption waitOption = {"--wait", "Waits while another command writes to the storage folder, "
                                            "instead of refusing at once with status 3."};

bool isHelpFlag(const QString& a) {
    return a == u"--help" || a == u"-h";
}

// Pads names to 16 columns but cuts none: "--interval SECONDS" has 18 characters and pushes its
// description to the right.
void printOptions(QTextStream& out, std::span<const CliOption> options) {
    for (const CliOption& o : options)
        out << "  " << QString::fromUtf8(o.name).leftJustified(16) << ' ' << o.help << '\n';
}

void printCommandHelp(QTextStream& out, const CliCommand& c) {
    out << "usage: ostrel " << c.usage << "\n\n" << c.help << '\n';
    // The blank line comes only when at least one option follows it.
    if (!c.options.empty() || c.writes) {
        out << '\n';
        printOptions(out, c.options);
        if (c.writes)
            printOptions(out, std::span<const CliOption>(&waitOption, 1));
    }
    out << "\nSee `ostrel help` for the exit statuses.\n";
}

// The names get 11 columns, enough for the longest, `disconnect`, with 10. The exit statuses are
// written out by hand and have to change together with CliExit.
void printOverview(QTextStream& out) {
    out << "usage: ostrel COMMAND [ARGUMENTS]\n\nCommands:\n";
    for (const auto& c : commands)
        out << "  " << QString::fromUtf8(c.name).leftJustified(11) << ' ' << c.help << '\n';
    out << "\nOptions:\n"
           "  --help, -h  Describes the command it follows, or every command.\n"
           "  --version   Prints the version of ostrel.\n"
           "\nExit statuses:\n"
           "  0  done\n"
           "  1  failed (the error is on standard error)\n"
           "  2  usage: an unknown command, option or argument\n"
           "  3  the storage folder is busy: another command is writing to it (--wait waits)\n"
           "  4  this device needs pairing again, or the service refused the publishable key\n"
           "\nRun `ostrel help COMMAND` or `ostrel COMMAND --help` for a command's arguments.\n";
}
} // namespace

namespace CliRunner {

// Removes the flags from `argv` itself, so the caller is left with the command's own arguments.
// The index stays put after a removal, because the next word has moved into its place: from
// {"--wait", "--yes", "hi"} both flags go at index 0 and {"hi"} remains. A repeated flag is
// removed each time. `--` itself stays in the list for the command to handle.
Flags takeFlags(QStringList& argv) {
    Flags flags;
    // Only before `--`: after it, words are the command's own (text to send).
    for (qsizetype i = 0; i < argv.size() && argv[i] != u"--";) {
        if (argv[i] == u"--wait") {
            flags.wait = true;
            argv.removeAt(i);
        } else if (argv[i] == u"--yes") {
            flags.yes = true;
            argv.removeAt(i);
        } else {
            ++i;
        }
    }
    return flags;
}

// Matches the whole name, case included. The pointer leads into the constant table, so callers may
// keep it.
const CliCommand* find(const QString& name) {
    for (const auto& c : commands)
        if (name == QLatin1StringView(c.name))
            return &c;
    return nullptr;
}

void usage(QTextStream& err) {
    err << "usage: ostrel COMMAND [ARGUMENTS]; `ostrel help` describes the commands\n";
    err.flush();
}

QString version() {
    // The preprocessor's value is joined to the text at compile time, so OSTREL_VERSION has to be
    // a string literal.
    return QStringLiteral("ostrel " OSTREL_VERSION);
}

// Brings the ways to ask for help into a form that run() can answer. A request in the first word
// comes back as it stands; `send --help x` becomes {"help", "send"} and drops the rest. `send --
// --help` is no request, since the search ends at `--`. An empty list gives nothing, too.
std::optional<QStringList> helpRequest(const QStringList& argv) {
    if (argv.isEmpty())
        return std::nullopt;
    if (isHelpFlag(argv.first()) || argv.first() == u"--version")
        return argv;
    if (argv.first() == u"help")
        return argv;
    // `COMMAND --help`: only before `--`, after which words are the command's own (text to send).
    for (qsizetype i = 1; i < argv.size() && argv[i] != u"--"; ++i)
        if (isHelpFlag(argv[i]))
            return QStringList{QStringLiteral("help"), argv.first()};
    return std::nullopt;
}

// Takes its arguments by value because a coroutine may outlive the caller's expression; the
// streams and settings in `io` are still references and must live until the task is done. With
// `takeLock` false no lock is taken here, whatever the table says.
QCoro::Task<int> run(QStringList argv, CliIo io, bool takeLock) {
    if (const auto help = helpRequest(argv)) {
        QStringList request = *help;
        if (request.first() == u"--version") {
            // `--version` takes no arguments.
            if (request.size() != 1)
                co_return usageError(io, "help");
            io.out << version() << '\n';
            io.out.flush();
            co_return CliExit::done;
        }
        request.removeFirst();        // `help`, `--help` or `-h`
        // So `--help --help` ends as {"help"} and describes the `help` command.
        for (QString& word : request) // `help --help` describes `help`
            if (isHelpFlag(word))
                word = QStringLiteral("help");
        auto task = cmdHelp(std::move(request), io);
        co_return co_await task;
    }
    const CliCommand* command = argv.isEmpty() ? nullptr : find(argv.first());
    if (!command) {
        // value(0) gives an empty string for an empty list, where first() would not be allowed.
        io.err << "ostrel: unknown command \"" << argv.value(0) << "\"\n";
        usage(io.err);
        co_return CliExit::usage;
    }
    argv.removeFirst();
    const Flags flags = takeFlags(argv);
    // Refused rather than dropped, so `--yes` cannot seem to mean something to a command that
    // never asks. As text after `--` it is still in `argv` and does not count.
    if (flags.yes && !CliConfirm::asksFirst(QString::fromLatin1(command->name)))
        co_return usageError(io, command->name);
    // Asked in the `ostrel` process (see main.cpp), which adds --yes once answered.
    if (!flags.yes && CliConfirm::asksFirst(QString::fromLatin1(command->name))) {
        io.err << "ostrel: " << command->name << " runs only when confirmed: on a terminal, or with --yes\n";
        io.err.flush();
        co_return CliExit::usage;
    }
    // Declared outside the block below so that it stays in the coroutine's frame across the
    // co_await; a lock local to that block would be gone before the command ran.
    std::optional<FolderLock> lock;
    // `devices` is recognised by its function, as its need for the lock depends on the settings
    // and not on the table.
    const bool locks = command->writes || (command->run == cmdDevices && cliDevicesNeedsLock(io.settings));
    if (locks && takeLock) {
        try {
            lock.emplace(io.settings.storageFolder());
        } catch (const OstrelError& e) {
            // EWOULDBLOCK means that someone else holds the lock. Any other code is a real failure
            // and ends with status 1 even with `--wait`; busy without `--wait` ends with 3; busy
            // with it falls through with `lock` still empty.
            const bool busy = e.code == EWOULDBLOCK;
            if (!busy || !flags.wait) {
                io.err << "ostrel: " << e.description << (busy ? " (--wait waits for it.)" : "") << '\n';
                io.err.flush();
                co_return busy ? CliExit::folderBusy : CliExit::failed;
            }
        }
        // Still empty only when the folder was busy and `--wait` was given.
        if (!lock) {
            io.err << "ostrel: waiting for another command to finish writing…\n";
            // Without this the message could sit in the stream's buffer for as long as the next
            // call waits.
            io.err.flush();
            try {
                lock.emplace(io.settings.storageFolder(), FolderLock::Waiting::wait);
            } catch (const OstrelError& e) {
                io.err << "ostrel: " << e.description << '\n';
                io.err.flush();
                co_return CliExit::failed;
            }
        }
    }
    // `argv` now holds neither the command's name nor the shared flags.
    const int exitCode = co_await command->run(std::move(argv), io);
    // Commands may leave text in the buffers; it goes out before the caller learns the status and
    // may end the process.
    io.out.flush();
    io.err.flush();
    co_return exitCode;
}

} // namespace CliRunner

// Returns the status so that a command can print and stop in one statement. A name that is not in
// the table is printed as it stands in place of its usage.
int usageError(CliIo io, const char* command) {
    const CliCommand* c = CliRunner::find(QString::fromLatin1(command));
    io.err << "usage: ostrel " << (c ? c->usage : command) << "\n(`ostrel help " << command
           << "` describes it)\n";
    io.err.flush();
    return CliExit::usage;
}

QCoro::Task<int> cmdHelp(QStringList args, CliIo io) {
    if (args.size() > 1)
        co_return usageError(io, "help");
    if (args.isEmpty()) {
        // Help that was asked for goes to standard output with status 0, while usage() writes to
        // standard error.
        printOverview(io.out);
    } else {
        const CliCommand* c = CliRunner::find(args.first());
        if (!c) {
            io.err << "ostrel: unknown command \"" << args.first() << "\"\n";
            CliRunner::usage(io.err);
            co_return CliExit::usage;
        }
        printCommandHelp(io.out, *c);
    }
    io.out.flush();
    co_return CliExit::done;
}

// Writes past the text stream, whose encoding would change binary data. The stream is flushed
// first, so text printed earlier stays ahead of the bytes.
void writeRaw(CliIo io, const QByteArray& bytes) {
    io.out.flush();
    if (QIODevice* device = io.out.device()) {
        device->write(bytes);
        // A file device has a buffer of its own, which the stream's flush before the write did not
        // cover.
        if (auto* file = qobject_cast<QFileDevice*>(device))
            file->flush();
    } else if (QString* text = io.out.string()) {
        *text += QString::fromUtf8(bytes); // a string stream holds text only
    }
}

// The `ostrel` process offers the command to the running application first, so it gets here only
// when none was found. The message needs no flush, as run() flushes both streams afterwards.
QCoro::Task<int> cmdPanel(QStringList args, CliIo io) {
    if (!args.isEmpty())
        co_return usageError(io, "panel");
    io.err << "ostrel: Ostrel is not running; the panel belongs to the running application\n";
    co_return CliExit::failed;
}
