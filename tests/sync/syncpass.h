// What the sync pass tests share: the status lines, the line's actions and small steps on the
// fixture of synctest.h.

#pragma once

#include "core/historystore.h"
#include "synctest.h"

// Gives the tests exact status texts and action names to compare with, plus helpers for both ends
// of a SyncFixture. The switch helpers go through the storage folder, remoteItem plants an item in
// the fake service, and putIds reads uploads back from that service's recorded calls.
inline const QString sConnecting = QStringLiteral("Connecting…");
inline const QString sChecking = QStringLiteral("Checking Ostrel server…");
inline const QString sSynced = QStringLiteral("Connected · Synced just now");
inline const QString sAllPaused = QStringLiteral("Ostrel server off · all devices paused");
inline const QString sServerOff = QStringLiteral("Ostrel server off · items saved locally");
inline const QString sPairAgain = QStringLiteral("Device disconnected · pair again");
inline const QString sWaitingOn = QStringLiteral("Sync on · waiting for Supabase");
inline const QString sWaitingOff = QStringLiteral("Paused here · global update waiting for Supabase");
inline const QString sOffline = QStringLiteral("Offline · Saved items will retry");
inline const QString sUnavailable = QStringLiteral("Paused here · server status unavailable");

inline const QString manifestAction = QStringLiteral("ostrel_manifest");
inline const QString putAction = QStringLiteral("ostrel_put");
inline const QString fetchAction = QStringLiteral("ostrel_fetch_item");
inline const QString ackAction = QStringLiteral("ostrel_ack");
inline const QString switchAction = QStringLiteral("ostrel_set_sync_enabled");

// Writes the file directly, past any live Inbox; call it before make() so that the new Inbox
// starts from this state.
inline void writeSwitch(SyncFixture& f, bool enabled, bool pending) {
    f.storage->put(HistoryStore::syncControlFile, OstrelSyncPreference{enabled, pending}.toJson());
}

// Parses the stored file instead of asking the Inbox, so a test can tell what was persisted from
// what is only in memory.
inline OstrelSyncPreference storedSwitch(SyncFixture& f) {
    return OstrelSyncPreference::fromJson(f.storage->get(HistoryStore::syncControlFile));
}

// The item exists only on the service until a pass fetches it; the returned id lets the test look
// it up with find().
inline QUuid remoteItem(SyncFixture& f, const QString& text, double created,
                        const QString& device = QStringLiteral("Pad"), const QStringList& receivedBy = {}) {
    const QUuid id = QUuid::createUuid();
    f.service.addItem(FakeService::itemJson(id, text, created, device), receivedBy);
    return id;
}

// Keeps call order and repeats: uploads of A, B, A give three entries, so a needless resend shows
// up. A put without a readable id yields a null QUuid and still counts.
inline QList<QUuid> putIds(const FakeService& s) {
    QList<QUuid> out;
    for (const FakeCall& c : s.calls)
        if (c.action == u"ostrel_put")
            out << QUuid::fromString(
                c.data.value(QStringLiteral("p_item")).toObject().value(QStringLiteral("id")).toString());
    return out;
}
