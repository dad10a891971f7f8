#pragma once

#include "app/inboxwindow.h"
#include "platform/platform.h"
#include "ui/panel/floatingpanel.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

class ArrivalNotifier;
class DesktopNotifications;
class HotKey;
class Inbox;
class OstrelActivities;
class OutsideClickMonitor;
class PanelIdleWatch;
class QAction;
class QMenu;
class QWidget;
class QSystemTrayIcon;
class SelfCheck;

// OstrelMac's delegate: the launch sequence, the tray, the hot key, the inbox window and the Quick
// Send panel with its placement, idle watch and dismissal. Everything runs on the main thread.
class OstrelDelegate : public QObject {
    Q_OBJECT

public:
    // `inbox` may be null (no history model): then neither panel nor inbox window is made. The
    // composers work with `platform` and share one activity list over the inbox's folder, whose URLs
    // go to the desktop's default handler.
    OstrelDelegate(Inbox* inbox, const Platform& platform, QObject* parent = nullptr);
    ~OstrelDelegate() override;

    using HotKeyFactory = std::function<std::unique_ptr<HotKey>(QObject* parent)>;
    // The hot key's implementation (the desktop's own unless set; tests give a fake).
    void setHotKeyFactory(HotKeyFactory factory) { m_hotKeyFactory = std::move(factory); }
    // Where "--verify-ui" writes its pictures (the verifyUIDir setting; empty: a default folder).
    void setVerifyUIFolder(const QString& folder) { m_verifyUIFolder = folder; }
    const QString& verifyUIFolder() const { return m_verifyUIFolder; }

    // The launch sequence; `arguments` are the process arguments (for "--verify-ui" and URLs).
    void applicationDidFinishLaunching(const QStringList& arguments);

    void toggle();
    void showInbox();
    // Handles the URLs in `urls` (as written): the first whose scheme is exactly "ostrel" reloads
    // the history, starts a sync pass and toggles the panel; others are ignored.
    void openUrls(const QStringList& urls);
    // A second launch's arguments: URLs are opened; a plain relaunch shows the inbox (reopen).
    void handleRelaunch(const QStringList& arguments);
    // The URLs among process arguments, as written (URL parsing would lower-case the scheme).
    static QStringList urlsIn(const QStringList& arguments);

    FloatingPanel* panel() const { return m_panel; }
    InboxWindow* inboxWindow() const { return m_inboxWindow; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QMenu* trayMenu() const { return m_menu.get(); }
    PanelIdleWatch* idleWatch() const { return m_idle; }
    OstrelActivities* activities() const { return m_activities.get(); }
    ArrivalNotifier* arrivals() const { return m_arrivals; }
    // Items of other devices arrived since the inbox window was last seen.
    int unread() const { return m_unread; }
    // The settings key that turns arrival notifications off ("false"); on by default.
    static QString notificationsKey() { return QStringLiteral("notifyArrivals"); }

    // Where a panel of `size` goes: centred on `pointer`, kept inside `visible` (the upper bound wins
    // when the area is smaller than the panel).
    static QPoint panelOrigin(QPoint pointer, QRect visible, int size);
    // The first inbox window's content height for a main screen with `visibleHeight` (none: -1).
    static int inboxHeight(int visibleHeight);

Q_SIGNALS:
    // Posted when the panel is to commit and close (toggle while shown, Escape, outside click).
    void ostrelDismiss();

private:
    void createTray();
    void createNotifier();
    void setUnread(int unread);
    // The tray's symbol and tooltip from the unread count and whether the line works.
    void updateTray();
    void registerHotKey();
    void restoreMonitorControls();
    void observeScreensAndWake();
    // Screens were added, removed or changed, or the computer woke: brightness goes back on.
    void displaysChanged();
    void position(FloatingPanel* panel);
    void createPanel();
    void startIdleWatch();
    void dismissOnOutsideClick(QPoint global);
    // Whether a press on `widget` reaches the application's event filter (false for none of ours).
    static bool seenByLocalWatch(QWidget* widget);
    bool eventFilter(QObject* watched, QEvent* event) override;

    Inbox* m_inbox;
    const Platform m_platform;
    std::unique_ptr<OstrelActivities> m_activities; // with m_inbox; outlives both composers
    QPointer<FloatingPanel> m_panel;
    HotKeyFactory m_hotKeyFactory;
    QString m_verifyUIFolder;
    std::unique_ptr<HotKey> m_hotKey;
    QPointer<InboxWindow> m_inboxWindow;
    PanelIdleWatch* m_idle = nullptr;
    OutsideClickMonitor* m_outsideGlobal = nullptr;
    bool m_localMonitors = false;
    QSystemTrayIcon* m_tray = nullptr;
    std::unique_ptr<QMenu> m_menu;
    SelfCheck* m_selfCheck = nullptr;
    DesktopNotifications* m_notifications = nullptr;
    ArrivalNotifier* m_arrivals = nullptr;
    QAction* m_notifyAction = nullptr;
    int m_unread = 0;
};
