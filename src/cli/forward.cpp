/*
 * Packs a command into one request, sends it over the folder's line and replays the reply on this
 * process's own standard output and error, with the exit status it carries.
 */
#include "cli/forward.h"

#include <QDir>
#include <cstdio>

std::optional<int> forwardToRunningApp(const QString& folder, const QStringList& argv, QTextStream& err,
                                       const std::optional<LocalLine::Content>& content) {
    LocalLine::Request request;
    request.kind = LocalLine::Request::Command;
    // `send` goes as its content alone: its words, files and input were read here.
    request.arguments = content ? QStringList{argv.first()} : argv;
    request.workingDirectory = QDir::currentPath();
    request.content = content;
    const LocalLine::Answer answer = LocalLine::send(folder, request);
    // Only NoInstance gives an empty result, on which the caller runs the command itself; the two
    // failures return 1, so it is not run here after them.
    switch (answer.status) {
    case LocalLine::Answer::NoInstance:
        return std::nullopt;
    case LocalLine::Answer::Refused:
        err << "ostrel: refusing to talk to the running Ostrel: " << answer.error << '\n';
        err.flush();
        return 1;
    case LocalLine::Answer::Broken:
        err << "ostrel: " << answer.error << '\n';
        err.flush();
        return 1;
    case LocalLine::Answer::Answered:
        break;
    }
    // Written by length, so zero bytes in an image pass unchanged.
    std::fwrite(answer.reply.out.constData(), 1, size_t(answer.reply.out.size()), stdout);
    std::fflush(stdout);
    std::fwrite(answer.reply.err.constData(), 1, size_t(answer.reply.err.size()), stderr);
    std::fflush(stderr);
    return answer.reply.exitCode;
}
