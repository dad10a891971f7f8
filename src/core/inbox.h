#pragma once

#include "core/devicelabels.h"
#include "core/error.h"
#include "core/heldback.h"
#include "core/historystore.h"
#include "core/historywriter.h"
#include "core/item.h"
#include "core/json.h"
#include "core/records.h"
#include "core/serviceclient.h"
#include "core/settings.h"
#include "core/transport.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <coroutine>
#include <optional>
#include <qcoro/qcorotask.h>
#include <thread>
#include <vector>

// What copy(_:) puts on the clipboard, all in one clipboard item. The platform layer maps it to
// MIME types (and adds the forms Linux applications paste).
struct PasteboardContent {
    std::optional<QByteArray> png;
    std::optional<QByteArray> flatRtfd;
    QString text;

    bool operator==(const PasteboardContent&) const = default;
};

// The one model of the application: the history, the sync state, the status and error lines,
// and every operation on them. Lives on the main thread; its state has no locks. The files are the
// store's (HistoryStore), written on the writer thread (HistoryWriter) in the order they were asked
// for; the requests are the client's (ServiceClient); this class holds the state and the rules that
// join them.
class Inbox : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<OstrelItem> entries READ entries NOTIFY entriesChanged)
    // The error line as text ("" when there is none) and whether there is one: views that always
    // show the line read `error`, views that show it only when present read `hasError` too.
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool syncEnabled READ syncEnabled NOTIFY syncEnabledChanged)
    Q_PROPERTY(bool syncControlPending READ syncControlPending NOTIFY syncControlPendingChanged)
    Q_PROPERTY(QList<OstrelDevice> devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY pairingCodeChanged)
    Q_PROPERTY(bool needsPairing READ needsPairing NOTIFY needsPairingChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString setAsideFile READ setAsideFile NOTIFY historySetAside)
    Q_PROPERTY(QString realtimeTopic READ realtimeTopic NOTIFY realtimeTopicChanged)
    Q_PROPERTY(QString deviceLabel READ deviceLabel NOTIFY deviceLabelChanged)
    Q_PROPERTY(LineState lineState READ lineState NOTIFY lineStateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    // Whether the line works, as the tray and the panel show it: it does; it is paused on all devices;
    // the service cannot be reached or refuses this installation's settings (or none is set up); this
    // device was disconnected and must pair again.
    enum class LineState { working, paused, offline, pairAgain };
    Q_ENUM(LineState)

    // How the constructor reads inbox.json: before it returns (the command line, tests), or decoded
    // on a thread of its own while the event loop goes on (the application at launch: a history of
    // hundreds of megabytes takes a good part of a second to decode). Until it is in, loading() holds,
    // saves are kept in memory and in their pending files, and everything else that changes the
    // history or talks to the line waits for it, in the order it came.
    enum class HistoryLoad { now, inBackground };
    Q_ENUM(HistoryLoad)

    // The history in `settings`' storage folder, talking to the service they name over `transport`.
    Inbox(OstrelSettings settings, bool automaticallySync, Transport transport, HistoryLoad load,
          QObject* parent = nullptr);
    Inbox(OstrelSettings settings, bool automaticallySync, Transport transport, QObject* parent = nullptr)
        : Inbox(std::move(settings), automaticallySync, std::move(transport), HistoryLoad::now, parent) {}
    // The same over the network (defaultTransport with the caFile setting's certificates).
    Inbox(const OstrelSettings& settings, bool automaticallySync, HistoryLoad load,
          QObject* parent = nullptr);
    Inbox(const OstrelSettings& settings, bool automaticallySync, QObject* parent = nullptr)
        : Inbox(settings, automaticallySync, HistoryLoad::now, parent) {}
    // Waits for a load still running on its thread (its result is dropped).
    ~Inbox() override;

    const OstrelSettings& settings() const { return m_settings; }
    const QString& folder() const { return m_store.folder(); }

    const QList<OstrelItem>& entries() const { return m_entries; }
    const std::optional<QString>& error() const { return m_error; }
    // Why the error line is there, for callers that act on it (the command line's exit status).
    enum class ErrorKind {
        none,
        failed,     // anything else: the line is in the text
        keyRefused, // the service refused the publishable key: a setting to fix
        notSetUp,   // no service is configured: the settings to give are in the text
    };
    ErrorKind errorKind() const { return m_errorKind; }
    QString errorText() const { return m_error.value_or(QString()); }
    bool hasError() const { return m_error.has_value(); }
    const QString& status() const { return m_status; }
    bool syncEnabled() const { return m_syncEnabled; }
    bool syncControlPending() const { return m_syncControlPending; }
    const QList<OstrelDevice>& devices() const { return m_devices; }
    const QString& pairingCode() const { return m_pairingCode; }
    bool needsPairing() const { return m_needsPairing; }
    qint64 generation() const { return m_generation; }
    const std::optional<QString>& syncedRevision() const { return m_syncedRevision; }
    int syncChoiceVersion() const { return m_syncChoiceVersion; }
    bool syncing() const { return m_syncing; }
    LineState lineState() const { return m_lineState; }

    // ---- local store ----
    // The history file is still being decoded (HistoryLoad::inBackground); entries() holds only what
    // was saved meanwhile.
    bool loading() const { return m_loading; }
    // Resumes the awaiting coroutine once the history is in (at once when it is), after the load's
    // own work (the pending files' merge); waiters resume in the order they came. Never resumed when
    // the inbox goes first.
    struct Loaded {
        Inbox* inbox;
        bool await_ready() const noexcept { return !inbox->m_loading; }
        void await_suspend(std::coroutine_handle<> handle) { inbox->m_loadWaiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Loaded loaded() { return Loaded{this}; }
    // Reads what changed in the folder: the history when another writer replaced it, and the pending
    // files. While the history loads, done once it is in.
    void reload();
    // Sorts the history and queues its write (the writer thread encodes and writes it; historyWritten
    // follows once it is durable). Throws OstrelError when an unreadable inbox.json cannot be kept,
    // and while the history loads (memory would replace the file); a failed write reaches the error
    // line.
    void persist(); // throws OstrelError
    // Resolves once the history as it is now is durable in inbox.json; throws OstrelError when that
    // write failed. What depends on the file (an acknowledgement to the line) waits for it.
    QCoro::Task<void> historyDurable();
    // Blocks until every queued write finished and its outcome was handled: for a program about to
    // exit (the destructor does it too, without the outcomes) and for tests that read the folder.
    void waitForWrites();
    // Writes `bytes` as `fileName` of the storage folder on the writer thread, after every write
    // queued before (a view's draft, too big to write between two frames); `done` follows here.
    void writeFileLater(const QString& fileName, QByteArray bytes,
                        std::function<void(const std::optional<OstrelError>&)> done);
    // Whether writes are queued or running, for progress lines.
    bool writing() const { return !m_writer.idle(); }
    void persistSyncPreference();
    // When the history file failed to load, it was set aside under this name (kept; "" when none).
    const QString& setAsideFile() const { return m_setAside; }
    // The user has seen the notice that the history was set aside: passes may clear the error line
    // again. Every explicit action (save, the switch, pairing, deleting...) does this too.
    void acknowledgeNotice() { m_notice.reset(); }

    // ---- saving and copying ----
    // The new item's id, or none when nothing was saved (blank, too large, or the write failed:
    // then error says why). The item is saved even when merging it into the history failed.
    std::optional<QUuid> saveItem(const QString& text, std::optional<QByteArray> richText,
                                  std::optional<QByteArray> image);
    bool save(const QString& text, std::optional<QByteArray> richText, std::optional<QByteArray> image) {
        return saveItem(text, std::move(richText), std::move(image)).has_value();
    }
    // Emits copyRequested with every representation of the item; the application hands it to the
    // clipboard.
    void copy(const OstrelItem& item);
    // Emits copyRequested with `content` (a part of an item, as selected in a view).
    void copyContent(const PasteboardContent& content) { Q_EMIT copyRequested(content); }
    // What copy() puts on the clipboard, for copies made without a model (the command line).
    // Throws OstrelError when bytes left in the history file no longer read.
    static PasteboardContent pasteboardContent(const OstrelItem& item);

    // ---- service ----
    const QString& serviceURL() const { return m_settings.serviceURL; }
    // One action through the service client; uploads carry this history's generation.
    template <typename Reply>
    QCoro::Task<Reply> rpc(const QString& action, JsonObject body, const CloudConfiguration& config) {
        return m_client.call<Reply>(action, withGeneration(action, std::move(body)), config);
    }
    QCoro::Task<CloudConfiguration> ensureService();
    // This device's stored connection as requests use it, none before registration. Throws
    // OstrelError: unreadable, or (setup domain) the settings now name another service.
    static std::optional<CloudConfiguration> storedService(const OstrelSettings& settings);

    // ---- sync ----
    QCoro::Task<void> syncOnce(int version);
    QCoro::Task<void> syncNow();
    void applyHistoryState(const OstrelManifest& manifest); // throws
    QCoro::Task<void> receiveChanges(CloudConfiguration config, OstrelManifest firstPage, int version);
    void toggleSync();
    // Resolves once no guarded pass is running (at once when none is).
    QCoro::Task<void> whenIdle();
    // A pass now, for a change the service announced: when a pass is running, one more runs after it
    // (any number of requests meanwhile make that one pass).
    void requestPass();
    // The line's realtime topic from the last manifest ("" before one named it, off the line, or
    // from a service without push). The application subscribes to it.
    const QString& realtimeTopic() const { return m_realtimeTopic; }
    // The automatic loop's pause after each pass (30 s); tests shorten it.
    void setSyncPeriod(std::chrono::milliseconds period) { m_syncPeriod = period; }
    // How long a pairing code stays on screen (the service's 5 minutes); tests shorten it.
    void setPairingCodeLifetime(std::chrono::milliseconds lifetime) {
        m_pairingCodeExpiry.setInterval(lifetime);
    }

    // ---- devices and pairing ----
    QCoro::Task<void> refreshDevices();
    // A view shows the devices list (counted: each shower calls it with true once, then false): the
    // list is asked for again whenever a pass sees the line change.
    void watchDevices(bool shown) { m_devicesWatched += shown ? 1 : -1; }
    QCoro::Task<void> createPairCode();
    QCoro::Task<void> joinDevice(QString code);
    // Gives this device another label on the line (registering first when it has not yet). Items it
    // made under the old label stay its own. Refused here when the deviceLabel setting fixes the label.
    QCoro::Task<void> renameDevice(QString name);
    QCoro::Task<void> deleteMessage(QUuid id);
    QCoro::Task<void> disconnect(OstrelDevice device);
    QCoro::Task<void> clearSharedHistory();
    QCoro::Task<void> resetEverything();
    void startFreshLocalDevice(); // throws
    // The generation of a history that has just joined a line and not yet heard the line's: the
    // next manifest's is taken as it is, without emptying the history.
    static constexpr qint64 generationUnknown = -1;

    // This computer's label on the line: the deviceLabel setting when given, else the label it
    // registered with (this computer's host name, made unique on the line when it joined).
    const QString& deviceLabel() const { return m_labels.current; }
    const DeviceLabels& labels() const { return m_labels; }
    // Whether an item was made on this computer (under its label, or under one it had before).
    bool isOwn(const OstrelItem& item) const { return m_labels.isOwn(item); }

Q_SIGNALS:
    void entriesChanged();
    void errorChanged();
    void statusChanged();
    void syncEnabledChanged();
    void syncControlPendingChanged();
    void devicesChanged();
    void pairingCodeChanged();
    void needsPairingChanged();
    void syncingChanged();
    void realtimeTopicChanged();
    void deviceLabelChanged();
    void lineStateChanged();
    // loading() turned false: the history is in (entriesChanged came before).
    void loadingChanged();
    // Items of other devices written into the history by a pass, newest last; never this device's own.
    void itemsArrived(const QList<QUuid>& ids);
    // A pass read the line's manifest and its revision differs from the last one seen (an item, a
    // device joining or leaving, a pause): views that show the line's state may refresh it.
    void lineChanged();
    // The history or a pending item was written: readers of the folder (the widget) may reload.
    void historyWritten();
    // An item saveItem() returned is durable: its pending file or the history holds it.
    void itemStored(const QUuid& id);
    // Writes were queued or all of them finished (writing()).
    void writingChanged();
    // An unreadable history file was kept under `fileName` and a new history started.
    void historySetAside(const QString& fileName);
    void copyRequested(const PasteboardContent& content);
    // Long work within a pass, for progress lines: an item of this device about to be uploaded;
    // items missing here received so far, of those the pass has learnt it must fetch.
    void uploading(const QUuid& id);
    void receiving(qsizetype received, qsizetype expected);

private:
    JsonObject withGeneration(const QString& action, JsonObject body) const;
    void checkServiceSettings() const; // throws OstrelError (setup domain)
    // A new token for the configured service, not stored yet. Throws OstrelError.
    CloudConfiguration newIdentity() const;
    // This device's items that never reached a line, judged by its labels now.
    QList<OstrelItem> ownUnsentItems() const;
    // After a join went through: keeps only `unsent` (this device's unsent items) for the joined line,
    // under the label this device has there. Throws.
    void adoptJoinedLine(QList<OstrelItem> unsent);
    QCoro::Task<void> runGuardedPasses();
    void startAutomaticLoop();
    static QCoro::Task<void> automaticLoop(QPointer<Inbox> self);
    void handlePassFailure(const OstrelError& e, int version);
    // What a pass leaves in the error line: its own description, after a notice the user has not
    // seen yet (a pass never clears that notice).
    void setPassError(std::optional<QString> error, ErrorKind kind = ErrorKind::failed);
    bool isStale(int version) const { return m_syncChoiceVersion != version; }

    // setters that notify
    void setEntries(QList<OstrelItem> entries);
    void setError(std::optional<QString> error, ErrorKind kind = ErrorKind::failed);
    void setError(const OstrelError& e); // its kind from its domain
    void setStatus(const QString& status);
    void setSyncEnabled(bool on);
    void setSyncControlPending(bool pending);
    void setDevices(QList<OstrelDevice> devices);
    // Off the line (disconnected, or starting afresh): no devices, and no reply asked for before
    // brings the old line's back.
    void forgetDevices();
    void setPairingCode(const QString& code);
    void setNeedsPairing(bool needs);
    void setRealtimeTopic(const QString& topic);
    // A pass read this revision of the line: lineChanged when it is new.
    void noteRevision(const QString& revision);
    // Works lineState out again from the status, the switch, pairing and the error line.
    void updateLineState();
    // Reads the labels again from the settings and the registration file.
    void loadLabels();

    bool loadHistoryFile(QList<OstrelItem>& loaded);
    // What the loading thread hands back: the file's stamp taken before it was read, and its items or
    // why they could not be read.
    struct LoadOutcome {
        HistoryStore::Stamp stamp;
        QList<OstrelItem> items;
        std::optional<OstrelError> error;
        qint64 decodeMs = 0;
    };
    void startBackgroundLoad();
    // On this thread, once the loading thread is done: the loaded items under those saved
    // meanwhile, then reload()'s merge of the pending files, then the waiters.
    void finishBackgroundLoad();
    // Whether inbox.json may hold something memory lacks: never read yet, a write of ours failed,
    // or someone else replaced it; not while writes of ours are still on their way.
    bool historyFileChanged() const;
    void queueHistoryWrite();
    // Removes a pending file once the history queued so far is durable (kept when that write failed).
    void queuePendingRemoval(const QString& fileName);
    void historyWriteDone(quint64 ticket, const std::optional<HistoryStore::Stamp>& stamp,
                          const std::optional<OstrelError>& error);
    quint64 queueWrite(const QString& replaces, HistoryWriter::Work work,
                       std::function<void(const std::optional<OstrelError>&)> done);
    // Receiving in batches: one write and one change for the views per batch.
    void persistBatch(QList<OstrelItem> entries); // throws OstrelError
    // Runs while the next batch is fetched: takes everything by value.
    QCoro::Task<void> acknowledge(QList<QUuid> ids, CloudConfiguration config, int version);

    QList<OstrelItem> m_entries;
    std::optional<QString> m_error;
    ErrorKind m_errorKind = ErrorKind::none;
    QString m_status = QStringLiteral("Saved locally · Cloud not connected");
    bool m_syncEnabled = true;
    bool m_syncControlPending = false;
    int m_syncChoiceVersion = 0;
    bool m_syncing = false;
    bool m_passAgain = false; // a pass was requested while one ran
    QString m_realtimeTopic;
    bool m_loopRunning = false; // the automatic loop (its task lives as long as the process)
    std::chrono::milliseconds m_syncPeriod{30000};
    std::optional<QString> m_syncedRevision;
    QList<OstrelDevice> m_devices;
    int m_devicesAsked = 0; // counts lists asked for: only the latest one's reply is shown
    QString m_pairingCode;
    int m_devicesWatched = 0;
    LineState m_lineState = LineState::working; // until a pass finds otherwise
    std::optional<QString> m_lineRevision;      // the last manifest's revision, for lineChanged
    QSet<QUuid> m_devicesAtInvite;              // the line's devices when the pairing code was made
    QTimer m_pairingCodeExpiry;                 // the code leaves the screen when the service lets it expire
    DeviceLabels m_labels;
    bool m_needsPairing = false;
    qint64 m_generation = 0;
    const OstrelSettings m_settings;
    HistoryStore m_store;
    ServiceClient m_client;
    QString m_setAside;
    std::optional<QString> m_notice; // the set-aside notice, until the user has seen it
    HeldBackItems m_heldBack;        // refused uploads and unreadable arrivals, set aside by passes
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // inbox.json as last read or written here; none before the first read and after a failed write.
    std::optional<HistoryStore::Stamp> m_historyStamp;
    quint64 m_historyTicket = 0; // the last history write queued
    quint64 m_durableTicket = 0; // the last history write that landed
    quint64 m_failedTicket = 0;  // the last history write that failed
    std::optional<QString> m_writeError;
    // The last history write that landed, as the writer thread sees it (pending removals check it).
    std::shared_ptr<std::atomic<quint64>> m_landed = std::make_shared<std::atomic<quint64>>(0);
    QSet<QString> m_pendingRemovals; // pending files whose removal is queued
    // The background load: its thread, what it hands back (written there before it posts its end),
    // the items saved meanwhile (their pending files are removed once the history holds them) and
    // the coroutines waiting for it.
    bool m_loading = false;
    std::thread m_loader;
    std::shared_ptr<LoadOutcome> m_loadOutcome;
    QList<QUuid> m_savedWhileLoading;
    std::vector<std::coroutine_handle<>> m_loadWaiters;
    // Last: destroyed first, so its thread finishes every queued write while the rest still stands.
    HistoryWriter m_writer;
};
