#include "core/heldback.h"

#include "core/log.h"

bool HeldBackItems::refusedForGood(const OstrelError& e) {
    if (e.domain != OstrelError::serviceDomain)
        return false;
    if (e.code == 400 || e.code == 413 || e.code == 48)
        return true;
    // The database cancelled the upload at the API role's time limit (the REST layer answers a 5xx with
    // the database's own words): the same item would take as long again, so it waits like a refusal
    // instead of ending every pass before the older items and the receiving.
    return e.code >= 500 && e.code <= 599 && e.description == u"canceling statement due to statement timeout";
}

void HeldBackItems::refuse(const QUuid& id, const QString& reason, Clock::time_point now) {
    const auto known = m_refused.constFind(id);
    Clock::duration pause = firstPause;
    if (known != m_refused.cend())
        pause = std::min<Clock::duration>(known->pause * 2, longestPause);
    m_refused.insert(id, {reason, now + pause, pause});
    qCWarning(lcSync).noquote() << "upload of" << id.toString(QUuid::WithoutBraces) << "refused:" << reason
                                << "- offered again in"
                                << std::chrono::duration_cast<std::chrono::minutes>(pause).count() << "min";
}

bool HeldBackItems::uploadWaits(const QUuid& id, Clock::time_point now) const {
    const auto known = m_refused.constFind(id);
    return known != m_refused.cend() && now < known->retryAt;
}

void HeldBackItems::unreadable(const QUuid& id, const QString& reason) {
    if (m_unreadable.contains(id))
        return;
    m_unreadable.insert(id);
    m_unreported << reason;
    qCWarning(lcSync).noquote() << "item" << id.toString(QUuid::WithoutBraces)
                                << "cannot be read and is skipped:" << reason;
}

std::optional<QString> HeldBackItems::report(const QList<OstrelItem>& entries) {
    QStringList parts;
    QString firstReason;
    int waiting = 0;
    QSet<QUuid> queued;
    for (const OstrelItem& item : entries) {
        if (item.uploaded)
            continue;
        queued.insert(item.id);
        const auto known = m_refused.constFind(item.id);
        if (known != m_refused.cend() && waiting++ == 0)
            firstReason = known->reason;
    }
    // Refusals of items that were uploaded or deleted since are of no more use.
    m_refused.removeIf([&](QHash<QUuid, Refusal>::iterator it) { return !queued.contains(it.key()); });
    if (waiting == 1)
        parts << QStringLiteral("An item was not shared and stays on this device: %1").arg(firstReason);
    else if (waiting > 1)
        parts << QStringLiteral("%1 items were not shared and stay on this device: %2")
                     .arg(waiting)
                     .arg(firstReason);
    if (m_unreported.size() == 1)
        parts << QStringLiteral("An item from another device could not be read and was skipped: %1")
                     .arg(m_unreported.first());
    else if (m_unreported.size() > 1)
        parts << QStringLiteral("%1 items from other devices could not be read and were skipped: %2")
                     .arg(m_unreported.size())
                     .arg(m_unreported.first());
    m_unreported.clear();
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(u' ');
}
