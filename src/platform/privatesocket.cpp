/*
 * Finds a private folder for Unix sockets, names the sockets in it, and connects to or listens on
 * them, accepting only peers with this process's effective uid. folder() prefers the runtime
 * folder and falls back to the temp folder; path() adds a name derived from the storage folder. A
 * server calls listen(), which runs claim() to clear a leftover file, then binds and narrows the
 * file's mode. claim() in turn uses connect() as a probe to tell a live server from a leftover.
 * Outcomes come back as enum values or empty results, and callers may pass a null `error`.
 */
#include "platform/privatesocket.h"

#include "core/files.h"
#include "platform/log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace PrivateSocket {

namespace {

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// The longest path a socket may have, terminating zero excluded.
constexpr qsizetype maxSocketPath = sizeof(sockaddr_un::sun_path) - 1;
// "/widget-" and 16 hex digits: the longest name put in the folder.
constexpr qsizetype longestName = 24;

bool ensurePrivate(const QString& path, QString* error) {
    return OstrelFiles::makePrivateFolder(path, error);
}

// $XDG_RUNTIME_DIR when it is a folder of this user that nobody else may write to.
std::optional<QString> runtimeDir() {
    const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir))
        return std::nullopt;
    struct stat st {};
    // The mode test looks at the write bits of group and others only: 0755 passes, while 0775
    // leaves 0020 set and is refused.
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 0022) != 0) {
        qCWarning(lcPlatform).noquote()
            << "XDG_RUNTIME_DIR" << dir << "is not a private folder of this user; using the temp folder";
        return std::nullopt;
    }
    return QDir::cleanPath(dir);
}

} // namespace

std::optional<QString> runtimeFolder() {
    const std::optional<QString> runtime = runtimeDir();
    if (!runtime)
        return std::nullopt;
    const QString ours = *runtime + QStringLiteral("/ostrel");
    QString why;
    if (ensurePrivate(ours, &why))
        return ours;
    qCWarning(lcPlatform).noquote() << "the runtime folder cannot hold Ostrel's files:" << why;
    return std::nullopt;
}

// The length is checked here, before any name is added, so that a long runtime path can still fall
// back to the temp folder. With a 108-byte sun_path the limit is 107, which leaves 83 bytes for
// the folder. Sizes are taken from the encoded name, since the kernel counts bytes and not
// characters. A refusal of the runtime folder is only logged; `error` tells why the temp folder
// failed.
std::optional<QString> folder(QString* error) {
    QString why;
    if (const std::optional<QString> ours = runtimeFolder();
        ours && QFile::encodeName(*ours).size() + longestName <= maxSocketPath)
        return ours;
    // The temp folder is shared: the name is predictable, so whatever is found there is checked.
    QString temp = qEnvironmentVariable("TMPDIR");
    if (temp.isEmpty() || !QDir::isAbsolutePath(temp))
        temp = QStringLiteral("/tmp");
    const QString ours = QDir::cleanPath(temp) + QStringLiteral("/ostrel-%1").arg(::geteuid());
    if (QFile::encodeName(ours).size() + longestName > maxSocketPath)
        why = QStringLiteral("%1 is too long a path for a socket").arg(ours);
    else if (ensurePrivate(ours, &why))
        return ours;
    if (error)
        *error = why;
    return std::nullopt;
}

// The same storage folder gives the same socket, which is how a client finds its server. The text
// is hashed as it stands, so "/a" and "/a/" give different names. The digest is cut from 64 to 16
// hex digits to keep the name short; with a six-letter prefix that is 1 + 6 + 1 + 16 = 24 bytes,
// exactly longestName. A longer prefix needs a larger longestName.
QString path(const QString& prefix, const QString& storageFolder, QString* error) {
    const std::optional<QString> dir = folder(error);
    if (!dir)
        return {};
    const QByteArray digest =
        QCryptographicHash::hash(storageFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return *dir + u'/' + prefix + u'-' + QString::fromLatin1(digest);
}

std::optional<uid_t> peerUid(qintptr descriptor) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

QString foreignServer(const QString& path, std::optional<uid_t> uid) {
    return uid ? QStringLiteral("%1 is held by another user (uid %2)").arg(path).arg(*uid)
               : QStringLiteral("%1 is held by another user").arg(path);
}

namespace {
// A connected socket's answer to "who is there".
Connect checkPeer(int fd, const QString& path, QString* error) {
    // A peer whose uid cannot be read counts as foreign, just like one with another uid.
    const std::optional<uid_t> uid = peerUid(fd);
    if (uid && *uid == ::geteuid())
        return Connect::Connected;
    if (error)
        *error = foreignServer(path, uid);
    return Connect::Foreign;
}

// Refuses a path that does not fit instead of cutting it, as a cut path would name a different
// file. The structure is zeroed first, which also supplies the terminating zero after the copied
// bytes.
bool fillAddress(const QString& path, sockaddr_un* address) {
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty() || native.size() > maxSocketPath)
        return false;
    *address = {};
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, native.constData(), size_t(native.size()));
    return true;
}

bool setBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}
} // namespace

// The descriptor is handed over only on Connected; on the other outcomes it is closed here and
// `*descriptor` stays -1. `error` is written for Foreign only, so a caller must not expect a text
// with Absent.
Connect connect(int* descriptor, const QString& path, int timeoutMs, QString* error) {
    *descriptor = -1;
    sockaddr_un address;
    if (path.isEmpty() || !fillAddress(path, &address))
        return Connect::Absent;
    // Non-blocking while connecting, because a blocking connect() on a full backlog would wait in
    // the kernel, out of reach of timeoutMs.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Connect::Absent;
    // A full backlog answers EAGAIN at once: try again until the server takes us or the time is up.
    QElapsedTimer waited;
    waited.start();
    bool connected = false;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            connected = true;
            break;
        }
        if (errno == EINTR)
            continue;
        // The time is checked after an attempt, so even a timeout of 0 tries once. Errors other
        // than EAGAIN, such as a refused connection or a missing file, end the loop without
        // waiting.
        if (errno != EAGAIN || waited.elapsed() >= timeoutMs)
            break;
        ::poll(nullptr, 0, 5);
    }
    // Callers use writeAll() and readExactly(), which take EAGAIN for a broken connection, so the
    // socket must be blocking again.
    if (!connected || !setBlocking(fd, true)) {
        ::close(fd);
        return Connect::Absent;
    }
    const Connect outcome = checkPeer(fd, path, error);
    if (outcome != Connect::Connected) {
        ::close(fd);
        return outcome;
    }
    *descriptor = fd;
    return outcome;
}

bool admit(qintptr descriptor, const char* what) {
    const std::optional<uid_t> uid = peerUid(descriptor);
    if (uid && *uid == ::geteuid())
        return true;
    if (uid)
        qCWarning(lcPlatform).noquote()
            << "refused a connection on" << what << "from another user, uid" << *uid;
    else
        qCWarning(lcPlatform).noquote() << "refused a connection on" << what << "whose user is unknown";
    return false;
}

// send() may take only a part: of 10 bytes it may accept 4, and the next round sends the remaining
// 6 from offset 4. A size of 0 succeeds without touching the socket.
bool writeAll(int descriptor, const char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::send(descriptor, data + done, size_t(size - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool readExactly(int descriptor, char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::recv(descriptor, data + done, size_t(size - done), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed its side; coming before `size` bytes have arrived, it is a
        // failure too.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The checks run from owner to file type to live server, and the file is removed only after all
// three have passed. The answer Listening means here that the place is free; nothing listens yet.
Listen claim(const QString& path, QString* error) {
    const auto fail = [&](Listen outcome, const QString& text) {
        if (error)
            *error = text;
        return outcome;
    };
    if (path.isEmpty())
        return fail(Listen::Failed, QStringLiteral("no private folder for the socket"));
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // lstat() does not follow a symbolic link, so a link is judged as itself and fails the socket
    // test below. When the file cannot be looked up the place counts as free, and a later bind()
    // reports what stands in the way.
    if (::lstat(native.constData(), &st) != 0)
        return Listen::Listening;
    if (st.st_uid != ::geteuid())
        return fail(Listen::Foreign, foreignServer(path, st.st_uid));
    if (!S_ISSOCK(st.st_mode))
        return fail(Listen::Failed, QStringLiteral("%1 is there and is not a socket").arg(path));
    int probe = -1;
    QString foreign;
    switch (connect(&probe, path, 1000, &foreign)) {
    case Connect::Connected:
        ::close(probe);
        return fail(Listen::Taken, QStringLiteral("%1 is in use").arg(path));
    case Connect::Foreign:
        return fail(Listen::Foreign, foreign);
    case Connect::Absent:
        break; // left behind by one of ours that ended
    }
    // ENOENT is fine: somebody else removed the file first, and the place is free all the same.
    if (::unlink(native.constData()) != 0 && errno != ENOENT)
        return fail(Listen::Failed,
                    QStringLiteral("cannot remove the stale %1: %2").arg(path, systemError(errno)));
    return Listen::Listening;
}

void narrow(const QString& path) {
    // The folder already keeps others out; the socket itself is no wider.
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0)
        qCWarning(lcPlatform).noquote() << "cannot narrow" << path << "to its user:" << systemError(errno);
}

Listen listen(int* descriptor, const QString& path, QString* error) {
    *descriptor = -1;
    if (const Listen outcome = claim(path, error); outcome != Listen::Listening)
        return outcome;
    sockaddr_un address;
    if (!fillAddress(path, &address)) {
        if (error)
            *error = QStringLiteral("%1 is too long a path for a socket").arg(path);
        return Listen::Failed;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 50) != 0) {
        // Saved at once, because close() may overwrite errno before it is used for the text and
        // the outcome.
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = QStringLiteral("cannot listen on %1: %2").arg(path, systemError(code));
        // Bound meanwhile by another instance of ours: the same answer as finding it in use.
        return code == EADDRINUSE ? Listen::Taken : Listen::Failed;
    }
    // bind() creates the file with a mode that depends on the umask, so the mode can be set only
    // after it.
    narrow(path);
    *descriptor = fd;
    return Listen::Listening;
}

} // namespace PrivateSocket
