/*
 * Reads and writes the storage folder through POSIX calls, turning failures into OstrelError or,
 * for files a user names, into a short text. Writes go to a temporary file that is renamed over
 * the target, so open descriptors and mappings keep the bytes of the version they were opened on.
 * MappedFile builds on that and hands its descriptor to an OpenFile, which serves parts of the
 * file after the mapping is gone. FolderLock keeps writers apart, but write() does not take the
 * lock itself: the caller must hold it.
 */
#include "core/files.h"

#include "core/error.h"
#include "core/item.h"
#include "core/json.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// mkdir -p; the storage folder itself is private (0700): it holds messages and the device token.
void makeFolder(const QString& folder) {
    const QByteArray path = encoded(QDir::cleanPath(folder));
    // Starts at 1 so that the root's slash is no part of its own. "/a/b" makes "/a" with 0755 at i
    // = 2, then "/a/b" with 0700 at i = 4. A folder that exists keeps its mode.
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/')
            continue;
        const QByteArray part = path.left(i);
        const bool last = i == path.size();
        if (::mkdir(part.constData(), last ? 0700 : 0755) != 0 && errno != EEXIST)
            throw OstrelError::posix(errno, QString::fromLocal8Bit(part));
    }
    // EEXIST is also what mkdir says of a plain file, so the end result is checked. stat follows
    // links: a link to a folder passes.
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        throw OstrelError::posix(errno, folder);
    if (!S_ISDIR(st.st_mode))
        throw OstrelError::posix(ENOTDIR, folder);
}

// Opens a file to read it whole, with its size in `st`.
int openForReading(const QString& path, struct stat& st) {
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw OstrelError::posix(errno, path);
    if (::fstat(fd, &st) != 0) {
        // close may change errno, so it is saved first.
        const int err = errno;
        ::close(fd);
        throw OstrelError::posix(err, path);
    }
    return fd;
}

// Up to `limit` bytes from `fd`; nothing when there are more (or the read fails, errno then set).
std::optional<QByteArray> readUpTo(int fd, qint64 limit, bool* tooLarge) {
    // `tooLarge` is only ever set to true, so the caller must start it at false; it tells the two
    // empty results apart.
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        // Tested before appending: exactly `limit` bytes pass, one more fails.
        if (bytes.size() + n > limit) {
            *tooLarge = true;
            return std::nullopt;
        }
        bytes.append(buffer, n);
    }
}

QString tooLargeText(qint64 limit) {
    return QStringLiteral("it holds more than an item may (%1 bytes)")
        .arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(limit));
}

// ".<name>.XXXXXX", as write() makes them.
bool isWriterTemporary(const QString& name) {
    // The shortest match has 9 characters, as in ".a.Ab12Cd": the second dot sits 7 from the end,
    // before the six random characters.
    if (!name.startsWith(u'.') || name.size() < 9 || name[name.size() - 7] != u'.')
        return false;
    // isLetterOrNumber accepts letters of every script, hence the ASCII bound as well.
    for (qsizetype i = name.size() - 6; i < name.size(); ++i)
        if (!name[i].isLetterOrNumber() || name[i].unicode() > 127)
            return false;
    return true;
}

void writeAll(int fd, const char* data, qsizetype size, const QString& path) {
    // write may take fewer bytes than it was offered, so the loop goes on from where it stopped.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(std::min<qsizetype>(size, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw OstrelError::posix(errno, path);
        }
        data += n;
        size -= n;
    }
}
} // namespace

namespace OstrelFiles {
QString path(const QString& folder, const QString& fileName) {
    return folder + u'/' + fileName;
}

void write(const QString& folder, QByteArrayView json, const QString& fileName) {
    write(
        folder, [json](const std::function<void(QByteArrayView)>& put) { put(json); }, fileName);
}

void checkWritable(const QString& folder) {
    makeFolder(folder);
    // Making a file in a folder needs both write and search permission on it.
    if (::access(encoded(folder).constData(), W_OK | X_OK) != 0)
        throw OstrelError::posix(errno, folder);
}

void write(const QString& folder, const Pieces& produce, const QString& fileName,
           std::shared_ptr<const OpenFile>* landed) {
    const QString& dir = folder;
    makeFolder(dir);
    const QString target = dir + u'/' + fileName;
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // mkostemp replaces the X's in place, so `temp` then holds the real name; isWriterTemporary
    // must keep matching this pattern.
    QByteArray temp = encoded(dir + QStringLiteral("/.") + fileName + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        throw OstrelError::posix(errno, target);
    try {
        produce([&](QByteArrayView piece) { writeAll(fd, piece.data(), piece.size(), target); });
        // The data must be on disk before the rename, or a crash could leave the target's name on
        // an incomplete file.
        if (::fsync(fd) != 0)
            throw OstrelError::posix(errno, target);
        if (landed) {
            // The duplicate refers to the open file, not its name, so it stays valid through the
            // rename. mkostemp opened it for reading too, which OpenFile::read needs.
            const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (kept < 0)
                throw OstrelError::posix(errno, target);
            *landed = std::make_shared<const OpenFile>(kept, target);
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temp.constData());
        // Exceptions thrown by `produce` take this way out too, before the target was touched.
        throw;
    }
    // Closed once, whatever it says: a second close could close a descriptor another thread has
    // opened meanwhile (the history's items keep theirs open).
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        // The caller must not be left holding a file that never got its name.
        if (landed)
            landed->reset();
        throw OstrelError::posix(err, target);
    }
    if (::rename(temp.constData(), encoded(target).constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        if (landed)
            landed->reset();
        throw OstrelError::posix(err, target);
    }
    // Make the rename itself durable.
    const int dfd = ::open(encoded(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so a folder that cannot be opened is not reported as
    // a failed write.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

QByteArray read(const QString& folder, const QString& fileName) {
    const QString p = path(folder, fileName);
    struct stat st {};
    const int fd = openForReading(p, st);
    // Spare capacity lets the JSON parser read the buffer in place.
    QByteArray data;
    data.reserve(qsizetype(st.st_size) + 64);
    data.resize(qsizetype(st.st_size));
    qsizetype size = 0;
    for (;;) {
        char probe[4096];
        // Once the expected size is filled, the next read goes to `probe`, to find either the end
        // or bytes added since fstat. A 100-byte file that grew by 10 gets them appended, becomes
        // 110 long, and is probed again.
        const bool full = size == data.size();
        const ssize_t n = full ? ::read(fd, probe, sizeof probe)
                               : ::read(fd, data.data() + size, size_t(data.size() - size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            throw OstrelError::posix(err, p);
        }
        if (n == 0)
            break;
        if (full) { // the file grew while we read it
            data.reserve(data.size() + n + 64);
            data.append(probe, n);
        }
        size += n;
    }
    ::close(fd);
    // A file that shrank meanwhile gave fewer bytes than fstat promised; the unfilled tail is cut
    // off.
    data.resize(size);
    return data;
}

bool exists(const QString& folder, const QString& fileName) {
    struct stat st {};
    // Every stat failure reads as "does not exist", a folder that may not be searched included.
    return ::stat(encoded(path(folder, fileName)).constData(), &st) == 0;
}

void remove(const QString& folder, const QString& fileName) {
    const QString p = path(folder, fileName);
    if (::unlink(encoded(p).constData()) != 0 && errno != ENOENT)
        throw OstrelError::posix(errno, p);
}

QStringList list(const QString& folder) {
    QStringList names;
    DIR* d = ::opendir(encoded(folder).constData());
    if (!d)
        return names;
    while (const dirent* e = ::readdir(d)) {
        const QByteArrayView name(e->d_name);
        if (name == ".." || name == ".")
            continue;
        names.append(QFile::decodeName(e->d_name));
    }
    ::closedir(d);
    return names;
}

qint64 cloudEnvelopeSize(const OstrelItem& item) {
    return cloudEnvelopeSize(item.jsonSize());
}

// The 120 bytes are the 96 digits plus 24 for the braces, keys, quotes, colons and comma around
// them and the item.
qint64 cloudEnvelopeSize(qint64 itemJsonSize) {
    // {"p_token":"<96 digits>","p_item":<item>}
    return itemJsonSize + 120;
}
} // namespace OstrelFiles

// The object owns the descriptor it was constructed with; nobody else may close it.
OpenFile::~OpenFile() {
    ::close(fd);
}

QByteArray OpenFile::read(qint64 offset, qsizetype length) const {
    QByteArray bytes(length, Qt::Uninitialized);
    qsizetype have = 0;
    while (have < length) {
        // pread leaves the file position alone, so readers sharing this object do not disturb one
        // another.
        const ssize_t n = ::pread(fd, bytes.data() + have, size_t(length - have), off_t(offset + have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw OstrelError::posix(errno, m_path);
        // The end of the file came before `length` bytes were found.
        if (n == 0)
            throw OstrelError::decoding(
                QStringLiteral("%1 was cut short after it was read.").arg(QFileInfo(m_path).fileName()));
        have += n;
    }
    return bytes;
}

MappedFile::MappedFile(const QString& folder, const QString& fileName) {
    const QString p = OstrelFiles::path(folder, fileName);
    struct stat st {};
    const int fd = openForReading(p, st);
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    length = size_t(st.st_size);
    // With 4096-byte pages, a 100-byte file gives 4096 for both sizes, and the rest of its page
    // reads as zeros. A file of exactly 4096 bytes has no such rest: `mapped` becomes 8192, and
    // the second page is the padding.
    const size_t fileSpan = (length + page - 1) / page * page;
    mapped = (length + 64 + page - 1) / page * page;
    // Reserve file + padding as zero pages, then lay the file over the front of it.
    void* region = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        const int err = errno;
        ::close(fd);
        throw OstrelError::posix(err, p);
    }
    // mmap refuses a length of zero, so an empty file keeps just the zero page reserved above.
    if (fileSpan > 0 &&
        ::mmap(region, fileSpan, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED) {
        const int err = errno;
        ::munmap(region, mapped);
        ::close(fd);
        throw OstrelError::posix(err, p);
    }
    // From here the OpenFile closes the descriptor. The mapping does not need it, and either may
    // outlive the other.
    m_file = std::make_shared<const OpenFile>(fd, p);
    base = static_cast<char*>(region);
}

void MappedFile::release(size_t offset) {
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    // Rounded down, so the page that holds `offset` stays. With 4096-byte pages, an offset of
    // 5,000,000 gives 4,997,120, and the next release waits until 9,191,424.
    const size_t upTo = std::min(offset, length) / page * page;
    // In steps of a few megabytes: one call per item of a history of small items would cost more
    // than it gives back.
    if (upTo < released + (4u << 20))
        return;
    ::madvise(base + released, upTo - released, MADV_DONTNEED);
    // The address range stays mapped: touching a released page reads it from the file again.
    released = upTo;
}

MappedFile::~MappedFile() {
    if (base)
        ::munmap(base, mapped);
}

// The lock is on the folder's own descriptor, so there is no lock file to go stale: the kernel
// drops it when the process ends, however it ends.
FolderLock::FolderLock(const QString& folder, Waiting waiting) {
    const QString& dir = folder;
    makeFolder(dir);
    fd = ::open(encoded(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw OstrelError::posix(errno, dir);
    const int mode = waiting == Waiting::wait ? LOCK_EX : LOCK_EX | LOCK_NB;
    int locked;
    // A signal can interrupt the wait; that is no refusal, so it asks again.
    while ((locked = ::flock(fd, mode)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        // The destructor does not run when a constructor throws, so the descriptor is closed here.
        const int err = errno;
        ::close(fd);
        fd = -1;
        if (err == EWOULDBLOCK)
            throw OstrelError(QStringLiteral("POSIX"), err,
                              QStringLiteral("Another Ostrel process is writing to %1. Quit Ostrel (or wait "
                                             "for the other command to finish) and try again.")
                                  .arg(dir));
        throw OstrelError::posix(err, dir);
    }
    // The only writer now: a temporary file left by a writer that died mid-write is garbage.
    for (const QString& name : OstrelFiles::list(dir)) {
        if (isWriterTemporary(name))
            ::unlink(encoded(dir + u'/' + name).constData());
    }
}

// Closing the descriptor gives up the lock.
FolderLock::~FolderLock() {
    if (fd >= 0)
        ::close(fd);
}

namespace OstrelFiles {

bool makePrivateFolder(const QString& path, QString* error) {
    const QByteArray native = encoded(path);
    // An existing entry is no failure yet; the checks below decide whether it will do.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error =
            QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link fails the folder test even when it
    // points to a folder.
    if (::lstat(native.constData(), &st) != 0) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = QStringLiteral("%1 is not a folder").arg(path);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *error = QStringLiteral("%1 belongs to another user (uid %2)").arg(path).arg(st.st_uid);
        return false;
    }
    // Only rights of group or others cause a change: 0755 leaves 0055 under the mask and is
    // narrowed, while 0700 is left as it is.
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        *error = QStringLiteral("cannot make %1 private: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

std::optional<QByteArray> readNamed(const QString& path, qint64 limit, QString* error) {
    // Not blocking on open: a pipe with no writer would otherwise hold the open forever.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    struct stat st {};
    std::optional<QByteArray> bytes;
    bool tooLarge = false;
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read, even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
    } else if (S_ISDIR(st.st_mode)) {
        *error = QStringLiteral("it is a folder");
    } else if (!S_ISREG(st.st_mode)) {
        *error = QStringLiteral("it is not a regular file (a pipe or a device is never read)");
    } else if (st.st_size > limit) {
        *error = tooLargeText(limit);
    } else {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        bytes = readUpTo(fd, limit, &tooLarge); // the file may grow while it is read
        if (!bytes)
            *error = tooLarge ? tooLargeText(limit) : QString::fromLocal8Bit(std::strerror(errno));
    }
    ::close(fd);
    return bytes;
}

// Input from a pipe has no size to ask for beforehand, so the limit is found only by reading. The
// descriptor is left open.
std::optional<QByteArray> readStandardInput(qint64 limit, QString* error) {
    bool tooLarge = false;
    std::optional<QByteArray> bytes = readUpTo(STDIN_FILENO, limit, &tooLarge);
    if (!bytes)
        *error = tooLarge ? tooLargeText(limit) : QString::fromLocal8Bit(std::strerror(errno));
    return bytes;
}

} // namespace OstrelFiles
