#pragma once

#include "core/error.h"
#include "core/item.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <chrono>
#include <optional>

// Items a sync pass sets aside instead of failing on them, so that one item cannot stop a device's
// syncing: uploads the service refused for good (they stay saved here and are offered again after a
// pause that doubles each time, from 15 minutes up to a day) and fetched items this device cannot
// read (skipped, and reported the first time only). Kept in memory: a new launch tries each once more.
class HeldBackItems {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes firstPause{15};
    static constexpr std::chrono::hours longestPause{24};

    // A refusal that sending the same item again would only repeat: a malformed or oversized item
    // (400, 413, or the client's own size check), or an upload the database cancelled at its time limit.
    static bool refusedForGood(const OstrelError& e);

    void refuse(const QUuid& id, const QString& reason, Clock::time_point now = Clock::now());
    // Whether the item's upload is still in its pause.
    bool uploadWaits(const QUuid& id, Clock::time_point now = Clock::now()) const;

    void unreadable(const QUuid& id, const QString& reason);
    bool isUnreadable(const QUuid& id) const { return m_unreadable.contains(id); }

    // The error line of a pass that otherwise went well: the refused items still waiting in `entries`
    // and the unreadable items met since the last report; nothing when there are none.
    std::optional<QString> report(const QList<OstrelItem>& entries);

private:
    struct Refusal {
        QString reason;
        Clock::time_point retryAt;
        Clock::duration pause;
    };
    QHash<QUuid, Refusal> m_refused;
    QSet<QUuid> m_unreadable;
    QStringList m_unreported;
};
