// Inbox: construction, the local history store, saving and copying.

#include "core/inbox.h"

#include "core/error.h"
#include "core/files.h"
#include "core/jsonread.h"
#include "core/settings.h"
#include "core/widgetcenter.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {
const QString historyFile = QStringLiteral("inbox.json");
const QString generationFile = QStringLiteral("history-generation.json");
const QString syncControlFile = QStringLiteral("sync-control.json");
const QString pendingPrefix = QStringLiteral("pending-");
const QString receiptPrefix = QStringLiteral("receipt-");
const QString needsAttention = QStringLiteral("Local inbox needs attention: ");

PasteboardWriter& pasteboardWriter() {
    static PasteboardWriter writer;
    return writer;
}

QString itemFileName(const QString& prefix, const QUuid& id) {
    return prefix + OstrelJson::uuidString(id) + QStringLiteral(".json");
}
} // namespace

// ---- sync switch record ----

QByteArray OstrelSyncPreference::toJson() const {
    JsonWriter w;
    w.beginObject();
    w.key("enabled");
    w.boolean(enabled);
    w.key("pending");
    w.boolean(pending);
    w.endObject();
    return w.take();
}

OstrelSyncPreference OstrelSyncPreference::fromJson(QByteArrayView json) {
    simdjson::dom::parser parser;
    const auto o = OstrelJsonRead::asObject(OstrelJsonRead::parse(parser, json), "sync-control");
    return {OstrelJsonRead::requiredBool(o, "enabled"), OstrelJsonRead::requiredBool(o, "pending")};
}

// ---- construction ----

Inbox::Inbox(bool automaticallySync, Transport transport, QObject* parent)
    : QObject(parent), m_transport(std::move(transport)) {
    try {
        if (OstrelFiles::exists(generationFile)) {
            const QByteArray bytes = OstrelFiles::read(generationFile);
            simdjson::dom::parser parser;
            m_generation = OstrelJsonRead::toInt64(OstrelJsonRead::parse(parser, bytes), "generation");
        }
    } catch (const OstrelError&) {
        // An unreadable generation counts as none.
    }

    reload();

    try {
        if (OstrelFiles::exists(syncControlFile)) {
            const auto preference = OstrelSyncPreference::fromJson(OstrelFiles::read(syncControlFile));
            m_syncEnabled = preference.enabled;
            m_syncControlPending = preference.pending;
        }
    } catch (const OstrelError&) {
        // Unreadable: the defaults (on, not pending) stand.
    }

    if (automaticallySync)
        startAutomaticLoop();
}

Inbox::~Inbox() {
    *m_alive = false;
}

Inbox& Inbox::shared() {
    static Inbox* instance = new Inbox(true); // lives as long as the process
    return *instance;
}

QString Inbox::deviceLabel() {
    return OstrelSettings::current().deviceLabel;
}

QString Inbox::serviceURL() {
    return OstrelSettings::current().serviceURL;
}

// ---- the local store ----

bool Inbox::loadHistoryFile(QList<OstrelItem>& loaded) {
    if (!OstrelFiles::exists(historyFile)) {
        m_historyFileUnreadable = false;
        loaded.clear();
        return true;
    }
    try {
        const MappedFile file(historyFile);
        loaded = OstrelItems::fromPaddedJson(file.data(), file.size(), file.capacity());
        m_historyFileUnreadable = false;
        return true;
    } catch (const OstrelError& e) {
        m_historyFileUnreadable = true;
        m_historyFileError = e;
        setError(needsAttention + e.description);
        return false;
    }
}

void Inbox::reload() {
    QList<OstrelItem> loaded;
    if (!loadHistoryFile(loaded))
        return;
    setEntries(std::move(loaded));

    for (const QString& name : OstrelFiles::list()) {
        if (!name.startsWith(pendingPrefix))
            continue;
        try {
            OstrelItem item = OstrelItem::fromJson(OstrelFiles::read(name));
            const bool present = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                             [&](const OstrelItem& e) { return e.id == item.id; });
            if (!present) {
                m_entries.prepend(std::move(item));
                Q_EMIT entriesChanged();
                persist();
            }
            OstrelFiles::remove(name);
        } catch (const OstrelError& e) {
            setError(needsAttention + e.description);
            return;
        }
    }
}

void Inbox::persist() {
    if (m_historyFileUnreadable) {
        if (OstrelFiles::exists(historyFile))
            setAsideUnreadableHistory();
        else
            m_historyFileUnreadable = false; // removed meanwhile: nothing left to keep
    }

    // Receipts: only names that exist need reading, so list the folder once.
    QSet<QString> receipts;
    for (const QString& name : OstrelFiles::list())
        if (name.startsWith(receiptPrefix))
            receipts.insert(name);
    if (!receipts.isEmpty()) {
        for (OstrelItem& item : m_entries) {
            const QString name = itemFileName(receiptPrefix, item.id);
            if (!receipts.contains(name))
                continue;
            try {
                simdjson::dom::parser parser;
                const QByteArray bytes = OstrelFiles::read(name);
                if (OstrelJsonRead::toBool(OstrelJsonRead::parse(parser, bytes), "receipt"))
                    item.uploaded = true;
            } catch (const OstrelError&) {
                // An unreadable receipt leaves the item as it is.
            }
        }
    }

    const auto newerFirst = [](const OstrelItem& a, const OstrelItem& b) { return a.created > b.created; };
    if (!std::is_sorted(m_entries.cbegin(), m_entries.cend(), newerFirst))
        std::stable_sort(m_entries.begin(), m_entries.end(), newerFirst);
    Q_EMIT entriesChanged();

    OstrelFiles::write(OstrelItems::toJson(m_entries), historyFile);
    WidgetCenter::reloadAllTimelines();
}

// inbox.json did not decode. The in-memory history is not what it held, so it must never simply
// replace it: keep the unreadable file under a new name first and say so. A file that could not
// even be read (permissions, I/O) is not moved; persisting waits until it reads again.
void Inbox::setAsideUnreadableHistory() {
    if (m_historyFileError->domain != OstrelError::fileDomain ||
        m_historyFileError->code != OstrelError::decodingFailed) {
        // Try again: it may read now.
        QList<OstrelItem> loaded;
        try {
            loaded = OstrelItems::fromJson(OstrelFiles::read(historyFile));
        } catch (const OstrelError& e) {
            if (e.domain == OstrelError::fileDomain && e.code == OstrelError::decodingFailed) {
                m_historyFileError = e;
                setAsideUnreadableHistory();
                return;
            }
            throw OstrelError(e.domain, e.code,
                              QStringLiteral("inbox.json could not be read, so it was not replaced (%1).")
                                  .arg(e.description));
        }
        // It reads again: keep what it holds beside what memory has.
        for (OstrelItem& item : loaded) {
            const bool present = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                             [&](const OstrelItem& e) { return e.id == item.id; });
            if (!present)
                m_entries.append(std::move(item));
        }
        m_historyFileUnreadable = false;
        return;
    }
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = QStringLiteral("inbox.unreadable-%1.json").arg(stamp);
    for (int n = 2; OstrelFiles::exists(name); ++n)
        name = QStringLiteral("inbox.unreadable-%1-%2.json").arg(stamp).arg(n);
    if (::rename(QFile::encodeName(OstrelFiles::path(historyFile)).constData(),
                 QFile::encodeName(OstrelFiles::path(name)).constData()) != 0)
        throw OstrelError::posix(errno, OstrelFiles::path(historyFile));
    m_historyFileUnreadable = false;
    m_setAside = name;
    setError(
        needsAttention +
        QStringLiteral("inbox.json could not be read; it was kept as “%1” and a new history was started.")
            .arg(name));
}

void Inbox::persistSyncPreference() {
    try {
        OstrelFiles::write(OstrelSyncPreference{m_syncEnabled, m_syncControlPending}.toJson(),
                           syncControlFile);
    } catch (const OstrelError&) {
        // Memory stays valid until the next successful write.
    }
}

// ---- saving and copying ----

bool Inbox::save(const QString& text, std::optional<QByteArray> richText, std::optional<QByteArray> image) {
    if (text.trimmed().isEmpty() && !image)
        return false;

    const qint64 contentBytes =
        (image ? image->size() : 0) + (richText ? richText->size() : 0) + text.toUtf8().size();
    if (contentBytes > 32'000'000) {
        setError(QStringLiteral(
            "This item exceeds 32 MB including formatting and images. Reduce its size and try again."));
        return false;
    }

    OstrelItem item{QUuid::createUuid(),
                    text,
                    std::move(richText),
                    std::move(image),
                    OstrelDate::now(),
                    deviceLabel(),
                    false,
                    {}};

    if (OstrelFiles::cloudEnvelopeSize(item) > 48'000'000) {
        setError(
            QStringLiteral("This item’s encoded transfer exceeds 48 MB. Reduce its size and try again."));
        return false;
    }

    try {
        OstrelFiles::write(item.toJson(), itemFileName(pendingPrefix, item.id));
    } catch (const OstrelError& e) {
        setError(QStringLiteral("Could not save: ") + e.description);
        return false;
    }
    WidgetCenter::reloadAllTimelines();
    reload();
    setError(std::nullopt);
    syncNow(); // runs on its own; a pass already running picks the item up or leaves it to the next
    return true;
}

void Inbox::setPasteboardWriter(PasteboardWriter writer) {
    pasteboardWriter() = std::move(writer);
}

void Inbox::copy(const OstrelItem& item) {
    if (pasteboardWriter())
        pasteboardWriter()(PasteboardContent{item.image, item.richText, item.text});
}

// ---- notifying setters ----

void Inbox::setEntries(QList<OstrelItem> entries) {
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
}

void Inbox::setError(std::optional<QString> error) {
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void Inbox::setStatus(const QString& status) {
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void Inbox::setSyncEnabled(bool on) {
    if (m_syncEnabled == on)
        return;
    m_syncEnabled = on;
    Q_EMIT syncEnabledChanged();
}

void Inbox::setSyncControlPending(bool pending) {
    if (m_syncControlPending == pending)
        return;
    m_syncControlPending = pending;
    Q_EMIT syncControlPendingChanged();
}

void Inbox::setDevices(QList<OstrelDevice> devices) {
    m_devices = std::move(devices);
    Q_EMIT devicesChanged();
}

void Inbox::setPairingCode(const QString& code) {
    if (m_pairingCode == code)
        return;
    m_pairingCode = code;
    Q_EMIT pairingCodeChanged();
}

void Inbox::setNeedsPairing(bool needs) {
    if (m_needsPairing == needs)
        return;
    m_needsPairing = needs;
    Q_EMIT needsPairingChanged();
}
