// ostrel: the command line over the same history and settings as the application.

#include "cli/confirm.h"
#include "cli/detach.h"
#include "cli/forward.h"
#include "cli/interrupt.h"
#include "cli/runner.h"
#include "core/error.h"
#include "core/files.h"
#include "core/settings.h"
#include "platform/displaycheck.h"
#include "platform/widgetcenter.h"

#include <QClipboard>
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
        LocalWidgetCenter widgets(io.settings.storageFolder());
        widgets.reloadAllTimelines();
        widgets.flush(std::chrono::milliseconds(200));
    }
}
// A desktop session's display; an off-screen platform has a clipboard nobody else can read.
bool hasDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// X11 has no clipboard without a living owner: this process serves what `copy` put there until
// another program takes the clipboard (a clipboard manager, the next copy), the timeout, or Ctrl-C.
void serveClipboard(const CliServe& serve) {
    CliDetach::report(CliExit::done);
    QClipboard* clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::changed, clipboard, [clipboard](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard())
            QCoreApplication::exit(CliExit::done);
    });
    if (serve.timeoutSeconds > 0)
        QTimer::singleShot(std::chrono::seconds(serve.timeoutSeconds), clipboard,
                           [] { QCoreApplication::exit(CliExit::done); });
    static CliInterrupt interrupt([] { QCoreApplication::exit(CliExit::done); });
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

    // The desktop's clipboard needs the desktop's display; everything else draws off screen.
    const bool needsDisplay = !help && cliNeedsDisplay(args);
    const bool display = needsDisplay && hasDisplay();
    std::optional<DisplayCheck> displayCheck;
    if (display) {
        if (const auto& problem = displayCheck.emplace().problem()) {
            err << "ostrel: " << (args.first() == u"copy" ? "copy" : "send --clipboard")
                << " needs the desktop's clipboard: " << *problem << '\n';
            return CliExit::failed;
        }
    }

    // `copy` holds the clipboard after it is done: in the background unless asked to stay.
    const std::optional<CliServe> serve = help ? std::nullopt : cliServesClipboard(args);
    if (serve && !serve->foreground)
        CliDetach::begin();
    std::unique_ptr<QCoreApplication> app;
    if (command && (command->needsGui || cliNeedsGui(args))) {
        // Without a display the command says so itself, instead of the platform plugin aborting.
        if (!display && (needsDisplay || qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
        displayCheck.reset(); // the application holds its own connection now
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    const OstrelSettings settings = OstrelSettings::fromEnvironment();

    // Asked here, before the command may be handed to the running application, which has no terminal.
    if (command && CliConfirm::asksFirst(args.first())) {
        QStringList rest = args.mid(1);
        if (!CliRunner::takeFlags(rest).yes) {
            if (const auto refused = CliConfirm::ask(settings, args, err))
                return *refused;
            args << QStringLiteral("--yes");
        }
    }

    // What `send` saves is read here, with the caller's permissions, whoever then saves it.
    std::optional<LocalLine::Content> content;
    if (command && !help && cliReadsContent(args)) {
        QStringList rest = args.mid(1);
        CliRunner::takeFlags(rest);
        CliSendSource source = cliReadSend(rest, CliIo{out, err, settings});
        out.flush();
        err.flush();
        if (!source.content) {
            CliDetach::report(source.exitCode);
            return source.exitCode;
        }
        content = std::move(source.content);
    }

    // While the application runs it holds the storage folder: it carries out the command itself.
    // Help is the same text everywhere and never reaches a command (`join --help` is no code).
    if (auto forwarded = help || cliRunsHere(args)
                             ? std::nullopt
                             : forwardToRunningApp(settings.storageFolder(), args, err, content)) {
        CliDetach::report(*forwarded);
        return *forwarded;
    }

    CliInterrupt::enable();
    int exitCode = 0;
    bool finished = false;
    QTimer::singleShot(0, app.get(), [&] {
        auto task = runLocally(args, CliIo{out, err, settings, content ? &*content : nullptr},
                               command && command->writes, exitCode);
        QCoro::connect(std::move(task), app.get(), [&] {
            finished = true;
            if (serve && exitCode == CliExit::done)
                serveClipboard(*serve);
            else
                QCoreApplication::exit(exitCode);
        });
    });
    // A command interrupted with Ctrl-C ends the loop with its own status.
    const int loopCode = app->exec();
    const int status = finished ? exitCode : loopCode;
    CliDetach::report(status);
    return status;
}
