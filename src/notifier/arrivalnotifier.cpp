/*
 * Gathers the ids of arriving items until the inbox has been quiet for a moment, then shows one
 * desktop notice per sending device. The ids of a notice wait in m_sending under a cookie until
 * the desktop reports the id it gave that notice, then move to m_shown until it closes. A click is
 * traced back through m_shown to the newest item, which is copied or passed on in openRequested.
 */
#include "notifier/arrivalnotifier.h"

#include "core/inbox.h"

#include <QImage>

namespace {
const QString actionCopy = QStringLiteral("copy");
const QString actionOpen = QStringLiteral("open");
const QString actionDefault = QStringLiteral("default"); // a click on the notice itself

const OstrelItem* findItem(const QList<OstrelItem>& entries, const QUuid& id) {
    for (const OstrelItem& item : entries)
        if (item.id == id)
            return &item;
    return nullptr;
}
} // namespace

ArrivalNotifier::ArrivalNotifier(Inbox& inbox, DesktopNotifications& notifications, QObject* parent)
    : QObject(parent), m_inbox(inbox), m_notifications(notifications) {
    m_burst.setSingleShot(true);
    m_burst.setInterval(std::chrono::milliseconds(700));
    connect(&m_burst, &QTimer::timeout, this, &ArrivalNotifier::announce);
    connect(&inbox, &Inbox::itemsArrived, this, &ArrivalNotifier::arrived);
    // A cookie with no entry yields an empty list, which invoked() ignores.
    connect(&notifications, &DesktopNotifications::shown, this,
            [this](quint64 cookie, uint id) { m_shown.insert(id, m_sending.take(cookie)); });
    connect(&notifications, &DesktopNotifications::actionInvoked, this, &ArrivalNotifier::invoked);
    connect(&notifications, &DesktopNotifications::closed, this, [this](uint id) { m_shown.remove(id); });
}

// Switching off drops the ids still waiting, so switching on again does not announce them; notices
// already shown keep their actions.
void ArrivalNotifier::setEnabled(bool on) {
    m_enabled = on;
    if (!on) {
        m_burst.stop();
        m_waiting.clear();
    }
}

QString ArrivalNotifier::firstLine(const OstrelItem& item) {
    for (const QStringView line : QStringView(item.text).split(u'\n')) {
        const QString trimmed = line.trimmed().toString();
        // Counted in UTF-16 units: a line of 201 becomes 199 plus the ellipsis, 200 in all.
        if (!trimmed.isEmpty())
            return trimmed.size() > 200 ? trimmed.left(199) + u'…' : trimmed;
    }
    return item.image ? QStringLiteral("Picture") : QString();
}

// Expects the items of one device, oldest first, since the last one supplies the body and the
// device name.
DesktopNotifications::Notice ArrivalNotifier::noticeFor(const QList<OstrelItem>& items) {
    DesktopNotifications::Notice notice;
    if (items.isEmpty())
        return notice;
    const OstrelItem& newest = items.last();
    notice.body = firstLine(newest);
    if (items.size() == 1) {
        notice.summary = newest.device;
        notice.actions = {actionCopy,    QStringLiteral("Copy"), actionOpen, QStringLiteral("Open"),
                          actionDefault, QStringLiteral("Open")};
    } else {
        notice.summary = QStringLiteral("%1 items from %2").arg(items.size()).arg(newest.device);
        notice.actions = {actionOpen, QStringLiteral("Open"), actionDefault, QStringLiteral("Open")};
    }
    if (newest.image && items.size() == 1)
        notice.thumbnail = QImage::fromData(*newest.image); // null when it does not decode: no thumbnail
    return notice;
}

void ArrivalNotifier::arrived(const QList<QUuid>& ids) {
    if (!m_enabled)
        return;
    m_waiting << ids;
    // Starting a running timer restarts it: arrivals at 0, 500 and 1000 ms give one announcement
    // at 1700 ms.
    m_burst.start();
}

void ArrivalNotifier::announce() {
    // Emptied before the checks, so ids that cannot be announced now are dropped, not kept for the
    // next burst.
    const QList<QUuid> waiting = std::exchange(m_waiting, {});
    if (!m_enabled || !m_notifications.available())
        return;
    // Grouped by device in the order the devices first appear; oldest first within a device.
    QList<QString> devices;
    QHash<QString, QList<OstrelItem>> byDevice;
    for (const QUuid& id : waiting) {
        const OstrelItem* item = findItem(m_inbox.entries(), id);
        if (!item || m_inbox.isOwn(*item))
            continue;
        if (!byDevice.contains(item->device))
            devices << item->device;
        byDevice[item->device] << *item;
    }
    for (const QString& device : devices) {
        QList<OstrelItem>& items = byDevice[device];
        // Items with equal times keep their arrival order; noticeFor() and invoked() both take the
        // last as the newest.
        std::stable_sort(items.begin(), items.end(),
                         [](const OstrelItem& a, const OstrelItem& b) { return a.created < b.created; });
        const quint64 cookie = m_nextCookie++;
        QList<QUuid> ids;
        for (const OstrelItem& item : items)
            ids << item.id;
        // Stored before show(), so that the ids are found even if shown is emitted during that
        // call.
        m_sending.insert(cookie, ids);
        m_notifications.show(cookie, noticeFor(items));
    }
}

void ArrivalNotifier::invoked(uint id, const QString& action) {
    const auto it = m_shown.constFind(id);
    if (it == m_shown.cend() || it->isEmpty())
        return; // another program's notice, or one of ours that has gone
    const QUuid newest = it->last();
    if (action == actionCopy) {
        // Looked up afresh, as the item may have left the inbox while the notice stood.
        if (const OstrelItem* item = findItem(m_inbox.entries(), newest))
            m_inbox.copy(*item);
    } else if (action == actionOpen || action == actionDefault) {
        Q_EMIT openRequested(newest);
    }
}
