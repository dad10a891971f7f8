// The storage folder's files: names, the history with its pending and receipt files, the
// generation, the sync switch and the identity records.

#include "core/historystore.h"

#include "core/files.h"
#include "core/json.h"
#include "core/jsonread.h"
#include "core/log.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {
const QString pendingPrefix = QStringLiteral("pending-");
const QString receiptPrefix = QStringLiteral("receipt-");
const QString jsonSuffix = QStringLiteral(".json");

// The one spelling of an item's file name: pendingFile and receiptFile build names here, and
// pendingId and applyReceipts compare against them, so a change here orphans the files already in
// a folder.
QString itemFileName(const QString& prefix, const QUuid& id) {
    return prefix + OstrelJson::uuidString(id) + jsonSuffix;
}

// True when the bytes were read but made no history, as opposed to a file that could not be read.
// setAside renames the file only in the first case.
bool isDecodingFailure(const OstrelError& e) {
    return e.domain == OstrelError::fileDomain && e.code == OstrelError::decodingFailed;
}
} // namespace

const QString HistoryStore::historyFile = QStringLiteral("inbox.json");
const QString HistoryStore::generationFile = QStringLiteral("history-generation.json");
const QString HistoryStore::syncControlFile = QStringLiteral("sync-control.json");
const QString HistoryStore::connectionFile = QStringLiteral("connection.json");
const QString HistoryStore::registrationFile = QStringLiteral("device-registration.json");
const QString HistoryStore::quickDraftFile = QStringLiteral("quick-draft.json");
const QString HistoryStore::appDraftFile = QStringLiteral("app-draft.json");
const QString HistoryStore::activitiesFile = QStringLiteral("activities.json");

// ---- the sync switch's stored form ----

QByteArray OstrelSyncPreference::toJson() const {
    // Both keys are written whatever their values, because fromJson requires both.
    JsonWriter w;
    w.beginObject();
    w.key("enabled");
    w.boolean(enabled);
    w.key("pending");
    w.boolean(pending);
    w.endObject();
    return w.take();
}

// The parser owns the parsed document that `o` points into, so it has to live until both values
// are taken out.
OstrelSyncPreference OstrelSyncPreference::fromJson(QByteArrayView json) {
    simdjson::dom::parser parser;
    const auto o = OstrelJsonRead::asObject(OstrelJsonRead::parse(parser, json), "sync-control");
    return {OstrelJsonRead::requiredBool(o, "enabled"), OstrelJsonRead::requiredBool(o, "pending")};
}

// ---- names ----

QString HistoryStore::pendingFile(const QUuid& id) {
    return itemFileName(pendingPrefix, id);
}

QString HistoryStore::receiptFile(const QUuid& id) {
    return itemFileName(receiptPrefix, id);
}

std::optional<QUuid> HistoryStore::pendingId(const QString& fileName) {
    // The prefix ends in "-" and the suffix begins with ".", so they cannot overlap in a name and
    // the length computed below is never negative. With a 36-character id the name has 8 + 36 + 5
    // = 49 characters, and mid(8, 49 - 8 - 5) cuts out exactly the id.
    if (!fileName.startsWith(pendingPrefix) || !fileName.endsWith(jsonSuffix))
        return std::nullopt;
    const QStringView middle = QStringView(fileName).mid(
        pendingPrefix.size(), fileName.size() - pendingPrefix.size() - jsonSuffix.size());
    const QUuid id = QUuid::fromString(middle);
    // QUuid::fromString accepts more than one spelling of an id, such as either letter case.
    // Building the name again and comparing lets through only the spelling pendingFile gives, so
    // an id returned here leads back to the same file.
    if (id.isNull() || itemFileName(pendingPrefix, id) != fileName)
        return std::nullopt;
    return id;
}

// ---- the history file ----

HistoryStore::HistoryStore(QString folder) : m_folder(std::move(folder)) {}

QList<OstrelItem> HistoryStore::readHistory(const QString& folder) {
    if (!OstrelFiles::exists(folder, historyFile))
        return {};
    // The mapping ends with this function and the callback holds it by reference, so the decoder
    // may call it only during this call. The open file is handed over separately, for bytes the
    // items leave in it.
    MappedFile file(folder, historyFile);
    return OstrelItems::fromPaddedJson(
        file.data(), file.size(), file.capacity(), [&file](size_t offset) { file.release(offset); },
        file.file());
}

// Both outcomes go through noteLoad before the caller sees them: a success lifts the ban on
// replacing the file, a failure sets it and is then thrown on.
QList<OstrelItem> HistoryStore::loadHistory() {
    try {
        QList<OstrelItem> loaded = readHistory(m_folder);
        noteLoad(std::nullopt);
        return loaded;
    } catch (const OstrelError& e) {
        noteLoad(e);
        throw;
    }
}

// Keeps the rule setAside depends on: while m_historyUnreadable is set, m_historyError holds a
// value. After a success the old error stays behind, so it means something only together with the
// flag.
void HistoryStore::noteLoad(const std::optional<OstrelError>& error) {
    m_historyUnreadable = error.has_value();
    if (error)
        m_historyError = error;
}

// A name comes back only when the file was renamed. An empty result covers the other good endings:
// nothing was wrong, the file is gone, or its items were merged into `entries`. When this throws,
// the flag stays set, so the next call tries again.
std::optional<QString> HistoryStore::keepUnreadableHistory(QList<OstrelItem>& entries) {
    std::optional<QString> name;
    if (!m_historyUnreadable)
        return name;
    if (!OstrelFiles::exists(m_folder, historyFile)) {
        m_historyUnreadable = false; // removed meanwhile: nothing left to keep
        return name;
    }
    setAside(entries, name);
    return name;
}

// inbox.json did not decode. The in-memory history is not what it held, so it must never simply
// replace it: keep the unreadable file under a new name first. A file that could not even be read
// (permissions, I/O) is not moved; writing waits until it reads again.
void HistoryStore::setAside(QList<OstrelItem>& entries, std::optional<QString>& name) {
    if (!isDecodingFailure(*m_historyError)) {
        // Try again: it may read now.
        QList<OstrelItem> loaded;
        try {
            loaded = OstrelItems::fromJson(OstrelFiles::read(m_folder, historyFile));
        } catch (const OstrelError& e) {
            // The file can be read now but does not decode. With the newer error stored, the
            // nested call skips this branch and goes straight to the rename, so the recursion is
            // one level deep.
            if (isDecodingFailure(e)) {
                m_historyError = e;
                setAside(entries, name);
                return;
            }
            // Domain and code pass through unchanged and only the text is extended. The flag is
            // still set, so the history stays unwritten.
            throw OstrelError(e.domain, e.code,
                              QStringLiteral("inbox.json could not be read, so it was not replaced (%1).")
                                  .arg(e.description));
        }
        // It reads again: keep what it holds beside what memory has.
        QSet<QUuid> present;
        // Memory wins where both sides have an id: with A and B in memory and B and C in the file,
        // only C is appended. The result is not in date order; Inbox::persist sorts it afterwards.
        for (const OstrelItem& item : entries)
            present.insert(item.id);
        for (OstrelItem& item : loaded)
            if (!present.contains(item.id))
                entries.append(std::move(item));
        m_historyUnreadable = false;
        return;
    }
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString kept = QStringLiteral("inbox.unreadable-%1.json").arg(stamp);
    // rename() silently replaces an existing target, so a free name has to be found first. The
    // stamp counts whole seconds: a second file kept within the same second gets "-2", a third
    // "-3".
    for (int n = 2; OstrelFiles::exists(m_folder, kept); ++n)
        kept = QStringLiteral("inbox.unreadable-%1-%2.json").arg(stamp).arg(n);
    // On failure the flag is still set and inbox.json is still in place, so the caller must not go
    // on to write.
    if (::rename(QFile::encodeName(OstrelFiles::path(m_folder, historyFile)).constData(),
                 QFile::encodeName(OstrelFiles::path(m_folder, kept)).constData()) != 0)
        throw OstrelError::posix(errno, OstrelFiles::path(m_folder, historyFile));
    m_historyUnreadable = false;
    name = kept;
}

// Marks are only added: a receipt that says false, or a missing one, leaves `uploaded` as it was,
// and a receipt without a matching item is ignored.
void HistoryStore::applyReceipts(QList<OstrelItem>& entries) const {
    // Only names that exist need reading, so list the folder once.
    QSet<QString> receipts;
    for (const QString& name : OstrelFiles::list(m_folder))
        if (name.startsWith(receiptPrefix))
            receipts.insert(name);
    if (receipts.isEmpty())
        return;
    for (OstrelItem& item : entries) {
        const QString name = receiptFile(item.id);
        if (!receipts.contains(name))
            continue;
        try {
            simdjson::dom::parser parser;
            const QByteArray bytes = OstrelFiles::read(m_folder, name);
            if (OstrelJsonRead::toBool(OstrelJsonRead::parse(parser, bytes), "receipt"))
                item.uploaded = true;
        } catch (const OstrelError& e) {
            // An unreadable receipt leaves the item as it is.
            qCInfo(lcStore).noquote() << name << "not read:" << e.description;
        }
    }
}

void HistoryStore::writeHistory(const QString& folder, const QList<OstrelItem>& entries) {
    // Encoded a few megabytes at a time straight into the file: a history of hundreds of megabytes
    // never stands whole in memory beside its items.
    // Bytes left in the file the items were read from are read from this one once it landed, so
    // that the replaced file's space is given back when nothing else holds it.
    std::vector<OstrelItems::Placed> placed;
    std::shared_ptr<const OpenFile> landed;
    OstrelFiles::write(
        folder,
        [&entries, &placed](const std::function<void(QByteArrayView)>& put) {
            OstrelItems::writeJson(entries, put, &placed);
        },
        historyFile, &landed);
    // Reached only when the write succeeded. If it throws, the items go on reading their bytes
    // from the file they came from.
    for (const OstrelItems::Placed& p : placed)
        p.bytes->placeIn(landed, p.offset);
}

// Any failure of stat() gives the default stamp, not only a missing file, and two such stamps
// compare equal. Take the stamp before reading the history, as Inbox::loadHistoryFile does: a
// replacement during the read then shows up as a difference later instead of going unnoticed.
HistoryStore::Stamp HistoryStore::historyStamp(const QString& folder) {
    struct stat st {};
    if (::stat(QFile::encodeName(OstrelFiles::path(folder, historyFile)).constData(), &st) != 0)
        return {};
    // Seconds and nanoseconds are joined into one number: 5 s and 20 ns become 5,000,000,020.
    return Stamp{true, quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                 qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// ---- pending files ----

QStringList HistoryStore::pendingFiles() const {
    QStringList names;
    // Only the prefix is tested here, so the list can hold names that pendingId turns down.
    for (const QString& name : OstrelFiles::list(m_folder))
        if (name.startsWith(pendingPrefix))
            names << name;
    return names;
}

// The item's id comes from the content; the file name is not compared with it.
OstrelItem HistoryStore::readPending(const QString& fileName) const {
    return OstrelItem::fromJson(OstrelFiles::read(m_folder, fileName));
}

// ---- generation and the sync switch ----

qint64 HistoryStore::readGeneration() const {
    try {
        if (!OstrelFiles::exists(m_folder, generationFile))
            return 0;
        const QByteArray bytes = OstrelFiles::read(m_folder, generationFile);
        simdjson::dom::parser parser;
        // The file holds a bare number, which is a complete JSON document: writeGeneration stores
        // 7 as "7". A stored 0 and a missing file look the same to the caller.
        return OstrelJsonRead::toInt64(OstrelJsonRead::parse(parser, bytes), "generation");
    } catch (const OstrelError& e) {
        qCInfo(lcStore).noquote() << generationFile << "not read, counted as none:" << e.description;
        return 0;
    }
}

void HistoryStore::writeGeneration(qint64 generation) const {
    OstrelFiles::write(m_folder, QByteArray::number(generation), generationFile);
}

// All or nothing: if either key is missing or wrong, neither value is used.
std::optional<OstrelSyncPreference> HistoryStore::readSyncPreference() const {
    try {
        if (OstrelFiles::exists(m_folder, syncControlFile))
            return OstrelSyncPreference::fromJson(OstrelFiles::read(m_folder, syncControlFile));
    } catch (const OstrelError& e) {
        // Unreadable: the caller's defaults stand.
        qCInfo(lcStore).noquote() << syncControlFile << "not read:" << e.description;
    }
    return std::nullopt;
}

void HistoryStore::writeSyncPreference(const OstrelSyncPreference& preference) const {
    OstrelFiles::write(m_folder, preference.toJson(), syncControlFile);
}

// ---- identity ----

std::optional<CloudConfiguration> HistoryStore::readConnection() const {
    // Unlike the generation and the sync switch, a damaged file throws here, so that it is not
    // mistaken for a device without a connection.
    if (!OstrelFiles::exists(m_folder, connectionFile))
        return std::nullopt;
    return CloudConfiguration::fromJson(OstrelFiles::read(m_folder, connectionFile));
}

void HistoryStore::writeConnection(const CloudConfiguration& config) const {
    OstrelFiles::write(m_folder, config.toJson(), connectionFile);
    const QString path = OstrelFiles::path(m_folder, connectionFile);
    // The mode is set after each write because a write brings a new file. If this fails, the new
    // content is already in place although the caller gets an error.
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0)
        throw OstrelError::posix(errno, path);
}

std::optional<OstrelRegistration> HistoryStore::readRegistration() const {
    if (!OstrelFiles::exists(m_folder, registrationFile))
        return std::nullopt;
    return OstrelRegistration::fromJson(OstrelFiles::read(m_folder, registrationFile));
}

void HistoryStore::writeRegistration(const OstrelRegistration& registration) const {
    OstrelFiles::write(m_folder, registration.toJson(), registrationFile);
}

// The history, the pending and receipt files and the sync switch stay. Files already gone are
// passed over, so after a failure halfway a second call removes the rest.
void HistoryStore::forgetIdentity() const {
    for (const QString& file : {connectionFile, registrationFile, generationFile})
        if (OstrelFiles::exists(m_folder, file))
            OstrelFiles::remove(m_folder, file);
}
