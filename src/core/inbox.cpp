// Inbox: construction, the local history, saving and copying.

#include "core/inbox.h"

#include "core/error.h"
#include "core/files.h"
#include "core/limits.h"
#include "core/log.h"
#include "core/task.h"

#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace {
const QString needsAttention = QStringLiteral("Local inbox needs attention: ");
} // namespace

// ---- construction ----

Inbox::Inbox(OstrelSettings settings, bool automaticallySync, Transport transport, HistoryLoad load,
             QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_store(m_settings.storageFolder()),
      m_client(std::move(transport), m_settings.serviceDomain, this) {
    m_generation = m_store.readGeneration();
    m_pairingCodeExpiry.setSingleShot(true);
    m_pairingCodeExpiry.setInterval(std::chrono::minutes(5));
    connect(&m_pairingCodeExpiry, &QTimer::timeout, this, [this] { setPairingCode({}); });

    if (load == HistoryLoad::inBackground) {
        loadLabels();
        startBackgroundLoad();
    } else {
        reload();
    }

    if (const auto preference = m_store.readSyncPreference()) {
        m_syncEnabled = preference->enabled;
        m_syncControlPending = preference->pending;
    }

    if (automaticallySync)
        startAutomaticLoop();
}

Inbox::~Inbox() {
    *m_alive = false;
    if (m_loader.joinable())
        m_loader.join(); // the event it posted goes with this object
}

Inbox::Inbox(const OstrelSettings& settings, bool automaticallySync, HistoryLoad load, QObject* parent)
    : Inbox(settings, automaticallySync, defaultTransport(settings.caFile), load, parent) {}

// ---- the local store ----

bool Inbox::loadHistoryFile(QList<OstrelItem>& loaded) {
    try {
        const HistoryStore::Stamp stamp = HistoryStore::historyStamp(folder());
        loaded = m_store.loadHistory();
        m_historyStamp = stamp;
        return true;
    } catch (const OstrelError& e) {
        m_historyStamp.reset();
        setError(needsAttention + e.description);
        return false;
    }
}

void Inbox::startBackgroundLoad() {
    m_loading = true;
    m_loadOutcome = std::make_shared<LoadOutcome>();
    m_loader = std::thread([this, folder = folder(), outcome = m_loadOutcome] {
        // Touches nothing of the inbox's but the event it posts: the folder and the outcome are its
        // own, and HistoryStore::readHistory keeps no state.
        QElapsedTimer decode;
        decode.start();
        outcome->stamp = HistoryStore::historyStamp(folder);
        try {
            outcome->items = HistoryStore::readHistory(folder);
        } catch (const OstrelError& e) {
            outcome->error = e;
        }
        outcome->decodeMs = decode.elapsed();
        QMetaObject::invokeMethod(this, &Inbox::finishBackgroundLoad, Qt::QueuedConnection);
    });
}

void Inbox::finishBackgroundLoad() {
    if (!m_loading)
        return;
    m_loader.join(); // it has posted its end: nothing is left for it to do
    const std::shared_ptr<LoadOutcome> outcome = std::move(m_loadOutcome);
    const QList<QUuid> saved = std::exchange(m_savedWhileLoading, {});
    m_store.noteLoad(outcome->error);
    qCDebug(lcStore) << "history decoded on its thread in" << outcome->decodeMs
                     << "ms:" << outcome->items.size() << "items," << saved.size() << "saved meanwhile";
    if (outcome->error) {
        // As for a history that fails to load at once: nothing is merged into it, and the items saved
        // meanwhile stay in their pending files until it was set aside.
        m_historyStamp.reset();
        m_entries.clear();
        setError(needsAttention + outcome->error->description);
    } else {
        m_historyStamp = outcome->stamp;
        // The items saved meanwhile are newer than any the file holds.
        m_entries.append(std::move(outcome->items));
    }
    m_loading = false;
    Q_EMIT entriesChanged();
    Q_EMIT loadingChanged();
    if (!outcome->error) {
        if (!saved.isEmpty()) {
            try {
                persist();
                for (const QUuid& id : saved)
                    queuePendingRemoval(HistoryStore::pendingFile(id));
            } catch (const OstrelError& e) {
                // Their pending files hold them.
                setError(needsAttention + e.description);
            }
        }
        reload(); // the pending files, as the constructor merges them
    }
    const std::shared_ptr<bool> alive = m_alive;
    for (const std::coroutine_handle<> waiter : std::exchange(m_loadWaiters, {})) {
        if (!*alive)
            break; // a waiter ended the inbox: the others never resume
        waiter.resume();
    }
}

bool Inbox::historyFileChanged() const {
    if (m_durableTicket < m_historyTicket && m_failedTicket < m_historyTicket)
        return false; // ours is on its way: memory is ahead of the file
    if (!m_historyStamp || m_writeError || m_store.historyUnreadable())
        return true;
    return HistoryStore::historyStamp(folder()) != *m_historyStamp;
}

void Inbox::reload() {
    if (m_loading)
        return;   // done once the history is in
    loadLabels(); // a command run meanwhile (`ostrel rename`, `join`) may have given another one
    // Decoded again only when the file may differ from memory: while this process holds the folder
    // it is the only writer, and a history of hundreds of megabytes costs seconds to decode.
    if (historyFileChanged()) {
        QList<OstrelItem> loaded;
        if (!loadHistoryFile(loaded))
            return;
        setEntries(std::move(loaded));
    }

    for (const QString& name : m_store.pendingFiles()) {
        if (m_pendingRemovals.contains(name))
            continue; // merged already; its removal waits for the history's write
        try {
            OstrelItem item = m_store.readPending(name);
            const bool present = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                             [&](const OstrelItem& e) { return e.id == item.id; });
            if (!present) {
                m_entries.prepend(std::move(item));
                Q_EMIT entriesChanged();
                persist();
            }
            queuePendingRemoval(name);
        } catch (const OstrelError& e) {
            setError(needsAttention + e.description);
            return;
        }
    }
}

void Inbox::persist() {
    if (m_loading)
        throw OstrelError(OstrelError::fileDomain, OstrelError::fileWriteUnknown,
                          QStringLiteral("The history is still loading; try again in a moment."));
    if (const auto setAside = m_store.keepUnreadableHistory(m_entries)) {
        m_setAside = *setAside;
        Q_EMIT historySetAside(m_setAside);
        // Items that lived only in that file are out of view now: the line stays until the user has
        // seen it, whatever the passes after this one report.
        m_notice =
            needsAttention +
            QStringLiteral("inbox.json could not be read; it was kept as “%1” and a new history was started.")
                .arg(*setAside);
        setError(m_notice);
    }
    m_store.applyReceipts(m_entries);

    const auto newerFirst = [](const OstrelItem& a, const OstrelItem& b) { return a.created > b.created; };
    if (!std::is_sorted(m_entries.cbegin(), m_entries.cend(), newerFirst))
        std::stable_sort(m_entries.begin(), m_entries.end(), newerFirst);
    Q_EMIT entriesChanged();

    queueHistoryWrite();
}

quint64 Inbox::queueWrite(const QString& replaces, HistoryWriter::Work work,
                          std::function<void(const std::optional<OstrelError>&)> done) {
    const bool wasIdle = m_writer.idle();
    const quint64 ticket = m_writer.queue(
        replaces, std::move(work), [this, done = std::move(done)](const std::optional<OstrelError>& e) {
            if (done)
                done(e);
            if (m_writer.idle())
                Q_EMIT writingChanged();
        });
    if (wasIdle)
        Q_EMIT writingChanged();
    return ticket;
}

void Inbox::queueHistoryWrite() {
    // The items share their text and bytes with memory: handing them over copies nothing.
    auto stamp = std::make_shared<std::optional<HistoryStore::Stamp>>();
    const quint64 ticket = m_writer.lastTicket() + 1;
    m_historyTicket = queueWrite(
        HistoryStore::historyFile,
        [folder = folder(), entries = m_entries, stamp, landed = m_landed, ticket] {
            HistoryStore::writeHistory(folder, entries);
            *stamp = HistoryStore::historyStamp(folder);
            landed->store(ticket);
        },
        [this, ticket, stamp](const std::optional<OstrelError>& error) {
            historyWriteDone(ticket, *stamp, error);
        });
}

void Inbox::historyWriteDone(quint64 ticket, const std::optional<HistoryStore::Stamp>& stamp,
                             const std::optional<OstrelError>& error) {
    if (error) {
        m_failedTicket = ticket;
        m_historyStamp.reset(); // the next reload() reads what the file holds
        qCWarning(lcStore).noquote() << "history not written:" << error->description;
        m_writeError = needsAttention + error->description;
        setError(m_writeError);
        return;
    }
    if (!stamp)
        return; // skipped: the write right behind it carries this history
    m_durableTicket = ticket;
    m_historyStamp = *stamp;
    if (m_writeError) {
        if (m_error == m_writeError)
            setError(std::nullopt);
        m_writeError.reset();
    }
    Q_EMIT historyWritten();
}

void Inbox::queuePendingRemoval(const QString& fileName) {
    m_pendingRemovals.insert(fileName);
    const quint64 needed = m_historyTicket;
    queueWrite(
        QString(),
        [folder = folder(), fileName, needed, landed = m_landed] {
            // Only once the history holds the item: otherwise the pending file is its one copy.
            if (landed->load() >= needed)
                OstrelFiles::remove(folder, fileName);
        },
        [this, fileName](const std::optional<OstrelError>& error) {
            m_pendingRemovals.remove(fileName);
            if (error)
                setError(needsAttention + error->description);
        });
}

QCoro::Task<void> Inbox::historyDurable() {
    const quint64 wanted = m_historyTicket;
    QPointer<Inbox> self(this);
    while (self && self->m_durableTicket < wanted) {
        if (self->m_failedTicket >= wanted)
            throw OstrelError(OstrelError::fileDomain, OstrelError::fileWriteUnknown,
                              self->m_writeError.value_or(QString()));
        if (self->m_writer.idle())
            break; // nothing left on its way (cannot happen: a skipped write has one behind it)
        co_await self->m_writer.reached(self->m_writer.delivered() + 1);
    }
}

void Inbox::writeFileLater(const QString& fileName, QByteArray bytes,
                           std::function<void(const std::optional<OstrelError>&)> done) {
    queueWrite(
        fileName,
        [folder = folder(), fileName, bytes = std::move(bytes)] {
            OstrelFiles::write(folder, bytes, fileName);
        },
        std::move(done));
}

void Inbox::waitForWrites() {
    m_writer.waitFor(m_writer.lastTicket());
}

void Inbox::persistSyncPreference() {
    try {
        m_store.writeSyncPreference(OstrelSyncPreference{m_syncEnabled, m_syncControlPending});
    } catch (const OstrelError& e) {
        // Memory stays valid until the next successful write.
        qCWarning(lcStore).noquote() << "sync switch not stored:" << e.description;
    }
}

// ---- saving and copying ----

std::optional<QUuid> Inbox::saveItem(const QString& text, std::optional<QByteArray> richText,
                                     std::optional<QByteArray> image) {
    if (QStringView(text).trimmed().isEmpty() && !image)
        return std::nullopt;

    const qint64 contentBytes =
        (image ? image->size() : 0) + (richText ? richText->size() : 0) + OstrelJson::utf8Size(text);
    if (contentBytes > OstrelLimits::itemContentBytes) {
        if (image && image->size() > OstrelLimits::itemContentBytes) {
            // Items made here carry their picture as PNG, which can be many times the size of the
            // photograph the user picked: say that it is the PNG form that does not fit.
            const double megabytes = std::ceil(double(image->size()) / 100'000.0) / 10.0;
            setError(QStringLiteral("This item exceeds 32 MB including formatting and images: its picture "
                                    "alone is %1 MB as PNG. Reduce its size and try again.")
                         .arg(megabytes, 0, 'f', 1));
        } else {
            setError(QStringLiteral(
                "This item exceeds 32 MB including formatting and images. Reduce its size and try again."));
        }
        return std::nullopt;
    }

    OstrelItem item{QUuid::createUuid(),
                    text,
                    std::move(richText),
                    std::move(image),
                    OstrelDate::now(),
                    deviceLabel(),
                    false,
                    {}};

    // Measured here, encoded on the writer thread: a pass over the item, not a copy of it.
    if (OstrelFiles::cloudEnvelopeSize(item.jsonSize()) > OstrelLimits::requestBytes) {
        setError(
            QStringLiteral("This item’s encoded transfer exceeds 48 MB. Reduce its size and try again."));
        return std::nullopt;
    }

    try {
        OstrelFiles::checkWritable(folder());
    } catch (const OstrelError& e) {
        setError(QStringLiteral("Could not save: ") + e.description);
        return std::nullopt;
    }
    // The pending file, then the history, then the pending file's removal: one after another on the
    // writer's thread, so that the item has a copy on disk at every moment from the first write on.
    // While the history loads, the item waits in memory (and in its pending file) and goes in
    // with it.
    reload();
    // A history that did not load is not merged into (its file is kept as it is): the pending file
    // alone holds the item until it does.
    const bool merge = m_loading || !m_store.historyUnreadable();
    const QUuid id = item.id;
    queueWrite(
        QString(),
        [folder = folder(), item, name = HistoryStore::pendingFile(id)] {
            OstrelFiles::write(folder, item.toJson(), name);
        },
        [this, id](const std::optional<OstrelError>& error) {
            if (error) {
                // The history's write behind it still carries the item; its outcome decides.
                qCWarning(lcStore).noquote() << "pending item not written:" << error->description;
                setError(QStringLiteral("Could not save: ") + error->description);
                return;
            }
            Q_EMIT historyWritten();
            Q_EMIT itemStored(id);
        });
    acknowledgeNotice();
    setError(std::nullopt);
    if (!merge) {
        startTask(syncNow(), lcSync);
        return id;
    }
    m_entries.prepend(std::move(item));
    Q_EMIT entriesChanged();
    if (m_loading) {
        m_savedWhileLoading << id;
        startTask(syncNow(), lcSync); // its pass begins once the history is in
        return id;
    }
    try {
        persist();
    } catch (const OstrelError& e) {
        // The unreadable history could not be kept: the pending file holds the item.
        setError(needsAttention + e.description);
        return id;
    }
    queuePendingRemoval(HistoryStore::pendingFile(id));
    // A pass already running picks the item up or leaves it to the next.
    startTask(syncNow(), lcSync);
    return id;
}

void Inbox::copy(const OstrelItem& item) {
    PasteboardContent content;
    try {
        content = pasteboardContent(item);
    } catch (const OstrelError& e) {
        setError(QStringLiteral("The item could not be copied: %1").arg(e.description));
        return;
    }
    Q_EMIT copyRequested(content);
}

PasteboardContent Inbox::pasteboardContent(const OstrelItem& item) {
    const auto load = [](const ItemBytes& bytes) {
        return bytes ? std::optional<QByteArray>(bytes.load()) : std::nullopt;
    };
    return PasteboardContent{load(item.image), load(item.richText), item.text};
}

// ---- notifying setters ----

void Inbox::setEntries(QList<OstrelItem> entries) {
    // Emits without comparing, unlike the setters below that return early on an equal value.
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
}

// Keeps the set-aside notice in view whatever a pass reports: an error is added after it, and a
// pass without one shows the notice alone.
void Inbox::setPassError(std::optional<QString> error, ErrorKind kind) {
    if (m_notice)
        error = error ? *m_notice + u' ' + *error : *m_notice;
    setError(std::move(error), kind);
}

void Inbox::setError(std::optional<QString> error, ErrorKind kind) {
    m_errorKind = error ? kind : ErrorKind::none;
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
    updateLineState();
}

// Every code of the configuration domain counts as a refused key, but in the setup domain only
// setupMissing means not set up; the rest stay plain failures.
void Inbox::setError(const OstrelError& e) {
    ErrorKind kind = ErrorKind::failed;
    if (e.domain == OstrelError::configurationDomain)
        kind = ErrorKind::keyRefused;
    else if (e.domain == OstrelError::setupDomain && e.code == OstrelError::setupMissing)
        kind = ErrorKind::notSetUp;
    setError(e.description, kind);
}

void Inbox::setStatus(const QString& status) {
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
    updateLineState();
}

void Inbox::setSyncEnabled(bool on) {
    if (m_syncEnabled == on)
        return;
    m_syncEnabled = on;
    Q_EMIT syncEnabledChanged();
    updateLineState();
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
    // A device that was not on the line when the code was made has used it: codes work once.
    if (!m_pairingCode.isEmpty() &&
        std::any_of(m_devices.cbegin(), m_devices.cend(),
                    [this](const OstrelDevice& d) { return !m_devicesAtInvite.contains(d.id); }))
        setPairingCode({});
}

void Inbox::forgetDevices() {
    ++m_devicesAsked;
    setPairingCode({}); // a code of the line this device has left
    if (!m_devices.isEmpty())
        setDevices({});
}

void Inbox::loadLabels() {
    DeviceLabels labels;
    try {
        labels = DeviceLabels::of(m_settings, m_store.readRegistration());
    } catch (const OstrelError& e) {
        // The next pass reads the file again and reports it; until then the settings decide.
        qCWarning(lcStore).noquote() << "registration unreadable:" << e.description;
        labels = DeviceLabels::of(m_settings, std::nullopt);
    }
    const bool changed = labels.current != m_labels.current;
    m_labels = std::move(labels);
    if (changed)
        Q_EMIT deviceLabelChanged();
}

void Inbox::setPairingCode(const QString& code) {
    if (code.isEmpty())
        m_pairingCodeExpiry.stop();
    if (m_pairingCode == code)
        return;
    m_pairingCode = code;
    Q_EMIT pairingCodeChanged();
}

void Inbox::setRealtimeTopic(const QString& topic) {
    if (m_realtimeTopic == topic)
        return;
    m_realtimeTopic = topic;
    Q_EMIT realtimeTopicChanged();
}

void Inbox::setNeedsPairing(bool needs) {
    if (m_needsPairing == needs)
        return;
    m_needsPairing = needs;
    Q_EMIT needsPairingChanged();
    updateLineState();
}
