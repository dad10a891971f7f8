/*
 * Words the warning for the commands that empty the history and turns the typed answer into a
 * decision. ask() prints what whatItDiscards() builds, a fixed sentence per command plus one from
 * the history as it stands now, and then reads one line from standard input. Nothing is changed
 * here: an empty result lets the caller go on.
 */
#include "cli/confirm.h"

#include "cli/commands.h"
#include "cli/readhistory.h"
#include "core/discard.h"
#include "core/error.h"
#include "core/inbox.h"

#include <cstdio>
#include <unistd.h>

namespace {
QString whatItDoes(const QString& command) {
    if (command == u"join")
        return QStringLiteral(
            "Joining replaces this device's history with the history of the line it joins.");
    if (command == u"clear")
        return QStringLiteral("Clearing deletes the shared history on every device of the line.");
    // Every other name ends up here, so a command added to asksFirst() needs its own branch above.
    return QStringLiteral("Resetting deletes the line and its history, disconnects every device, and starts "
                          "this device afresh.");
}
} // namespace

namespace CliConfirm {

bool asksFirst(const QString& command) {
    return command == u"join" || command == u"clear" || command == u"reset";
}

QString whatItDiscards(const OstrelSettings& settings, const QString& command) {
    QString text = whatItDoes(command) + u'\n';
    try {
        const QList<OstrelItem> history = CliHistory::read(settings.storageFolder());
        text += OstrelDiscard::sentence(command, OstrelDiscard::count(history, DeviceLabels::of(settings)));
    } catch (const OstrelError& e) {
        // An unreadable history does not stop the question; the text then says that the extent is
        // unknown.
        text += QStringLiteral("The history here cannot be read (%1), so what it holds is not known.")
                    .arg(e.description);
    }
    return text;
}

std::optional<int> ask(const OstrelSettings& settings, const QStringList& argv, QTextStream& err) {
    const QString command = argv.value(0);
    err << whatItDiscards(settings, command) << '\n';
    if (!::isatty(STDIN_FILENO)) {
        err << "ostrel: " << command
            << " asks before it discards anything, and standard input is no terminal: pass --yes to run it "
               "from a script\n";
        err.flush();
        return CliExit::usage;
    }
    err << "Go on? [y/N] ";
    err.flush();
    // Zeroed, so that end of input leaves an empty answer, which counts as no.
    char line[64] = {};
    const bool answered = std::fgets(line, sizeof line, stdin) != nullptr;
    const QString answer = QString::fromLocal8Bit(line).trimmed().toLower();
    // No Enter was echoed at end of input, so this ends the prompt's line.
    if (!answered)
        err << '\n';
    if (answer == u"y" || answer == u"yes")
        return std::nullopt;
    err << "ostrel: nothing was changed\n";
    err.flush();
    return CliExit::failed;
}

} // namespace CliConfirm
