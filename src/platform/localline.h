#pragma once

#include "core/limits.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// The one line into a running Ostrel: a private local socket (platform/privatesocket.h) named after
// the storage folder, so that instances on other folders do not meet. A second launch hands its
// arguments over it; `ostrel` hands its command over it.
namespace LocalLine {

// An item's content as the command line read it, with the caller's permissions: the application
// never opens a file a handed-over command names.
struct Content {
    QString text;
    std::optional<QByteArray> richText;
    std::optional<QByteArray> image;
};

// What goes over the line, framed as one length-prefixed QDataStream record each way.
struct Request {
    enum Kind : qint32 { Open = 1, Command = 2 };
    Kind kind = Open;
    QStringList arguments; // Open: the launch arguments (URLs among them); Command: argv after "ostrel"
    QString workingDirectory;
    std::optional<Content> content; // `send`: what to save, read by the client
};

struct Reply {
    qint32 exitCode = 0;
    QByteArray out;
    QByteArray err;
};

// The socket of the storage folder `folder`; empty, with `error`, when no private folder can hold it.
QString socketPath(const QString& folder, QString* error = nullptr);

QByteArray encode(const Request& request);
std::optional<Request> decodeRequest(const QByteArray& bytes);
QByteArray encode(const Reply& reply);
std::optional<Reply> decodeReply(const QByteArray& bytes);

// Largest request: one item's content and a little for the words around it. A longer length prefix
// is refused before any of it is read.
constexpr qint64 MaxRequest = OstrelLimits::itemContentBytes + 1'000'000;
// Largest reply (an export of the whole history goes back this way).
constexpr qint64 MaxReply = 1024LL * 1024 * 1024;

// The client side, blocking.
struct Answer {
    enum Status {
        NoInstance, // nobody listens: no instance runs on this folder
        Refused,    // another user holds the line: nothing was sent
        Broken,     // the exchange broke off after connecting
        Answered,
    };
    Status status = NoInstance;
    Reply reply;
    QString error; // why, for Refused and Broken
};
Answer send(const QString& folder, const Request& request);

} // namespace LocalLine
