#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// The one line into a running Ostrel: an abstract-namespace local socket named after the user and
// the storage folder (so that no stale file outlives a crash, and instances on other folders do
// not meet). A second launch hands its arguments over it; `ostrel` hands its command over it.
namespace LocalLine {

// What goes over the line, framed as one length-prefixed QDataStream record each way.
struct Request {
    enum Kind : qint32 { Open = 1, Command = 2 };
    Kind kind = Open;
    QStringList arguments; // Open: the launch arguments (URLs among them); Command: argv after "ostrel"
    QString workingDirectory;
    std::optional<QByteArray> input; // standard input, read by the client when the command wants it
};

struct Reply {
    qint32 exitCode = 0;
    QByteArray out;
    QByteArray err;
};

// One line per user and storage folder `folder`.
QString socketName(const QString& folder);

QByteArray encode(const Request& request);
std::optional<Request> decodeRequest(const QByteArray& bytes);
QByteArray encode(const Reply& reply);
std::optional<Reply> decodeReply(const QByteArray& bytes);

// Largest record accepted either way; a longer length prefix is refused as garbage.
constexpr qint64 MaxRecord = 256 * 1024 * 1024;

// Client side, blocking: nothing when no instance answers (none running); otherwise the reply.
// `error` says why the exchange broke off after connecting.
std::optional<Reply> send(const QString& folder, const Request& request, QString* error = nullptr);

} // namespace LocalLine
