#include "crashline.h"

#include "core/files.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "core/settings.h"

#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <libpq-fe.h>
#include <optional>
#include <qcoro/qcorotask.h>

namespace {

const QString saving = QStringLiteral("saving");
const QString uploading = QStringLiteral("uploading");
const QString receiving = QStringLiteral("receiving");
const QString acknowledging = QStringLiteral("acknowledging");

// QCoro::waitFor does not carry exceptions out: they are caught inside and handed over as text.
template <typename T> QCoro::Task<std::optional<T>> attempt(QCoro::Task<T> task, QString* why) {
    try {
        co_return co_await task;
    } catch (const OstrelError& e) {
        *why = e.description;
        co_return std::nullopt;
    }
}

// Seeded from OSTREL_CRASH_SEED when set, so that a failing series can be run again.
quint32 seed() {
    static const quint32 value = qEnvironmentVariableIsSet("OSTREL_CRASH_SEED")
                                     ? qgetenv("OSTREL_CRASH_SEED").toUInt()
                                     : QRandomGenerator::global()->generate();
    return value;
}

QRandomGenerator& random() {
    static QRandomGenerator generator(seed());
    return generator;
}

int between(int low, int high) { // both included
    return high <= low ? low : int(random().bounded(low, high + 1));
}

} // namespace

int CrashFigures::totalKills() const {
    int n = 0;
    for (const int k : kills)
        n += k;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Devices and their files

struct CrashLine::Device {
    explicit Device(QString label) : label(std::move(label)) {}

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OSTREL_GROUP_CONTAINER"), dir.path());
        env.insert(QStringLiteral("OSTREL_DEVICE_LABEL"), label);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
        env.remove(QStringLiteral("OSTREL_TEST_KILL"));
        return env;
    }

    // This process's settings (the service from the environment) pointed at the device, to read
    // its files or act as it.
    OstrelSettings settings() const {
        OstrelSettings s = OstrelSettings::fromEnvironment();
        s.groupContainer = dir.path();
        s.deviceLabel = label;
        return s;
    }

    struct Files {
        QList<OstrelItem> history;   // inbox.json as stored
        QSet<QUuid> pending;         // ids of pending files
        std::optional<QString> torn; // why inbox.json or a pending file could not be read
    };

    Files read() const {
        const QString folder = settings().storageFolder();
        Files f;
        try {
            f.history = HistoryStore::readHistory(folder);
            for (const QString& name : OstrelFiles::list(folder)) {
                if (!HistoryStore::pendingId(name))
                    continue;
                // A pending file is written whole or not at all, like the history.
                f.pending.insert(OstrelItem::fromJson(OstrelFiles::read(folder, name)).id);
            }
        } catch (const OstrelError& e) {
            f.torn = e.description;
        }
        return f;
    }

    const QString label;
    QTemporaryDir dir;
};

struct CrashLine::Run {
    bool killed = false;
    int exitCode = -1;
    QList<QByteArray> events;
    QByteArray errors;

    QByteArray lastEvent() const { return events.isEmpty() ? QByteArray() : events.last(); }
};

CrashLine::CrashLine(QString syncer) : m_syncer(std::move(syncer)) {
    m_figures.seed = seed();
    const QString tag = QString::number(QRandomGenerator::global()->generate(), 16);
    m_sender = std::make_unique<Device>(QStringLiteral("Sender-") + tag);
    m_receiver = std::make_unique<Device>(QStringLiteral("Receiver-") + tag);
}

CrashLine::~CrashLine() {
    if (m_database)
        PQfinish(m_database);
}

bool CrashLine::setUp(QString* why) {
    if (!m_sender->dir.isValid() || !m_receiver->dir.isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    QString code;
    {
        Inbox sender(m_sender->settings(), false);
        const auto config = QCoro::waitFor(attempt(sender.ensureService(), why));
        if (!config)
            return false;
        const auto invite =
            QCoro::waitFor(attempt(sender.rpc<OstrelInvite>(QStringLiteral("invite"), {}, *config), why));
        if (!invite)
            return false;
        code = invite->code;
    }
    Inbox receiver(m_receiver->settings(), false);
    const auto config = QCoro::waitFor(attempt(receiver.ensureService(), why));
    if (!config)
        return false;
    JsonObject join;
    join.append({QStringLiteral("code"), JsonValue(code)});
    return QCoro::waitFor(
               attempt(receiver.rpc<OstrelOperationResult>(QStringLiteral("join"), join, *config), why))
        .has_value();
}

void CrashLine::fault(const QString& text) {
    m_figures.faults << text;
}

// ---------------------------------------------------------------------------------------------
// Children

// Runs crash_syncer for `device`. With a kill point it kills itself there; with killAfterMs >= 0
// this process kills it that long after its first event.
CrashLine::Run CrashLine::runChild(Device& device, const QStringList& args, const QString& killPoint,
                                   int killAfterMs) {
    QProcess p;
    QProcessEnvironment env = device.environment();
    if (!killPoint.isEmpty())
        env.insert(QStringLiteral("OSTREL_TEST_KILL"), killPoint);
    p.setProcessEnvironment(env);
    p.start(m_syncer, args);
    Run run;
    if (!p.waitForStarted()) {
        fault(QStringLiteral("%1 did not start: %2").arg(m_syncer, p.errorString()));
        return run;
    }
    if (killAfterMs >= 0 && p.waitForReadyRead(60000)) {
        QThread::msleep(ulong(killAfterMs));
        p.kill();
    }
    if (!p.waitForFinished(180000)) {
        fault(QStringLiteral("%1 %2 did not finish in 3 minutes").arg(device.label, args.join(u' ')));
        p.kill();
        p.waitForFinished();
    }
    run.killed = p.exitStatus() == QProcess::CrashExit;
    run.exitCode = p.exitCode();
    run.events = p.readAllStandardOutput().split('\n');
    run.events.removeAll(QByteArray());
    run.errors = p.readAllStandardError();
    if (!run.killed && run.exitCode != 0)
        fault(QStringLiteral("%1 %2 (kill point %3) failed: %4")
                  .arg(device.label, args.join(u' '), killPoint, QString::fromUtf8(run.errors)));
    return run;
}

// A run that is not killed: the work left over by the kills gets done.
CrashLine::Run CrashLine::finish(Device& device, const QStringList& args) {
    Run run = runChild(device, args, {}, -1);
    if (run.killed)
        fault(QStringLiteral("%1 %2 died on its own after \"%3\": %4")
                  .arg(device.label, args.join(u' '), QString::fromUtf8(run.lastEvent()),
                       QString::fromUtf8(run.errors)));
    return run;
}

// ---------------------------------------------------------------------------------------------
// Checks

QList<CrashLine::ServiceItem> CrashLine::serviceItems() {
    QList<ServiceItem> items;
    if (!m_database)
        m_database = PQconnectdb(qgetenv("OSTREL_DATABASE_URL").constData());
    if (PQstatus(m_database) != CONNECTION_OK) {
        fault(QStringLiteral("no database: ") + QString::fromUtf8(PQerrorMessage(m_database)));
        PQfinish(m_database);
        m_database = nullptr;
        return items;
    }
    // The line's items in upload order, with the labels that acknowledged each, in order.
    static const char* const sql =
        "select upper(i.id::text), coalesce((select string_agg(r.label, ',' order by r.seq) "
        "from ostrel_private.receipts r where r.line_id = i.line_id and r.item_id = i.id), '') "
        "from ostrel_private.items i where i.line_id = (select d.line_id from ostrel_private.devices d "
        "where d.name = $1) order by i.seq";
    const QByteArray label = m_sender->label.toUtf8();
    const char* const values[] = {label.constData()};
    PGresult* result = PQexecParams(m_database, sql, 1, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        fault(QStringLiteral("service query failed: ") + QString::fromUtf8(PQresultErrorMessage(result)));
    } else {
        for (int row = 0; row < PQntuples(result); ++row) {
            ServiceItem item{QUuid::fromString(QLatin1StringView(PQgetvalue(result, row, 0))), {}};
            const QString labels = QString::fromUtf8(PQgetvalue(result, row, 1));
            if (!labels.isEmpty())
                item.receivedBy = labels.split(u',');
            items << item;
        }
    }
    PQclear(result);
    return items;
}

namespace {
// Ids held more than once.
QStringList duplicatedIds(const QList<OstrelItem>& history) {
    QSet<QUuid> seen;
    QStringList twice;
    for (const OstrelItem& item : history) {
        if (seen.contains(item.id))
            twice << OstrelJson::uuidString(item.id);
        seen.insert(item.id);
    }
    return twice;
}
} // namespace

// After a kill: every item the sender reported saved is in its files; what it holds is whole and
// held once; whatever it says the service has (uploaded, receipts) the service does have. Once a
// pass has finished: every item is on the service, and its receipts are the service's.
void CrashLine::checkSender(bool finished) {
    ++m_figures.checks;
    const Device::Files files = m_sender->read();
    if (files.torn) {
        fault(QStringLiteral("sender: history unreadable: ") + *files.torn);
        return;
    }
    const QStringList twice = duplicatedIds(files.history);
    m_figures.duplicates += int(twice.size());
    for (const QString& id : twice)
        fault(QStringLiteral("sender: %1 twice in its history").arg(id));

    QHash<QUuid, const OstrelItem*> held;
    for (const OstrelItem& item : files.history)
        held.insert(item.id, &item);
    for (const QUuid& id : std::as_const(m_saved)) {
        if (!held.contains(id) && !files.pending.contains(id)) {
            ++m_figures.losses;
            fault(QStringLiteral("sender: saved item %1 lost").arg(OstrelJson::uuidString(id)));
        }
    }

    QHash<QUuid, QStringList> service;
    for (const ServiceItem& s : serviceItems())
        service.insert(s.id, s.receivedBy);
    for (const OstrelItem& item : files.history) {
        const auto on = service.constFind(item.id);
        if (on == service.cend()) {
            if (item.uploaded || finished) {
                ++m_figures.losses;
                fault(QStringLiteral("sender: %1 %2 but not on the service")
                          .arg(OstrelJson::uuidString(item.id),
                               finished ? QStringLiteral("synced") : QStringLiteral("marked uploaded")));
            }
            continue;
        }
        for (const QString& label : item.receivedBy)
            if (!on->contains(label))
                fault(QStringLiteral("sender: %1 received by %2, which the service does not know")
                          .arg(OstrelJson::uuidString(item.id), label));
        if (finished && (item.receivedBy != *on || !item.uploaded))
            fault(QStringLiteral("sender: %1 after a finished pass: receivedBy [%2], service [%3]")
                      .arg(OstrelJson::uuidString(item.id), item.receivedBy.join(u','), on->join(u',')));
    }
    if (finished)
        m_figures.items = int(files.history.size());
}

// After a kill: the receiver's history is whole, holds each item once and holds every item the
// service says it acknowledged (durable before acknowledged). Once a pass has finished: it holds
// exactly the service's items and has acknowledged each of them once.
void CrashLine::checkReceiver(bool finished) {
    ++m_figures.checks;
    const Device::Files files = m_receiver->read();
    if (files.torn) {
        fault(QStringLiteral("receiver: history unreadable: ") + *files.torn);
        return;
    }
    const QStringList twice = duplicatedIds(files.history);
    m_figures.duplicates += int(twice.size());
    for (const QString& id : twice)
        fault(QStringLiteral("receiver: %1 twice in its history").arg(id));

    QSet<QUuid> held;
    for (const OstrelItem& item : files.history)
        held.insert(item.id);
    QSet<QUuid> onService;
    for (const ServiceItem& s : serviceItems()) {
        onService.insert(s.id);
        const auto acks = s.receivedBy.count(m_receiver->label);
        if (acks > 0 && !held.contains(s.id)) {
            ++m_figures.losses;
            fault(QStringLiteral("receiver: %1 acknowledged but not in its history")
                      .arg(OstrelJson::uuidString(s.id)));
        }
        if (acks > 1) {
            ++m_figures.duplicates;
            fault(QStringLiteral("receiver: %1 acknowledged %2 times")
                      .arg(OstrelJson::uuidString(s.id))
                      .arg(acks));
        }
        if (finished && acks == 0)
            fault(QStringLiteral("receiver: %1 not acknowledged after a finished pass")
                      .arg(OstrelJson::uuidString(s.id)));
        if (finished && !held.contains(s.id)) {
            ++m_figures.losses;
            fault(QStringLiteral("receiver: %1 not received after a finished pass")
                      .arg(OstrelJson::uuidString(s.id)));
        }
    }
    for (const QUuid& id : std::as_const(held))
        if (!onService.contains(id))
            fault(QStringLiteral("receiver: %1 in its history but not on the service")
                      .arg(OstrelJson::uuidString(id)));
    if (finished)
        m_figures.received = int(files.history.size());
}

// ---------------------------------------------------------------------------------------------
// Phases

// Whether the sender's history still lacks receipts the service has.
bool CrashLine::senderBehind() {
    QHash<QUuid, QStringList> service;
    for (const ServiceItem& s : serviceItems())
        service.insert(s.id, s.receivedBy);
    for (const OstrelItem& item : m_sender->read().history)
        if (item.receivedBy != service.value(item.id))
            return true;
    return false;
}

void CrashLine::round(const CrashRound& plan) {
    saving(plan);
    uploading(plan);
    receiving(plan);
    acknowledging(plan);
}

// The sender saves the round's items; it is killed at random moments after its first save.
void CrashLine::saving(const CrashRound& plan) {
    int saved = 0;
    int kills = 0;
    while (saved < plan.items) {
        const bool kill = kills < plan.savingKills;
        const Run run = runChild(*m_sender,
                                 {QStringLiteral("save"), QString::number(plan.items - saved),
                                  QString::number(plan.itemCharacters)},
                                 {}, kill ? between(0, 60) : -1);
        for (const QByteArray& e : run.events) {
            if (e.startsWith("saved ")) {
                m_saved.insert(QUuid::fromString(QLatin1StringView(e.mid(6))));
                ++saved;
            }
        }
        if (run.killed) {
            ++kills;
            ++m_figures.kills[::saving];
            checkSender(false);
        } else if (run.exitCode != 0) {
            return; // reported by runChild
        }
    }
}

// The sender uploads them; it is killed as an upload leaves or as its answer arrives.
void CrashLine::uploading(const CrashRound& plan) {
    // A run that is not killed finishes the work; one that fails ends the phase (runChild reported it).
    for (int kills = 0, turns = 0; kills < plan.uploadingKills && turns < 3 * plan.uploadingKills + 3;
         ++turns) {
        int waiting = 0;
        for (const OstrelItem& item : m_sender->read().history)
            waiting += !item.uploaded;
        if (waiting == 0)
            break;
        const QString point = QStringLiteral("ostrel_put:%1:%2")
                                  .arg(between(1, std::max(1, waiting)))
                                  .arg(between(0, 1) ? QStringLiteral("reply") : QStringLiteral("send"));
        const Run run = runChild(*m_sender, {QStringLiteral("pass")}, point, -1);
        if (!run.killed && run.exitCode != 0)
            break;
        if (!run.killed)
            continue; // it got through; the next turn finds nothing left
        ++kills;
        ++m_figures.kills[::uploading];
        checkSender(false);
    }
    finish(*m_sender, {QStringLiteral("pass")});
    checkSender(true);
}

// The receiver fetches, writes and acknowledges the new items. It is killed as a fetch or an
// acknowledgement leaves or returns, a little after the last fetch of a run (inside or around the
// run's write), or at a random moment.
void CrashLine::receiving(const CrashRound& plan) {
    constexpr int runItems = 32; // the client's run length
    // A run that is not killed finishes the work; one that fails ends the phase (runChild reported it).
    for (int kills = 0, turns = 0; kills < plan.receivingKills && turns < 3 * plan.receivingKills + 3;
         ++turns) {
        const QList<ServiceItem> service = serviceItems();
        QSet<QUuid> held;
        for (const OstrelItem& item : m_receiver->read().history)
            held.insert(item.id);
        int missing = 0;
        int unacknowledged = 0;
        for (const ServiceItem& s : service) {
            missing += !held.contains(s.id);
            unacknowledged += !s.receivedBy.contains(m_receiver->label);
        }
        if (missing == 0 && unacknowledged == 0)
            break;
        const QString when = between(0, 1) ? QStringLiteral("reply") : QStringLiteral("send");
        QString point;
        int killAfterMs = -1;
        // A fetch point is reached only while items are missing, and the phase's first kill is always
        // at a fetch: a run that outlives its kill point ends the phase.
        int pick = between(0, 99);
        if (missing == 0 && pick < 55)
            pick = between(55, 84);
        else if (missing > 0 && kills == 0)
            pick = between(0, 29);
        if (pick < 30) {
            point = QStringLiteral("ostrel_fetch_item:%1:%2").arg(between(1, std::max(1, missing))).arg(when);
        } else if (pick < 55) {
            const int runs = std::max(1, (missing + runItems - 1) / runItems);
            const int last = std::min(missing, between(1, runs) * runItems);
            point =
                QStringLiteral("ostrel_fetch_item:%1:reply:%2").arg(std::max(1, last)).arg(between(0, 40000));
        } else if (pick < 85) {
            point = QStringLiteral("ostrel_ack:%1:%2").arg(between(1, std::max(1, unacknowledged))).arg(when);
        } else {
            killAfterMs = between(0, 300);
        }
        const Run run = runChild(*m_receiver, {QStringLiteral("pass")}, point, killAfterMs);
        if (!run.killed && run.exitCode != 0)
            break;
        if (!run.killed)
            continue; // it finished before the kill point; the next turn finds nothing left
        ++kills;
        const bool inAcknowledgement = run.lastEvent().contains(" ostrel_ack ");
        ++m_figures.kills[inAcknowledgement ? ::acknowledging : ::receiving];
        checkReceiver(false);
    }
    finish(*m_receiver, {QStringLiteral("pass")});
    checkReceiver(true);
}

// The sender learns the receiver's acknowledgements from the manifest (marks taken over in memory
// and written once); it is killed a little after the manifest arrives, or at a random moment.
void CrashLine::acknowledging(const CrashRound& plan) {
    // A run that is not killed finishes the work; one that fails ends the phase (runChild reported it).
    for (int kills = 0, turns = 0; kills < plan.acknowledgingKills && turns < 3 * plan.acknowledgingKills + 3;
         ++turns) {
        if (!senderBehind())
            break;
        QString point;
        int killAfterMs = -1;
        if (between(0, 3) > 0)
            point = QStringLiteral("ostrel_manifest:1:reply:%1").arg(between(0, 8000));
        else
            killAfterMs = between(0, 200);
        const Run run = runChild(*m_sender, {QStringLiteral("pass")}, point, killAfterMs);
        if (!run.killed && run.exitCode != 0)
            break;
        if (!run.killed)
            continue;
        ++kills;
        ++m_figures.kills[::acknowledging];
        checkSender(false);
    }
    finish(*m_sender, {QStringLiteral("pass")});
    checkSender(true);
}
