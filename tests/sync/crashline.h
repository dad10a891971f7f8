#pragma once

// Two devices on a line of the real local service, each run as a child process (crash_syncer) that
// is killed with SIGKILL while it saves, uploads, receives and acknowledges. After every kill the
// files it left and the service's rows are checked; after every phase a clean run finishes the work
// and the whole line is checked: nothing lost, nothing duplicated, nothing acknowledged before it
// was in the receiver's history.
//
// The service is the one named by the OSTREL_SERVICE_* settings and OSTREL_DATABASE_URL in this
// process's environment.

#include <QMap>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>
#include <memory>

struct pg_conn;

struct CrashFigures {
    QMap<QString, int> kills; // by phase: "saving", "uploading", "receiving", "acknowledging"
    int items = 0;            // items saved on the sender
    int received = 0;         // items in the receiver's history after the last round
    int checks = 0;           // states checked (after each kill and after each phase)
    int losses = 0;           // items missing where they must be
    int duplicates = 0;       // ids held twice in a history
    QStringList faults;       // what the checks found, one line each
    quint32 seed = 0;         // of the kill points (OSTREL_CRASH_SEED repeats a series)

    int totalKills() const;
};

// How many kills one round aims at in each phase; a phase whose work ends earlier has fewer.
struct CrashRound {
    int items = 20;
    int itemCharacters = 8000;
    int savingKills = 2;
    int uploadingKills = 1;
    int receivingKills = 4;
    int acknowledgingKills = 2;
};

class CrashLine {
public:
    // `syncer` is the crash_syncer program.
    explicit CrashLine(QString syncer);
    ~CrashLine();

    // Registers both devices and pairs them. False with the reason when that fails.
    bool setUp(QString* why);
    void round(const CrashRound& plan);
    const CrashFigures& figures() const { return m_figures; }

private:
    struct Device;
    struct Run;
    struct ServiceItem {
        QUuid id;
        QStringList receivedBy;
    };

    Run runChild(Device& device, const QStringList& args, const QString& killPoint, int killAfterMs);
    Run finish(Device& device, const QStringList& args);
    void fault(const QString& text);

    QList<ServiceItem> serviceItems();
    void checkSender(bool finished);
    void checkReceiver(bool finished);
    bool senderBehind();

    void saving(const CrashRound& plan);
    void uploading(const CrashRound& plan);
    void receiving(const CrashRound& plan);
    void acknowledging(const CrashRound& plan);

    QString m_syncer;
    std::unique_ptr<Device> m_sender;
    std::unique_ptr<Device> m_receiver;
    QSet<QUuid> m_saved; // every id the sender reported saved
    CrashFigures m_figures;
    pg_conn* m_database = nullptr; // the service's database, to read what it holds
};
