#pragma once

#include <QString>
#include <optional>
#include <sys/types.h>

class QLocalServer;
class QLocalSocket;

// Local sockets only their own user reaches. They live as files in a folder of ours that nobody else
// can enter ($XDG_RUNTIME_DIR/ostrel, else a folder named after the uid in the temp folder), and both
// ends check who is on the other side (SO_PEERCRED): a server drops a connection of another user, and
// a client never talks to a server another user holds.
namespace PrivateSocket {

// $XDG_RUNTIME_DIR/ostrel, created 0700, when XDG_RUNTIME_DIR names a private folder of this user.
std::optional<QString> runtimeFolder();

// The folder, created 0700 when missing; nothing (with `error` saying why) when the place is not ours:
// a symbolic link, not a folder, or a folder another user owns.
std::optional<QString> folder(QString* error = nullptr);

// The socket `prefix`-<hash of `storageFolder`> in folder(); empty, with `error`, when there is none.
QString path(const QString& prefix, const QString& storageFolder, QString* error = nullptr);

// The uid of the process on the other side of a connected local socket.
std::optional<uid_t> peerUid(qintptr descriptor);

// For a server: true when the peer of `socket` is this user; otherwise the connection is aborted and
// the refusal logged with the peer's uid under `what` (e.g. "the local line").
bool admit(QLocalSocket& socket, const char* what);
// The same check on a plain descriptor: true for our own user; anything else is logged, and the
// caller closes it.
bool admit(qintptr descriptor, const char* what);

enum class Listen {
    Listening, // ours now
    Taken,     // a live server of ours holds it (another instance)
    Foreign,   // another user's file or server holds it: never removed, never talked to
    Failed,
};
// Frees the place `path` for a server of ours: Listening when one may bind there now (a socket file
// left behind by a process of ours that ended is removed); the other answers as listen() gives them.
Listen claim(const QString& path, QString* error = nullptr);
// A socket file of a new server made readable and writable by its user only.
void narrow(const QString& path);
// Listens on `path`. A socket file left behind by a process of ours that ended is replaced; anything
// else at that place stays as it is.
Listen listen(QLocalServer& server, const QString& path, QString* error = nullptr);
// The same without Qt Network, for the small programs that only listen: a listening, non-blocking
// socket in `*descriptor` (close-on-exec) when the answer is Listening.
Listen listen(int* descriptor, const QString& path, QString* error = nullptr);

enum class Connect {
    Connected, // to a server of this user
    Absent,    // nobody listens there (or no folder): no instance runs
    Foreign,   // another user's server: the socket is closed again, nothing was written
};
// Connects to `path`, waiting up to `timeoutMs`: a blocking socket in `*descriptor` (close-on-exec),
// which the caller closes, when the answer is Connected.
Connect connect(int* descriptor, const QString& path, int timeoutMs, QString* error = nullptr);

// Blocking whole transfers on a connected socket; false when it broke off (the rest is not sent or
// not there). A peer gone while writing is an error, not a SIGPIPE.
bool writeAll(int descriptor, const char* data, qint64 size);
bool readExactly(int descriptor, char* data, qint64 size);

// The words for a server another user holds.
QString foreignServer(const QString& path, std::optional<uid_t> uid);

} // namespace PrivateSocket
