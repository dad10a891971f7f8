// Inbox and the line: registration, the sync pass, receiving and the switch (devices and pairing:
// inbox_devices.cpp).
//
// Everything runs on the main thread. Coroutines suspend only inside the transport (and the loop's
// sleep); when an Inbox is destroyed while a request is out, the request's coroutine resumes into
// ServiceClientGone, which no handler here but the loop's catches, so nothing touches the dead
// object.

#include "core/files.h"
#include "core/inbox.h"
#include "core/inboxrequests.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/task.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <deque>
#include <exception>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

namespace {
using namespace std::chrono_literals;
using namespace InboxRequests;

const QString statusConnecting = QStringLiteral("Connecting…");
const QString statusChecking = QStringLiteral("Checking Ostrel server…");
const QString statusSynced = QStringLiteral("Connected · Synced just now");
const QString statusAllPaused = QStringLiteral("Ostrel server off · all devices paused");
const QString statusServerOff = QStringLiteral("Ostrel server off · items saved locally");
const QString statusPairAgain = QStringLiteral("Device disconnected · pair again");
const QString statusWaitingOn = QStringLiteral("Sync on · waiting for Supabase");
const QString statusWaitingOff = QStringLiteral("Paused here · global update waiting for Supabase");
const QString statusOffline = QStringLiteral("Offline · Saved items will retry");
const QString statusUnavailable = QStringLiteral("Paused here · server status unavailable");
const QString statusTurningOn = QStringLiteral("Turning Ostrel sync on…");
const QString statusPausingHere = QStringLiteral("Ostrel sync paused here · updating other devices…");

const QString actionManifest = QStringLiteral("ostrel_manifest");
const QString actionPut = QStringLiteral("ostrel_put");
const QString actionSetSyncEnabled = QStringLiteral("ostrel_set_sync_enabled");
const QString actionFetch = QStringLiteral("ostrel_fetch_item");
const QString actionAck = QStringLiteral("ostrel_ack");

// A fetch's reply, or why it could not be read: an item this device cannot decode is skipped, not
// a failure of the whole walk.
struct FetchReply {
    QList<OstrelItem> items;
    std::optional<OstrelError> unreadable;
    static FetchReply fromJson(QByteArrayView json) {
        try {
            return {OstrelItems::fromJson(json.toByteArray()), std::nullopt};
        } catch (const OstrelError& e) {
            return {{}, e};
        }
    }
};

JsonObject itemBody(const OstrelItem& item) {
    return body1("p_item", JsonValue(JsonValue::Raw{item.toJson()}));
}

// Where an arriving item goes so that a history kept newest first stays sorted without a second
// reordering step (views then see one inserted row). A history that is not sorted yet is sorted by
// the next persist(); the item then simply goes last.
qsizetype arrivalPosition(const QList<OstrelItem>& items, const OstrelItem& item) {
    const auto newerFirst = [](const OstrelItem& a, const OstrelItem& b) { return a.created > b.created; };
    if (!std::is_sorted(items.cbegin(), items.cend(), newerFirst))
        return items.size();
    return std::upper_bound(items.cbegin(), items.cend(), item, newerFirst) - items.cbegin();
}

qsizetype indexOfItem(const QList<OstrelItem>& items, const QUuid& id) {
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i].id == id)
            return i;
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Requests

JsonObject Inbox::withGeneration(const QString& action, JsonObject body) const {
    if (action != actionPut)
        return body;
    bool replaced = false;
    for (JsonMember& m : body)
        if (m.first == u"generation") {
            m.second = JsonValue(m_generation);
            replaced = true;
        }
    if (!replaced)
        body.append({QStringLiteral("generation"), JsonValue(m_generation)});
    return body;
}

// ---------------------------------------------------------------------------------------------
// The sync pass

QCoro::Task<void> Inbox::syncOnce(int version) {
    co_await loaded();
    try {
        reload();
        const CloudConfiguration config = co_await ensureService();
        ServiceClient::checkConfiguration(config, m_settings.serviceDomain);

        if (m_syncControlPending) {
            JsonObject body = body1("p_enabled", JsonValue(m_syncEnabled));
            const BoolResult held = co_await rpc<BoolResult>(actionSetSyncEnabled, std::move(body), config);
            if (isStale(version))
                co_return;
            if (held.value != m_syncEnabled)
                throw OstrelError::file(OstrelError::validationMissingMandatoryProperty);
            setSyncControlPending(false);
            persistSyncPreference();
            if (!m_syncEnabled) {
                setStatus(statusAllPaused);
                setPassError(std::nullopt);
                co_return;
            }
        }

        // A second round only when an upload found the history cleared meanwhile: the new manifest
        // brings the new generation (and leaves nothing of the old one to upload).
        std::optional<OstrelManifest> received;
        for (int round = 0; !received; ++round) {
            setStatus(m_syncEnabled ? statusConnecting : statusChecking);
            JsonObject manifestBody;
            if (m_syncedRevision)
                manifestBody = body1("p_known_revision", JsonValue(*m_syncedRevision));
            OstrelManifest manifest =
                co_await rpc<OstrelManifest>(actionManifest, std::move(manifestBody), config);
            if (isStale(version))
                co_return;

            applyHistoryState(manifest);
            // A service without push names no topic: the loop alone carries the line.
            if (manifest.realtimeTopic)
                setRealtimeTopic(*manifest.realtimeTopic);
            noteRevision(manifest.revision);

            if (!manifest.enabled) {
                setSyncEnabled(false);
                setSyncControlPending(false);
                persistSyncPreference();
                setStatus(statusAllPaused);
                setPassError(std::nullopt);
                co_return;
            }
            if (!m_syncEnabled) {
                setSyncEnabled(true);
                persistSyncPreference();
            }

            const QList<OstrelItem> snapshot = m_entries;
            bool cleared = false;
            for (const OstrelItem& item : snapshot) {
                if (item.uploaded || !isOwn(item) || m_heldBack.uploadWaits(item.id))
                    continue;
                if (isStale(version) || !m_syncEnabled)
                    co_return;
                JsonObject body = itemBody(item);
                Q_EMIT uploading(item.id);
                try {
                    co_await rpc<EmptyResult>(actionPut, std::move(body), config);
                } catch (const OstrelError& e) {
                    if (e.domain == OstrelError::serviceDomain && e.code == 409 && round == 0) {
                        cleared = true;
                        break;
                    }
                    if (!HeldBackItems::refusedForGood(e))
                        throw;
                    // A refusal for good sets this item aside; the others still go up, and receiving follows.
                    m_heldBack.refuse(item.id, e.description);
                    continue;
                }
                // Marked even when the pass went stale meanwhile: the service has the item.
                const qsizetype at = indexOfItem(m_entries, item.id);
                if (at >= 0) {
                    QList<OstrelItem> entries = m_entries;
                    entries[at].uploaded = true;
                    setEntries(std::move(entries));
                    persist();
                }
            }
            if (!cleared)
                received = std::move(manifest);
            else if (isStale(version))
                co_return;
        }

        co_await receiveChanges(config, std::move(*received), version);
        // Synced means on disk too: the pass ends once its writes landed (off the main thread).
        co_await historyDurable();

        if (!isStale(version) && m_syncEnabled) {
            setStatus(statusSynced);
            setPassError(m_heldBack.report(m_entries));
        }
    } catch (const OstrelError& e) {
        handlePassFailure(e, version);
    } catch (const std::exception& e) {
        handlePassFailure(OstrelError(QStringLiteral("Ostrel"), 0, QString::fromLocal8Bit(e.what())),
                          version);
    }
}

void Inbox::updateLineState() {
    LineState state = LineState::working;
    if (m_needsPairing)
        state = LineState::pairAgain;
    else if (!m_syncEnabled)
        state = LineState::paused;
    else if (m_errorKind == ErrorKind::keyRefused || m_errorKind == ErrorKind::notSetUp ||
             m_status == statusOffline || m_status == statusWaitingOn || m_status == statusWaitingOff ||
             m_status == statusUnavailable)
        state = LineState::offline;
    else if ((m_status == statusConnecting || m_status == statusChecking) &&
             m_lineState == LineState::offline)
        state = LineState::offline; // a pass under way says nothing yet: no flicker to "working" and back
    if (state == m_lineState)
        return;
    m_lineState = state;
    Q_EMIT lineStateChanged();
}

void Inbox::handlePassFailure(const OstrelError& e, int version) {
    if (isStale(version))
        return;
    if (e.domain == OstrelError::configurationDomain) {
        // The service refused the publishable key, not this device: its identity stays, and
        // pairing again would not help.
        setStatus(m_syncControlPending ? (m_syncEnabled ? statusWaitingOn : statusWaitingOff)
                                       : (m_syncEnabled ? statusOffline : statusUnavailable));
        setPassError(e.description, ErrorKind::keyRefused);
        return;
    }
    if (e.code == 401) {
        // Off the line: the devices listed were the line's, no longer this device's.
        setNeedsPairing(true);
        forgetDevices();
        setRealtimeTopic(QString());
        setStatus(statusPairAgain);
        setPassError(std::nullopt);
        return;
    }
    if (!m_syncControlPending && e.domain == OstrelError::serviceDomain && e.code == 423) {
        setSyncEnabled(false);
        persistSyncPreference();
        setStatus(statusServerOff);
        setPassError(std::nullopt);
        return;
    }
    if (m_syncControlPending)
        setStatus(m_syncEnabled ? statusWaitingOn : statusWaitingOff);
    else
        setStatus(m_syncEnabled ? statusOffline : statusUnavailable);
    const bool notSetUp = e.domain == OstrelError::setupDomain && e.code == OstrelError::setupMissing;
    setPassError(e.description, notSetUp ? ErrorKind::notSetUp : ErrorKind::failed);
}

QCoro::Task<void> Inbox::runGuardedPasses() {
    m_syncing = true;
    Q_EMIT syncingChanged();
    int version = m_syncChoiceVersion;
    for (;;) {
        m_passAgain = false;
        co_await syncOnce(version);
        if (m_syncChoiceVersion != version)
            version = m_syncChoiceVersion;
        else if (!m_passAgain)
            break;
    }
    m_syncing = false;
    // What the passes held (request and reply bodies of uploads and fetches) is freed now.
    m_writer.trimSoon();
    Q_EMIT syncingChanged();
}

QCoro::Task<void> Inbox::syncNow() {
    if (m_syncing)
        co_return;
    co_await runGuardedPasses();
}

void Inbox::requestPass() {
    if (m_syncing) {
        m_passAgain = true;
        return;
    }
    startTask(syncNow(), lcSync);
}

QCoro::Task<void> Inbox::whenIdle() {
    QPointer<Inbox> self(this);
    while (self && self->m_syncing)
        co_await qCoro(self.data(), &Inbox::syncingChanged);
}

void Inbox::startAutomaticLoop() {
    if (m_loopRunning)
        return;
    m_loopRunning = true;
    startTask(automaticLoop(QPointer<Inbox>(this)), lcSync); // holds the inbox weakly
}

QCoro::Task<void> Inbox::automaticLoop(QPointer<Inbox> self) {
    // The first pass runs as soon as the event loop does, never inside the constructor.
    co_await QCoro::sleepFor(0ms);
    if (self)
        co_await self->loaded(); // and its first pass once the history is in
    while (self) {
        if (!self->m_syncing) {
            try {
                co_await self->runGuardedPasses();
            } catch (const ServiceClientGone&) {
                co_return;
            }
        }
        if (!self)
            co_return;
        const auto period = self->m_syncPeriod;
        co_await QCoro::sleepFor(period);
    }
}

// ---------------------------------------------------------------------------------------------
// Receiving

void Inbox::noteRevision(const QString& revision) {
    if (m_lineRevision == revision)
        return;
    m_lineRevision = revision;
    Q_EMIT lineChanged();
    // A device may have joined: the list shown, and the pairing code it may have used, follow.
    if (m_devicesWatched > 0 || !m_pairingCode.isEmpty())
        startTask(refreshDevices(), lcSync);
}

void Inbox::applyHistoryState(const OstrelManifest& manifest) {
    if (m_generation == generationUnknown) {
        // Just joined: what is here is this device's own unsent items, kept for the line it joined.
        m_generation = manifest.generation;
        m_store.writeGeneration(manifest.generation);
        m_syncedRevision.reset();
    } else if (manifest.generation != m_generation) {
        setEntries({});
        m_generation = manifest.generation;
        m_store.writeGeneration(manifest.generation);
        m_syncedRevision.reset();
    }
    if (!manifest.deleted.isEmpty()) {
        const QSet<QUuid> gone(manifest.deleted.cbegin(), manifest.deleted.cend());
        QList<OstrelItem> kept;
        kept.reserve(m_entries.size());
        for (const OstrelItem& item : m_entries)
            if (!gone.contains(item.id))
                kept << item;
        if (kept.size() != m_entries.size())
            setEntries(std::move(kept));
    }
    persist();
}

namespace {
// Requests of one kind kept a few at a time in flight, answered in the order they were started.
// A failure is thrown only once every request already out has come back, so that no answer
// arrives into a walk that has moved on.
template <typename Reply> class Overlapped {
public:
    explicit Overlapped(qsizetype inFlight = 4) : m_inFlight(inFlight) {}

    bool full() const { return qsizetype(m_tasks.size()) >= m_inFlight; }
    bool empty() const { return m_tasks.empty(); }
    void start(QCoro::Task<Reply> task) { m_tasks.push_back(std::move(task)); }

    // The oldest request's reply.
    QCoro::Task<Reply> next() {
        std::exception_ptr failure;
        std::optional<Reply> reply;
        try {
            reply = co_await m_tasks.front();
        } catch (...) {
            failure = std::current_exception();
        }
        m_tasks.pop_front();
        if (failure) {
            co_await drain();
            std::rethrow_exception(failure);
        }
        co_return std::move(*reply);
    }

    // Waits for every request still out; their replies and failures are dropped.
    QCoro::Task<void> drain() {
        while (!m_tasks.empty()) {
            try {
                co_await m_tasks.front();
            } catch (const OstrelError&) {
                // The walk already ends for another reason; this reply has nothing to add.
            }
            m_tasks.pop_front();
        }
    }

private:
    qsizetype m_inFlight;
    std::deque<QCoro::Task<Reply>> m_tasks;
};

// A walk of acknowledgements left running while the next run is fetched. Settling it waits for
// its end and hands back its failure instead of throwing it, so that the caller decides which of
// two failures to report once nothing is out any more.
struct Settled {
    std::exception_ptr failure; // none when it went through
};

class Running {
public:
    void start(QCoro::Task<void> task) { m_task.emplace(std::move(task)); }
    QCoro::Task<Settled> settle() {
        std::exception_ptr failure;
        if (m_task) {
            try {
                co_await *m_task;
            } catch (const OstrelError&) {
                failure = std::current_exception();
            }
            m_task.reset();
        }
        co_return Settled{failure};
    }

private:
    std::optional<QCoro::Task<void>> m_task;
};

// The service takes a line's acknowledgements one after another (each holds the line's lock), so
// more than two out at once gain nothing; they would only hold the gateway's workers that the
// fetches of the next run need meanwhile.
constexpr qsizetype acknowledgementsInFlight = 2;

// A run of fetched items is written once; it ends at this many items or about this many bytes.
constexpr qsizetype runItems = 32;
constexpr qint64 runBytes = 64'000'000;

qint64 approximateSize(const OstrelItem& item) {
    return item.text.size() * 2 + item.richText.size() + item.image.size() + 200;
}
} // namespace

void Inbox::persistBatch(QList<OstrelItem> entries) {
    // One change for the views and one write for the whole batch.
    m_entries = std::move(entries);
    try {
        persist();
    } catch (const OstrelError&) {
        Q_EMIT entriesChanged(); // memory moved on even though the file did not
        throw;
    }
}

QCoro::Task<void> Inbox::acknowledge(QList<QUuid> ids, CloudConfiguration config, int version) {
    const QString label = deviceLabel();
    Overlapped<EmptyResult> acks(acknowledgementsInFlight);
    for (const QUuid& id : ids) {
        if (isStale(version)) {
            co_await acks.drain();
            co_return;
        }
        if (acks.full())
            co_await acks.next();
        JsonObject body = body2("p_id", JsonValue(OstrelJson::uuidString(id)), "p_device", JsonValue(label));
        acks.start(rpc<EmptyResult>(actionAck, std::move(body), config));
    }
    while (!acks.empty())
        co_await acks.next();
}

QCoro::Task<void> Inbox::receiveChanges(CloudConfiguration config, OstrelManifest firstPage, int version) {
    if (isStale(version))
        co_return;
    std::optional<OstrelManifest> inHand = std::move(firstPage);
    std::optional<QUuid> cursor;
    std::optional<QString> firstRevision;
    bool consistent = true;
    // Marks (uploaded, receivedBy) taken over in memory and not yet written: they cost no write of
    // their own, and a crash only means learning them again from the next manifest.
    bool marksUnwritten = false;
    qsizetype received = 0;
    qsizetype expected = 0;

    for (;;) {
        if (!m_syncEnabled)
            co_return;
        OstrelManifest page;
        if (inHand) {
            page = std::move(*inHand);
            inHand.reset();
        } else {
            JsonObject body;
            if (cursor)
                body = body1("p_after", JsonValue(OstrelJson::uuidString(*cursor)));
            page = co_await rpc<OstrelManifest>(actionManifest, std::move(body), config);
            if (isStale(version))
                co_return;
            if (!page.enabled) {
                if (marksUnwritten)
                    persist();
                setSyncEnabled(false);
                setSyncControlPending(false);
                persistSyncPreference();
                setStatus(statusAllPaused);
                co_return;
            }
        }

        if (!firstRevision)
            firstRevision = page.revision;
        else if (*firstRevision != page.revision)
            consistent = false;

        // Items already here: the page's marks in one change; acknowledgements for those from
        // other devices that still lack ours. Items missing here: fetched below, in runs.
        QHash<QUuid, qsizetype> where;
        where.reserve(m_entries.size());
        for (qsizetype i = m_entries.size() - 1; i >= 0; --i)
            where.insert(m_entries[i].id, i); // the first match wins
        QList<OstrelItem> marked = m_entries;
        bool changed = false;
        QList<QUuid> toAcknowledge;
        QList<QUuid> missing;
        QSet<QUuid> listed;
        for (const OstrelManifest::Entry& entry : page.items) {
            const auto at = where.constFind(entry.id);
            if (at == where.cend()) {
                if (!listed.contains(entry.id) && !m_heldBack.isUnreadable(entry.id))
                    missing << entry.id;
                listed.insert(entry.id);
                continue;
            }
            OstrelItem& local = marked[*at];
            if (!local.uploaded || local.receivedBy != entry.receivedBy) {
                local.uploaded = true;
                local.receivedBy = entry.receivedBy;
                changed = true;
            }
            if (!m_labels.isOwn(local) && !m_labels.among(local.receivedBy))
                toAcknowledge << local.id;
        }
        if (changed) {
            setEntries(std::move(marked));
            marksUnwritten = true;
        }
        expected += missing.size();
        // Missing items in runs: fetched with a few requests out at once, written together once,
        // then acknowledged while the next run is fetched (an acknowledgement only ever follows the
        // write that made its item durable). Nothing of a run is kept when the pass went stale
        // meanwhile. Every path out of this block settles the acknowledgements still out first.
        // Acknowledged only once the history that holds them is durable.
        if (!toAcknowledge.isEmpty()) {
            co_await historyDurable();
            if (isStale(version))
                co_return;
        }
        Running acknowledging;
        acknowledging.start(acknowledge(std::move(toAcknowledge), config, version));
        qsizetype next = 0;
        while (next < missing.size()) {
            Overlapped<FetchReply> fetches;
            QList<QUuid> asked;
            qsizetype answered = 0;
            QList<OstrelItem> run;
            qint64 bytes = 0;
            std::exception_ptr failure;
            try {
                for (;;) {
                    while (!fetches.full() && next < missing.size() && asked.size() < runItems &&
                           bytes < runBytes && !isStale(version) && m_syncEnabled) {
                        JsonObject body = body1("p_id", JsonValue(OstrelJson::uuidString(missing[next])));
                        asked << missing[next++];
                        fetches.start(rpc<FetchReply>(actionFetch, std::move(body), config));
                    }
                    if (fetches.empty())
                        break;
                    FetchReply fetched = co_await fetches.next();
                    if (isStale(version) || !m_syncEnabled)
                        break; // a join, reset or disconnect meanwhile: the old line's items
                    const QUuid& id = asked[answered++];
                    if (fetched.unreadable) {
                        m_heldBack.unreadable(id, fetched.unreadable->description);
                        continue;
                    }
                    if (fetched.items.isEmpty() || fetched.items.first().id != id)
                        throw OstrelError::file(OstrelError::fileReadUnknown);
                    bytes += approximateSize(fetched.items.first());
                    run << std::move(fetched.items.first());
                    Q_EMIT receiving(++received, expected);
                }
            } catch (const OstrelError&) {
                failure = std::current_exception();
            }
            co_await fetches.drain();
            // A join, reset or disconnect meanwhile: these items belong to the old line.
            if (isStale(version) || !m_syncEnabled) {
                co_await acknowledging.settle();
                co_return;
            }

            QList<OstrelItem> entries = m_entries;
            QList<QUuid> arrived;
            for (OstrelItem& item : run) {
                if (indexOfItem(entries, item.id) >= 0)
                    continue;
                if (!m_labels.isOwn(item) && !m_labels.among(item.receivedBy))
                    arrived << item.id;
                // The line listed it, so it is on the service: the sender's record still says
                // otherwise, and its card would read as queued here until the next manifest.
                item.uploaded = true;
                const qsizetype at = arrivalPosition(entries, item);
                entries.insert(at, std::move(item));
            }
            std::exception_ptr writeFailure;
            if (!run.isEmpty()) {
                try {
                    persistBatch(std::move(entries)); // what arrived before a failure is kept too
                    marksUnwritten = false;
                    co_await historyDurable();
                } catch (const OstrelError&) {
                    writeFailure = std::current_exception();
                }
            }
            // One run's acknowledgements out at a time: the previous run's end before this run's start.
            const Settled acked = co_await acknowledging.settle();
            for (const std::exception_ptr& f : {writeFailure, failure, acked.failure})
                if (f)
                    std::rethrow_exception(f);
            if (isStale(version) || !m_syncEnabled)
                co_return;
            if (!arrived.isEmpty())
                Q_EMIT itemsArrived(arrived);
            acknowledging.start(acknowledge(std::move(arrived), config, version));
        }
        const Settled acked = co_await acknowledging.settle();
        if (acked.failure)
            std::rethrow_exception(acked.failure);
        if (isStale(version) || !m_syncEnabled)
            co_return;

        cursor = page.next;
        if (!cursor)
            break;
        if (isStale(version))
            co_return;
    }

    if (!isStale(version)) {
        if (marksUnwritten)
            persist();
        if (consistent)
            m_syncedRevision = firstRevision;
        else
            m_syncedRevision.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// The global switch

void Inbox::toggleSync() {
    acknowledgeNotice();
    const bool wasOn = m_syncEnabled;
    ++m_syncChoiceVersion;
    setSyncEnabled(!wasOn);
    setSyncControlPending(true);
    setStatus(wasOn ? statusPausingHere : statusTurningOn);
    persistSyncPreference();
    startTask(syncNow(), lcSync);
}
