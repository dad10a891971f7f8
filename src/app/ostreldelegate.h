#pragma once

#include "app/inboxwindow.h"
#include "app/trayicon.h"
#include "platform/platform.h"
#include "ui/panel/floatingpanel.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QUrl>
#include <deque>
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
class QKeyEvent;
class QMenu;
class QWidget;
class QScreen;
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

    // The launch sequence; `arguments` are the process arguments (for "--verify-ui" and URLs). The
    // tray, the hot key and the monitor controls are ready when it returns; the inbox window is
    // built and shown on the event loop's next turn, then the arguments' URLs are opened over it,
    // and launched() follows.
    void applicationDidFinishLaunching(const QStringList& arguments);

    void toggle();
    void showInbox();
    // Ends the application at once, whatever is shown: "Quit Ostrel" and the session's SIGTERM. (A
    // plain QCoreApplication::quit first asks every window to close, and the inbox window only hides.)
    static void quitApplication();
    // Handles the URLs in `urls` (as written): the first whose scheme is exactly "ostrel" reloads
    // the history, starts a sync pass and toggles the panel (without running the activities' status
    // commands, which only a person's own request does); others are ignored.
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
    // Whether the panel goes under the pointer (X11); elsewhere (Wayland) it opens centred on the
    // active screen.
    static bool placesAtPointer();
    // The first inbox window's content height for a main screen with `visibleHeight` (none: -1).
    static int inboxHeight(int visibleHeight);

Q_SIGNALS:
    // The launch's last step is done: the inbox window is shown.
    void launched();
    // Posted when the panel is to commit and close (toggle while shown, Escape, outside click).
    void ostrelDismiss();

private:
    void createTray();
    void createNotifier();
    void setUnread(int unread);
    // The tray's symbol and tooltip from the unread count and whether the line works.
    // Asks the desktop about the panel behind the tray icon and picks the icon that reads on it.
    void updatePanelTone();
    // The texts that name the hot key (the tray menu's first entry, the welcome sheet) show the keys
    // it is bound to.
    void showBinding();
    QString bindingText() const; // the hot key as the user reads it
    QString quickSendText() const;
    void updateTray();
    void registerHotKey();
    void restoreMonitorControls();
    void observeScreensAndWake();
    // Screens were added, removed or changed, or the computer woke: brightness goes back on.
    void displaysChanged();
    void position(FloatingPanel* panel);
    // The screen of the focused window of ours, else of the shown inbox window, else the primary one.
    QScreen* activeScreen();
    void createPanel();
    // Shows the panel (the strip reading the activities' state when `refreshActivities`), or dismisses it.
    void showOrDismiss(bool refreshActivities);
    void startIdleWatch();
    void watchLocally();
    // The hot key's press, at its place among the key events. The toggle it asks for runs from the
    // event loop, after the events already delivered; the keys that come after it wait in line and
    // are typed into the panel once it is up (see eventFilter).
    void hotKeyPressed();
    void replayHeldInput();
    // Sends a key that was typed after the hot key to the panel's editor, or, when no panel is
    // up any more, where it was going.
    void deliverHeldKey(QObject* receiver, QKeyEvent* key);
    // The panel is gone and nothing waits in line: the keyboard goes back to the desktop.
    void giveKeyboardBack();
    bool takesKey(QObject* watched) const;
    bool takesForPanel(QObject* watched) const;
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
    struct HeldInput {
        bool hotKey = false;
        uint32_t time = 0; // the display server's time of the press
        std::unique_ptr<QKeyEvent> key;
        QPointer<QObject> receiver;
    };
    std::deque<HeldInput> m_held;
    bool m_replayScheduled = false;
    bool m_replaying = false;
    bool m_keysToPanel = false; // the panel was opened by the hot key and is up
    QSystemTrayIcon* m_tray = nullptr;
    TrayIcon::PanelTone m_panelTone = TrayIcon::PanelTone::Unknown;
    int m_toneTries = 0;
    bool m_themedIcon = false; // the icon theme asked: from the first look at the panel on

    QPointer<QAction> m_quickSend;
    std::unique_ptr<QMenu> m_menu;
    SelfCheck* m_selfCheck = nullptr;
    DesktopNotifications* m_notifications = nullptr;
    ArrivalNotifier* m_arrivals = nullptr;
    QAction* m_notifyAction = nullptr;
    int m_unread = 0;
};
