/*
 * Packs the arguments, the current directory and, if the command reads it, standard input into one
 * request, then replays the reply's output, error text and exit code as if the command had run
 * here.
 */
#include "cli/forward.h"

#include "cli/commands.h"
#include "platform/localline.h"

#include <QDir>
#include <QFile>
#include <cstdio>

std::optional<int> forwardToRunningApp(const QString& folder, const QStringList& argv, QTextStream& err,
                                       std::optional<QByteArray>& input) {
    LocalLine::Request request;
    request.kind = LocalLine::Request::Command;
    request.arguments = argv;
    request.workingDirectory = QDir::currentPath();
    // Only `send -` (and its --html and --rtf forms) reads standard input; read it here, the
    // application has none of ours.
    const bool readsInput = cliReadsStdin(argv);
    if (readsInput) {
        QFile in;
        // A failed open still sets input, to an empty array, so the dereference below holds.
        input = in.open(stdin, QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        request.input = *input;
    }
    QString error;
    const std::optional<LocalLine::Reply> reply = LocalLine::send(folder, request, &error);
    if (!reply)
        return std::nullopt;
    // An error beside a reply ends with 1, not nullopt, which would make the caller run the
    // command here.
    if (!error.isEmpty()) {
        err << "ostrel: " << error << '\n';
        err.flush();
        return 1;
    }
    std::fwrite(reply->out.constData(), 1, size_t(reply->out.size()), stdout);
    std::fflush(stdout);
    std::fwrite(reply->err.constData(), 1, size_t(reply->err.size()), stderr);
    std::fflush(stderr);
    return reply->exitCode;
}
