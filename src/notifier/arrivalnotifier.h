#pragma once

#include "notifier/desktopnotifications.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QUuid>
#include <chrono>

class Inbox;
struct OstrelItem;

// Announces items of other devices as they arrive in the inbox: one notice per item with the
// device as its summary and the first line (or "Picture", with a thumbnail) as its body, and the
// actions "Copy" and "Open"; a burst from one device is one notice ("12 items from Desk"). This
// device's own items are never announced. Off: nothing is sent.
class ArrivalNotifier : public QObject {
    Q_OBJECT

public:
    ArrivalNotifier(Inbox& inbox, DesktopNotifications& notifications, QObject* parent = nullptr);

    void setEnabled(bool on);
    bool enabled() const { return m_enabled; }
    // Arrivals this close together are one burst (a pass writes in runs; 700 ms by default).
    void setBurstWindow(std::chrono::milliseconds window) { m_burst.setInterval(window); }

    // What a burst of `items` from one device says (newest last), as sent.
    static DesktopNotifications::Notice noticeFor(const QList<OstrelItem>& items);
    // An item's first line with text in it, at most 200 characters ("Picture" for a picture alone).
    static QString firstLine(const OstrelItem& item);

Q_SIGNALS:
    // "Open" was chosen: the inbox window at this item.
    void openRequested(const QUuid& id);

private:
    void arrived(const QList<QUuid>& ids);
    void announce();
    void invoked(uint id, const QString& action);

    Inbox& m_inbox;
    DesktopNotifications& m_notifications;
    bool m_enabled = true;
    QTimer m_burst;
    QList<QUuid> m_waiting; // arrived, not yet announced
    quint64 m_nextCookie = 1;
    QHash<quint64, QList<QUuid>> m_sending; // sent, id not yet known
    QHash<uint, QList<QUuid>> m_shown;      // notice id → the items it announces (newest last)
};
