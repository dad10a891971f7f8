#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

struct OstrelItem;
class OpenFile;

// The files of the storage folder "Ostrel Public" and their one writer. Every function takes the
// folder (OstrelSettings::storageFolder()); nothing here reads a setting.
namespace OstrelFiles {
inline const QString folderName = QStringLiteral("Ostrel Public");

QString path(const QString& folder, const QString& fileName);

// Creates the folder (mode 0700, missing parents too), writes a temporary file beside the target,
// fsyncs it, renames it over the target and fsyncs the folder: a reader sees the old or the new
// file, never a partial one. Throws OstrelError; the old file stays intact on failure.
void write(const QString& folder, QByteArrayView json, const QString& fileName);
// Creates the folder as write() would and checks that files can be made in it: the part of a write
// that fails at once for a folder that is not ours, before a write is queued. Throws OstrelError.
void checkWritable(const QString& folder);
// The same for content made piece by piece: `produce` calls the function it is given with each
// piece in order, so a big file is never whole in memory. Its exceptions propagate (the old file
// stays).
using Pieces = std::function<void(const std::function<void(QByteArrayView)>&)>;
// With `landed`, the file written is kept open there, to read parts of it again.
void write(const QString& folder, const Pieces& produce, const QString& fileName,
           std::shared_ptr<const OpenFile>* landed = nullptr);

// Throws OstrelError (POSIX domain) when the file cannot be read. The result has spare capacity
// for the JSON parser's read-ahead.
QByteArray read(const QString& folder, const QString& fileName);
bool exists(const QString& folder, const QString& fileName);
// Removes a file; a missing file is not an error. Throws on other failures.
void remove(const QString& folder, const QString& fileName);
// Names in the folder, in directory order; empty when the folder is missing or unlistable.
QStringList list(const QString& folder);

// Makes `path` a folder only this user may enter: created 0700 when missing (its parent must exist),
// narrowed to 0700 when it is ours but open to others; refused (false, with `error`) when it is a
// symbolic link, not a folder, or another user's, which is how a planted one in a shared place shows.
bool makePrivateFolder(const QString& path, QString* error);

// The bytes of a file a user named, read with this process's permissions: only a regular file (a
// pipe or a device could block or never end) of at most `limit` bytes. Nothing, with `error` saying
// why in a few words ("it is not a regular file"), when it cannot be read whole.
std::optional<QByteArray> readNamed(const QString& path, qint64 limit, QString* error);
// At most `limit` bytes of standard input; nothing, with `error`, when it holds more or fails.
std::optional<QByteArray> readStandardInput(qint64 limit, QString* error);

// Byte size of the item wrapped as an upload envelope {"p_token": 96 × "0", "p_item": item}.
qint64 cloudEnvelopeSize(const OstrelItem& item);
// The same from the size of the item's own JSON form, which the envelope wraps unchanged.
qint64 cloudEnvelopeSize(qint64 itemJsonSize);
} // namespace OstrelFiles

// A file kept open to read parts of it again later, by offset. It outlives a rename over its name
// (an open file keeps its bytes), and a part the file no longer holds (someone cut it short in
// place) is an error, never a fault. Shared by everything read from one version of the file.
class OpenFile {
public:
    OpenFile(int fd, QString path) : fd(fd), m_path(std::move(path)) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    // Exactly `length` bytes at `offset`. Throws OstrelError (decoding) when the file ends before.
    QByteArray read(qint64 offset, qsizetype length) const;
    const QString& path() const { return m_path; }

private:
    int fd;
    QString m_path;
};

// A whole file mapped read-only, followed by zeroed padding for the JSON parser's read-ahead. Used
// for the history, which is read whole and can be hundreds of megabytes: no copy, no page-by-page
// faults. Our writers only ever replace files by rename, so the mapped file never shrinks under us.
class MappedFile {
public:
    MappedFile(const QString& folder, const QString& fileName); // throws OstrelError
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const char* data() const { return base; }
    size_t size() const { return length; }
    size_t capacity() const { return mapped; }
    // The bytes before `offset` are not read again: their pages leave this process's memory (the
    // file stays in the page cache). A reader of hundreds of megabytes then holds about one item
    // of them at a time beside what it decoded.
    void release(size_t offset);
    // The file itself, open for reading parts of it again once the mapping is gone.
    const std::shared_ptr<const OpenFile>& file() const { return m_file; }

private:
    std::shared_ptr<const OpenFile> m_file;
    char* base = nullptr;
    size_t length = 0;
    size_t mapped = 0;
    size_t released = 0;
};

// One writer at a time: the application and the command line hold an exclusive flock on the
// storage folder itself for as long as they may write. The widget only reads and never locks.
class FolderLock {
public:
    enum class Waiting { refuse, wait };
    // Creates `folder` if needed. Throws OstrelError when another process holds the lock
    // (code EWOULDBLOCK; with Waiting::wait it blocks until the lock is free instead) or the folder
    // cannot be opened.
    explicit FolderLock(const QString& folder, Waiting waiting = Waiting::refuse);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd = -1;
};
