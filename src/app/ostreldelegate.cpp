#include "app/ostreldelegate.h"

#include "app/gnomeoffer.h"
#include "app/inboxwindow.h"
#include "app/selfcheck.h"
#include "app/trayicon.h"
#include "core/activities.h"
#include "core/inbox.h"
#include "notifier/arrivalnotifier.h"
#include "notifier/desktopnotifications.h"
#include "platform/hotkey.h"
#include "platform/outsideclick.h"
#include "platform/softbrightness.h"
#include "platform/systemlog.h"
#include "platform/systemvolume.h"
#include "platform/wakeobserver.h"
#include "ui/activitystack.h"
#include "ui/composer/radialcomposer.h"
#include "ui/controlslider.h"
#include "ui/inbox/inboxview.h"
#include "ui/panel/floatingpanel.h"
#include "ui/panel/idlewatch.h"
#include "ui/richeditor.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <algorithm>

Q_LOGGING_CATEGORY(lcApp, "ostrel.app")
// Where each key typed while the panel is wanted goes: off unless asked for.
Q_LOGGING_CATEGORY(lcKeys, "ostrel.app.keys", QtWarningMsg)

OstrelDelegate::OstrelDelegate(Inbox* inbox, const Platform& platform, QObject* parent)
    : QObject(parent), m_inbox(inbox), m_platform(platform) {
    if (!m_inbox)
        return;
    m_activities = std::make_unique<OstrelActivities>(m_inbox->folder());
    m_activities->setUrlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); });
    createNotifier();
}

void OstrelDelegate::createNotifier() {
    m_notifications = new DesktopNotifications([] { return QDBusConnection::sessionBus(); }, this);
    m_arrivals = new ArrivalNotifier(*m_inbox, *m_notifications, this);
    const QVariant stored =
        QSettings(QStringLiteral("Ostrel"), QStringLiteral("Ostrel")).value(notificationsKey());
    m_arrivals->setEnabled(!stored.isValid() || stored.toBool());
    connect(m_arrivals, &ArrivalNotifier::openRequested, this, [this](const QUuid& id) {
        showInbox();
        if (m_inboxWindow)
            m_inboxWindow->view()->showItem(id);
    });
    connect(m_inbox, &Inbox::itemsArrived, this, [this](const QList<QUuid>& ids) {
        if (!m_inboxWindow || !m_inboxWindow->seenNow())
            setUnread(m_unread + int(ids.size()));
    });
    connect(m_inbox, &Inbox::lineStateChanged, this, &OstrelDelegate::updateTray);
    connect(m_inbox, &Inbox::statusChanged, this, &OstrelDelegate::updateTray);
}

void OstrelDelegate::setUnread(int unread) {
    if (m_unread == unread)
        return;
    m_unread = unread;
    updateTray();
}

void OstrelDelegate::updateTray() {
    if (!m_tray)
        return;
    const Inbox::LineState state = m_inbox ? m_inbox->lineState() : Inbox::LineState::working;
    const QIcon base = m_themedIcon ? TrayIcon::icon(m_panelTone) : TrayIcon::builtIn(m_panelTone);
    m_tray->setIcon(TrayIcon::withState(base, m_unread, state, m_panelTone));
    m_tray->setToolTip(TrayIcon::toolTip(m_unread, state, m_inbox ? m_inbox->status() : QString()));
}

OstrelDelegate::~OstrelDelegate() {
    if (m_localMonitors)
        qApp->removeEventFilter(this);
    // Neither window was given a parent, so both are deleted here. Both were handed the activities
    // by reference, and that member is destroyed only after this body has run.
    delete m_panel;
    delete m_inboxWindow;
}

void OstrelDelegate::applicationDidFinishLaunching(const QStringList& arguments) {
    // Closing the inbox window leaves the application in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    createTray();
    registerHotKey();
    restoreMonitorControls();
    observeScreensAndWake();
    m_selfCheck = new SelfCheck(*this, this);
    // The window (the most of a launch's work: its widgets, the fonts' first use, the first frame)
    // comes on the loop's next turn: the key is grabbed before it, so that a press made while it is
    // built comes to us (answered right after it) instead of going to the focused application.
    QTimer::singleShot(0, this, [this, arguments] {
        showInbox();
        m_selfCheck->verifyUIIfRequested(arguments);
        openUrls(urlsIn(arguments));
        Q_EMIT launched();
    });
}

void OstrelDelegate::restoreMonitorControls() {
    m_platform.brightness.reapply();
    // Only a stored number below 100 starts the volume path; anything else leaves the sound alone.
    const QVariant stored =
        QSettings(QStringLiteral("Ostrel"), QStringLiteral("Ostrel")).value(QStringLiteral("systemVolume"));
    bool number = false;
    const double level = stored.toDouble(&number);
    if (stored.isValid() && number && level < 100)
        m_platform.volume.applyLevel(level);
}

void OstrelDelegate::observeScreensAndWake() {
    const auto watch = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, &OstrelDelegate::displaysChanged);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    // watch is copied into the connection because the local lambda is gone when this function
    // returns. A screen plugged in later needs its own geometry connection as well as the
    // immediate update.
    connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
        watch(screen);
        displaysChanged();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, &OstrelDelegate::displaysChanged);
    auto* wake = new WakeObserver(this);
    // Displays come back after the machine; give them a second.
    connect(wake, &WakeObserver::woke, this,
            [this] { QTimer::singleShot(1000, this, &OstrelDelegate::displaysChanged); });
}

void OstrelDelegate::displaysChanged() {
    m_platform.brightness.reapply();
    if (m_panel && m_panel->composer())
        m_panel->composer()->updateExternalMonitor();
}

void OstrelDelegate::quitApplication() {
    QCoreApplication::exit(0);
}

void OstrelDelegate::createTray() {
    m_menu = std::make_unique<QMenu>();
    m_menu->setObjectName(QStringLiteral("TrayMenu"));
    QAction* quick = m_menu->addAction(quickSendText());
    m_quickSend = quick;
    connect(quick, &QAction::triggered, this, &OstrelDelegate::toggle);
    QAction* open = m_menu->addAction(QStringLiteral("Open inbox"));
    connect(open, &QAction::triggered, this, &OstrelDelegate::showInbox);
    if (m_arrivals) {
        m_notifyAction = m_menu->addAction(QStringLiteral("Notify when items arrive"));
        m_notifyAction->setObjectName(QStringLiteral("notifyArrivals"));
        m_notifyAction->setCheckable(true);
        m_notifyAction->setChecked(m_arrivals->enabled());
        connect(m_notifyAction, &QAction::toggled, this, [this](bool on) {
            m_arrivals->setEnabled(on);
            QSettings(QStringLiteral("Ostrel"), QStringLiteral("Ostrel")).setValue(notificationsKey(), on);
        });
    }
    m_menu->addSeparator();
    QAction* quit = m_menu->addAction(QStringLiteral("Quit Ostrel"));
    connect(quit, &QAction::triggered, this, &OstrelDelegate::quitApplication, Qt::QueuedConnection);

    m_tray = new QSystemTrayIcon(TrayIcon::builtIn(), this);
    m_tray->setToolTip(QStringLiteral("Ostrel"));
    m_tray->setContextMenu(m_menu.get());
    updateTray();
    // Desktops that send a plain click (no menu) get the menu too, as in a menu-bar extra.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_menu->popup(QCursor::pos());
    });
    m_tray->show();
    // The tray places the icon after it is shown; then the panel behind it can be asked about.
    QTimer::singleShot(800, this, &OstrelDelegate::updatePanelTone);
}

void OstrelDelegate::updatePanelTone() {
    if (!m_tray)
        return;
    // The launch showed the compiled-in symbol; the theme's (the same, unless a theme draws its
    // own, and named for trays that draw symbolic icons themselves) takes its place now.
    if (!m_themedIcon) {
        m_themedIcon = true;
        updateTray();
    }
    // Until a tray has taken the icon its place is unknown (a panel that starts after the
    // application, or a slow one): ask again for a while rather than stay with the grey symbol.
    if (m_tray->geometry().isEmpty() && ++m_toneTries < 40) {
        QTimer::singleShot(500, this, &OstrelDelegate::updatePanelTone);
        return;
    }
    const TrayIcon::PanelTone tone = TrayIcon::panelTone(m_tray->geometry());
    qCInfo(lcApp) << "tray icon" << TrayIcon::iconName(tone) << "at" << m_tray->geometry();
    if (tone == m_panelTone)
        return;
    m_panelTone = tone;
    updateTray();
}

void OstrelDelegate::registerHotKey() {
    m_hotKey = m_hotKeyFactory ? m_hotKeyFactory(this) : HotKey::create(this);
    connect(m_hotKey.get(), &HotKey::activated, this, &OstrelDelegate::hotKeyPressed);
    connect(m_hotKey.get(), &HotKey::bindingChanged, this, &OstrelDelegate::showBinding);
    if (const int status = m_hotKey->registerShortcut(); status != 0) {
        systemLog(QStringLiteral("Ostrel shortcut registration failed: %1").arg(status));
        // The offer is a question of the inbox window, which comes on the loop's next turn.
        connect(
            this, &OstrelDelegate::launched, this,
            [this] { GnomeShortcutOffer::offerIfUseful(m_inboxWindow); }, Qt::SingleShotConnection);
    }
}

int OstrelDelegate::inboxHeight(int visibleHeight) {
    if (visibleHeight < 0)
        return 800;
    // Leaves 90 pixels of the screen free and keeps the result from 600 to 800. A visible height
    // of 1000 gives 800, 780 gives 690, and 650 gives 600. A negative height stands for no screen.
    return std::min(std::max(visibleHeight - 90, 600), 800);
}

QString OstrelDelegate::bindingText() const {
    return m_hotKey ? m_hotKey->binding() : HotKey::defaultBinding();
}

QString OstrelDelegate::quickSendText() const {
    return QStringLiteral("Quick send  ") + bindingText();
}

void OstrelDelegate::showBinding() {
    if (m_quickSend)
        m_quickSend->setText(quickSendText());
    if (m_inboxWindow)
        m_inboxWindow->view()->setHotKeyText(bindingText());
}

void OstrelDelegate::showInbox() {
    if (!m_inboxWindow && m_inbox) {
        QScreen* primary = QGuiApplication::primaryScreen();
        const int h = inboxHeight(primary ? primary->availableGeometry().height() : -1);
        m_inboxWindow = new InboxWindow(*m_inbox, m_platform, *m_activities, h);
        m_inboxWindow->placeFirstTime();
        showBinding();
        connect(m_inboxWindow, &InboxWindow::seen, this, [this] { setUnread(0); });
    }
    if (!m_inboxWindow)
        return;
    if (m_inboxWindow->isMinimized())
        m_inboxWindow->showNormal();
    m_inboxWindow->show();
    m_inboxWindow->raise();
    m_inboxWindow->activateWindow();
}

void OstrelDelegate::openUrls(const QStringList& urls) {
    const auto it = std::find_if(urls.begin(), urls.end(), [](const QString& url) {
        return url.startsWith(u"ostrel:"); // exactly: "Ostrel" is another scheme
    });
    if (it == urls.end() || !m_inbox)
        return;
    m_inbox->reload();
    m_inbox->syncNow(); // not awaited; a no-op while another pass runs
    // A URL can come from any web page through the browser's handler: it shows the panel, but does
    // not make the activities' status commands run as a person's hot key does.
    showOrDismiss(false);
}

QStringList OstrelDelegate::urlsIn(const QStringList& arguments) {
    QStringList urls;
    for (const QString& argument : arguments) {
        // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
        const qsizetype colon = argument.indexOf(u':');
        // A colon position of 0 or -1 means no scheme, and this also keeps at(0) off an empty
        // string. isLetter accepts letters of any script, hence the separate ASCII limit.
        // "ostrel:x" passes, while "--verify-ui" and "/tmp/a:b" do not.
        if (colon <= 0 || !argument.at(0).isLetter() || argument.at(0).unicode() > 127)
            continue;
        const bool scheme = std::all_of(argument.begin(), argument.begin() + colon, [](QChar c) {
            return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.');
        });
        if (scheme)
            urls << argument;
    }
    return urls;
}

void OstrelDelegate::handleRelaunch(const QStringList& arguments) {
    const QStringList urls = urlsIn(arguments);
    // A URL of any scheme takes this branch, so one that is not "ostrel:" opens neither the panel
    // nor the inbox window.
    if (!urls.isEmpty())
        openUrls(urls);
    else if (!arguments.contains(QStringLiteral("--verify-ui")))
        showInbox(); // the desktop's "reopen": launching a running application brings its window back
}

QPoint OstrelDelegate::panelOrigin(QPoint pointer, QRect visible, int size) {
    // Centres a square of the given size on the pointer, then pushes it back inside the visible
    // area. With an area 1920 wide from 0 and size 300, a pointer at x 50 gives -100 and then 0,
    // and one at x 1900 gives 1750 and then 1620. The far-edge limit is applied last, so it wins
    // when the area is smaller than the panel.
    const int half = size / 2;
    int x = std::max(pointer.x() - half, visible.left());
    x = std::min(x, visible.left() + visible.width() - size);
    int y = std::max(pointer.y() - half, visible.top());
    y = std::min(y, visible.top() + visible.height() - size);
    return {x, y};
}

bool OstrelDelegate::placesAtPointer() {
    // A Wayland client neither learns where the pointer is outside its own surfaces nor chooses
    // where its windows go.
    return !QGuiApplication::platformName().startsWith(u"wayland");
}

QScreen* OstrelDelegate::activeScreen() {
    if (const QWindow* focused = QGuiApplication::focusWindow())
        if (focused->screen())
            return focused->screen();
    if (m_inboxWindow && m_inboxWindow->isVisible() && m_inboxWindow->screen())
        return m_inboxWindow->screen();
    return QGuiApplication::primaryScreen();
}

void OstrelDelegate::position(FloatingPanel* panel) {
    if (!placesAtPointer()) {
        // Centred on the active screen: what the compositor is asked for, and where it puts a
        // fixed-size window of its own accord.
        if (QScreen* screen = activeScreen()) {
            const QRect visible = screen->availableGeometry();
            panel->move(panelOrigin(visible.topLeft() + QPoint(visible.width() / 2, visible.height() / 2),
                                    visible, panel->width()));
        }
        return;
    }
    const QPoint m = QCursor::pos();
    QScreen* screen = nullptr;
    for (QScreen* s : QGuiApplication::screens())
        if (s->geometry().contains(m)) {
            screen = s;
            break;
        }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return; // no screen at all: the panel stays where it was
    panel->move(panelOrigin(m, screen->availableGeometry(), panel->width()));
}

void OstrelDelegate::toggle() {
    showOrDismiss(true);
}

void OstrelDelegate::showOrDismiss(bool refreshActivities) {
    if (m_panel && m_panel->isVisible()) {
        Q_EMIT ostrelDismiss();
        return;
    }
    if (!m_panel) {
        if (!m_inbox)
            return;
        createPanel();
    }
    // The strip reads the activities' running state each time it is shown, unless told not to.
    for (OstrelActivityStack* strip : m_panel->findChildren<OstrelActivityStack*>())
        strip->setRefreshOnShow(refreshActivities);
    position(m_panel);
    m_panel->showAsKey();
    startIdleWatch();
}

void OstrelDelegate::hotKeyPressed() {
    watchLocally(); // the keys that follow pass the application's event filter
    m_held.push_back(HeldInput{true, m_hotKey->lastPressTime(), nullptr, nullptr});
    if (m_replayScheduled)
        return;
    m_replayScheduled = true;
    QMetaObject::invokeMethod(this, &OstrelDelegate::replayHeldInput, Qt::QueuedConnection);
}

void OstrelDelegate::replayHeldInput() {
    m_replayScheduled = false;
    m_replaying = true;
    while (!m_held.empty()) {
        HeldInput input = std::move(m_held.front());
        m_held.pop_front();
        if (!input.hotKey) {
            deliverHeldKey(input.receiver, input.key.get());
            continue;
        }
        const bool dismissing = m_panel && m_panel->isVisible();
        toggle();
        m_keysToPanel = !dismissing && m_panel && m_panel->isVisible();
    }
    m_replaying = false;
    giveKeyboardBack();
}

void OstrelDelegate::deliverHeldKey(QObject* receiver, QKeyEvent* key) {
    if (m_keysToPanel && m_panel && m_panel->isVisible()) {
        // Straight to the editor: the window manager may not have focused the panel yet.
        QCoreApplication::sendEvent(m_panel->composer()->editor(), key);
        return;
    }
    if (receiver) {
        const bool replaying = std::exchange(m_replaying, true);
        QCoreApplication::sendEvent(receiver, key);
        m_replaying = replaying;
    }
}

void OstrelDelegate::giveKeyboardBack() {
    if (!m_held.empty() || (m_panel && m_panel->isVisible()))
        return;
    m_keysToPanel = false;
    if (m_hotKey)
        m_hotKey->releaseKeyboard();
}

bool OstrelDelegate::takesKey(QObject* watched) const {
    if (m_replaying || !watched->isWindowType())
        return false;                                 // each key once, where it first arrives: at its window
    return !m_held.empty() || takesForPanel(watched); // after a hot key whose panel is not up yet
}

bool OstrelDelegate::takesForPanel(QObject* watched) const {
    if (!m_keysToPanel || !m_panel || !m_panel->isVisible() || m_panel->hasSheet() ||
        FloatingPanel::applicationModalOpen())
        return false;
    // The panel is up: keys for any other window of ours, or for the panel before its editor has
    // the focus, belong to the editor.
    const QWidget* focus = m_panel->focusWidget();
    return watched != m_panel->windowHandle() || !focus || focus == m_panel;
}

void OstrelDelegate::createPanel() {
    m_panel = new FloatingPanel();
    connect(m_panel, &FloatingPanel::hidden, this, &OstrelDelegate::giveKeyboardBack);
    auto* composer = new RadialComposer(*m_inbox, m_platform, *m_activities, false);
    QPointer<FloatingPanel> weak = m_panel;
    composer->setClose([weak] {
        if (weak)
            weak->hide();
    });
    composer->setMonitorControls(new BrightnessSlider(m_platform.brightness, m_platform.volume));
    m_panel->setComposer(composer);
    connect(this, &OstrelDelegate::ostrelDismiss, composer, &RadialComposer::commitAndClose);
    connect(m_panel, &FloatingPanel::dismissRequested, this, &OstrelDelegate::ostrelDismiss);
    m_idle = new PanelIdleWatch(m_panel, {}, {}, {}, this);
    connect(composer, &RadialComposer::userActivity, m_idle, &PanelIdleWatch::wake);
}

void OstrelDelegate::watchLocally() {
    if (m_localMonitors)
        return;
    // Keys and clicks in any window of ours.
    qApp->installEventFilter(this);
    m_localMonitors = true;
}

void OstrelDelegate::startIdleWatch() {
    m_idle->start();
    watchLocally();
    if (!m_outsideGlobal) {
        m_outsideGlobal = new OutsideClickMonitor(this);
        if (!m_outsideGlobal->start())
            qCInfo(lcApp)
                << "clicks in other applications cannot be watched here; the panel stays until dismissed";
        connect(
            m_outsideGlobal, &OutsideClickMonitor::pressed, this,
            [this](QPoint native) {
                QScreen* screen = QGuiApplication::primaryScreen();
                const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
                const QPoint global(qRound(native.x() / ratio), qRound(native.y() / ratio));
                // Presses in our own windows are seen by the local watch already, except in
                // windows a dialog blocks: those get no mouse events at all.
                if (!seenByLocalWatch(QApplication::widgetAt(global)))
                    dismissOnOutsideClick(global);
            },
            Qt::QueuedConnection);
    }
}

bool OstrelDelegate::seenByLocalWatch(QWidget* widget) {
    // No widget of ours at that point means the press went to another application or the desktop,
    // which the event filter cannot see.
    if (!widget)
        return false;
    QWidget* top = widget->window();
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || top == modal || modal->isAncestorOf(top))
        return true;
    // An application-modal dialog blocks our other windows, so a press there reaches only the
    // monitor.
    if (modal->windowModality() == Qt::ApplicationModal)
        return false;
    // A window-modal dialog blocks just the windows in its parent chain. With a sheet over the
    // inbox window, a press on that window returns false here, but a press on the separate panel
    // counts as seen.
    for (QWidget* p = modal->parentWidget(); p; p = p->parentWidget())
        if (p->window() == top)
            return false; // a sheet on this window blocks it
    return true;
}

bool OstrelDelegate::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (event->type() == QEvent::KeyPress && watched->isWindowType())
            qCDebug(lcKeys) << "key" << static_cast<QKeyEvent*>(event)->text() << "at"
                            << watched->objectName()
                            << (takesKey(watched) ? (m_held.empty() ? "to the editor" : "held")
                                                  : "on its way")
                            << "panel focus" << (m_panel ? m_panel->focusWidget() : nullptr);
        if (takesKey(watched)) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // The window system hands keys on later than the hot key's press: one typed before a
            // press still waiting in line goes before it.
            const auto time = uint32_t(key->timestamp());
            auto at = m_held.end();
            while (at != m_held.begin() && std::prev(at)->hotKey && std::prev(at)->time != 0 &&
                   int32_t(time - std::prev(at)->time) < 0)
                --at;
            if (at == m_held.begin()) {
                if (!takesForPanel(watched))
                    break; // where it was going
                std::unique_ptr<QKeyEvent> copy(static_cast<QKeyEvent*>(key->clone()));
                deliverHeldKey(watched, copy.get());
                return true;
            }
            m_held.insert(at, HeldInput{false, time,
                                        std::unique_ptr<QKeyEvent>(static_cast<QKeyEvent*>(key->clone())),
                                        watched});
            return true;
        }
        if (event->type() == QEvent::KeyPress && m_idle)
            m_idle->wake();
        break;
    case QEvent::MouseButtonPress: {
        // Only once per click: the event reaches the window first, then each widget it passes.
        if (!watched->isWindowType())
            break;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton)
            dismissOnOutsideClick(mouse->globalPosition().toPoint());
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void OstrelDelegate::dismissOnOutsideClick(QPoint global) {
    // Clicks keep arriving after the panel has closed, so a hidden one must be ruled out first. An
    // open dialog or sheet also holds the panel, because clicks meant for it would land outside
    // the face.
    if (!m_panel || !m_panel->isVisible() || FloatingPanel::applicationModalOpen() || m_panel->hasSheet())
        return;
    // The test is against the face, not the window's rectangle, so the panel itself decides which
    // points count as inside.
    if (m_panel->faceContains(global))
        return;
    Q_EMIT ostrelDismiss();
}
