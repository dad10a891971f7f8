#pragma once

#include "core/error.h"
#include "core/item.h"
#include "core/records.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

// The storage folder's files, named here and nowhere else. Every other class (the model, the
// command line, the widget, the tests) asks this one for a file's name or its content.
class HistoryStore {
public:
    // The files of the storage folder `folder` (OstrelSettings::storageFolder()).
    explicit HistoryStore(QString folder);
    const QString& folder() const { return m_folder; }

    static const QString historyFile;      // inbox.json: the merged history, newest first
    static const QString generationFile;   // history-generation.json
    static const QString syncControlFile;  // sync-control.json
    static const QString connectionFile;   // connection.json (0600: holds the device token)
    static const QString registrationFile; // device-registration.json
    static const QString quickDraftFile;   // quick-draft.json: the panel's composer
    static const QString appDraftFile;     // app-draft.json: the inbox window's composer
    static const QString activitiesFile;   // activities.json

    // pending-<ID>.json: an item saved here and not yet merged into the history.
    static QString pendingFile(const QUuid& id);
    // receipt-<ID>.json: marks an item as uploaded.
    static QString receiptFile(const QUuid& id);
    // The id in a pending file's name; none for every other name.
    static std::optional<QUuid> pendingId(const QString& fileName);

    // For readers that never write and never lock (the widget): the history as stored, empty when
    // there is none yet. Throws OstrelError when it cannot be read or decoded.
    static QList<OstrelItem> readHistory(const QString& folder);

    // ---- the history file ----
    // The history as stored (empty when missing). Throws OstrelError when it cannot be read or
    // decoded; from then on the file is kept before anything replaces it (keepUnreadableHistory).
    QList<OstrelItem> loadHistory();
    // The same for a history read elsewhere (readHistory on another thread): how that read ended,
    // none when it succeeded.
    void noteLoad(const std::optional<OstrelError>& error);
    bool historyUnreadable() const { return m_historyUnreadable; }
    // Call before writing the history over an inbox.json that failed to load. A file that does not
    // decode is renamed and kept; its new name is returned. A file that reads again is merged into
    // `entries` (items memory lacks are appended). Throws OstrelError when it still cannot be read,
    // so that it is not replaced.
    std::optional<QString> keepUnreadableHistory(QList<OstrelItem>& entries);
    // Marks the items whose receipt file says so as uploaded.
    void applyReceipts(QList<OstrelItem>& entries) const;
    // For a writer that holds no store (the writer thread): the folder and the items.
    static void writeHistory(const QString& folder, const QList<OstrelItem>& entries);

    // What tells one inbox.json from another without reading it: its file (a rename always brings a
    // new one), size and time of change. Equal stamps: the same bytes, since every writer renames.
    struct Stamp {
        bool exists = false;
        quint64 device = 0, inode = 0;
        qint64 size = 0, changedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp historyStamp(const QString& folder);

    // ---- pending files ----
    QStringList pendingFiles() const;                      // their names, in directory order
    OstrelItem readPending(const QString& fileName) const; // throws OstrelError

    // ---- generation and the sync switch ----
    qint64 readGeneration() const;                                          // 0 when missing or unreadable
    void writeGeneration(qint64 generation) const;                          // throws OstrelError
    std::optional<OstrelSyncPreference> readSyncPreference() const;         // none when missing or unreadable
    void writeSyncPreference(const OstrelSyncPreference& preference) const; // throws OstrelError

    // ---- this device's identity on the line ----
    // None when missing; throws OstrelError when present but unreadable.
    std::optional<CloudConfiguration> readConnection() const;
    void writeConnection(const CloudConfiguration& config) const; // throws OstrelError
    std::optional<OstrelRegistration> readRegistration() const;   // as readConnection
    void writeRegistration(const OstrelRegistration& registration) const;
    // Removes connection, registration and generation: the next pass registers anew.
    void forgetIdentity() const; // throws OstrelError

private:
    void setAside(QList<OstrelItem>& entries, std::optional<QString>& name);

    QString m_folder;
    // inbox.json failed to load: it must not be replaced by the in-memory history until it was
    // set aside (renamed, kept) or reads again.
    bool m_historyUnreadable = false;
    std::optional<OstrelError> m_historyError;
};
