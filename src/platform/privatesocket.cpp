#include "platform/privatesocket.h"

#include "core/files.h"
#include "platform/log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>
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

bool admit(QLocalSocket& socket, const char* what) {
    const std::optional<uid_t> uid = peerUid(socket.socketDescriptor());
    if (uid && *uid == ::geteuid())
        return true;
    if (uid)
        qCWarning(lcPlatform).noquote()
            << "refused a connection on" << what << "from another user, uid" << *uid;
    else
        qCWarning(lcPlatform).noquote() << "refused a connection on" << what << "whose user is unknown";
    socket.abort();
    socket.deleteLater();
    return false;
}

QString foreignServer(const QString& path, std::optional<uid_t> uid) {
    return uid ? QStringLiteral("%1 is held by another user (uid %2)").arg(path).arg(*uid)
               : QStringLiteral("%1 is held by another user").arg(path);
}

Connect connect(QLocalSocket& socket, const QString& path, int timeoutMs, QString* error) {
    if (path.isEmpty())
        return Connect::Absent;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return Connect::Absent;
    const std::optional<uid_t> uid = peerUid(socket.socketDescriptor());
    if (uid && *uid == ::geteuid())
        return Connect::Connected;
    socket.abort();
    if (error)
        *error = foreignServer(path, uid);
    return Connect::Foreign;
}

Listen listen(QLocalServer& server, const QString& path, QString* error) {
    QString why;
    const auto fail = [&](Listen outcome, const QString& text) {
        if (error)
            *error = text;
        return outcome;
    };
    if (path.isEmpty())
        return fail(Listen::Failed, QStringLiteral("no private folder for the socket"));
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0) {
        if (st.st_uid != ::geteuid())
            return fail(Listen::Foreign, foreignServer(path, st.st_uid));
        if (!S_ISSOCK(st.st_mode))
            return fail(Listen::Failed, QStringLiteral("%1 is there and is not a socket").arg(path));
        QLocalSocket probe;
        QString foreign;
        switch (connect(probe, path, 1000, &foreign)) {
        case Connect::Connected:
            return fail(Listen::Taken, QStringLiteral("%1 is in use").arg(path));
        case Connect::Foreign:
            return fail(Listen::Foreign, foreign);
        case Connect::Absent:
            break; // left behind by one of ours that ended
        }
        if (::unlink(native.constData()) != 0 && errno != ENOENT)
            return fail(Listen::Failed,
                        QStringLiteral("cannot remove the stale %1: %2").arg(path, systemError(errno)));
    }
    server.setSocketOptions(QLocalServer::NoOptions);
    if (!server.listen(path))
        return fail(Listen::Failed, server.errorString());
    // The folder already keeps others out; the socket itself is no wider.
    if (::chmod(native.constData(), 0600) != 0)
        qCWarning(lcPlatform).noquote() << "cannot narrow" << path << "to its user:" << systemError(errno);
    return Listen::Listening;
}

} // namespace PrivateSocket
