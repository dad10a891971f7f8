// The panel's placement, face, idle watch and the delegate's operations, on the offscreen platform
// with a fake hot key. What needs a real X server is in tst_app_x11.

#include "app/inboxwindow.h"
#include "app/ostreldelegate.h"
#include "app/runtime.h"
#include "app/selfcheck.h"
#include "core/activities.h"
#include "core/inbox.h"
#include "fakehotkey.h"
#include "fakeplatform.h"
#include "platform/systemvolume.h"
#include "testsupport.h"
#include "ui/activitystack.h"
#include "ui/composer/radialcomposer.h"
#include "ui/composer/scaledcomposer.h"
#include "ui/controlslider.h"
#include "ui/inbox/inboxview.h"
#include "ui/panel/floatingpanel.h"
#include "ui/panel/idlewatch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTextEdit>
#include <algorithm>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
// Every text a widget tree shows or speaks: labels, buttons, placeholders, tooltips, accessible
// names and descriptions, window titles and the texts of its actions.
QStringList textsOf(QWidget* root) {
    QStringList texts;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        texts << w->windowTitle() << w->toolTip() << w->statusTip() << w->whatsThis() << w->accessibleName()
              << w->accessibleDescription();
        if (auto* label = qobject_cast<QLabel*>(w))
            texts << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            texts << button->text();
        if (auto* line = qobject_cast<QLineEdit*>(w))
            texts << line->placeholderText();
        if (auto* edit = qobject_cast<QTextEdit*>(w))
            texts << edit->placeholderText();
        if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
            texts << edit->placeholderText();
        for (QAction* a : w->actions())
            texts << a->text() << a->toolTip() << a->statusTip();
    }
    texts.removeAll(QString());
    texts.removeDuplicates(); // an action's tooltip is its text unless set
    return texts;
}

// The texts that speak another platform's keyboard or name this computer as another platform's.
QStringList foreignWords(const QStringList& texts) {
    static const QStringList marks = {u"⌘"_s, u"⌥"_s, u"⌃"_s, u"Option"_s, u"Command"_s, u"your Mac"_s};
    QStringList found;
    for (const QString& text : texts)
        if (std::any_of(marks.cbegin(), marks.cend(), [&](const QString& m) { return text.contains(m); }))
            found << text;
    return found;
}

struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    PanelIdleWatch::Clock clock() {
        return [this] { return now; };
    }
};

// The launch sequence to its last step: the inbox window comes on the event loop's next turn.
bool launch(OstrelDelegate& delegate) {
    QSignalSpy launched(&delegate, &OstrelDelegate::launched);
    delegate.applicationDidFinishLaunching({});
    return launched.wait(5000);
}
} // namespace

class TestPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void placement_data() {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QRect>("visible");
        QTest::addColumn<QPoint>("origin");
        const QRect screen(0, 30, 1280, 770);
        // The panel is 420 by 420 and is centred on the pointer: 640 - 210 = 430 and 400 - 210 =
        // 190.
        QTest::newRow("centred") << QPoint(640, 400) << screen << QPoint(430, 190);
        // 50 - 210 = -160 lies left of the screen, so x is held at the visible area's left edge,
        // 0.
        QTest::newRow("near the left edge") << QPoint(50, 400) << screen << QPoint(0, 190);
        // 40 - 210 = -170 is held at 30, where the visible area begins, not at the top of the
        // screen.
        QTest::newRow("near the top, under the bar") << QPoint(640, 40) << screen << QPoint(430, 30);
        // 1279 - 210 = 1069 and 799 - 210 = 589 would run off the area. The furthest origin that
        // fits is 1280 - 420 = 860 across and 30 + 770 - 420 = 380 down.
        QTest::newRow("bottom-right corner") << QPoint(1279, 799) << screen << QPoint(860, 380);
        // 1400 - 210 = 1190 would reach onto the first screen, so x is held at 1280, this screen's
        // own left edge; 300 - 210 = 90 fits as it is.
        QTest::newRow("second screen") << QPoint(1400, 300) << QRect(1280, 0, 1920, 1080) << QPoint(1280, 90);
        // When the panel cannot fit, the two limits contradict each other: at least 0, at most 300
        // - 420 = -120. The expected -120 means the right and bottom limit has the last word;
        // applying the limits in the other order would give 0.
        QTest::newRow("area smaller than the panel")
            << QPoint(100, 100) << QRect(0, 0, 300, 300) << QPoint(-120, -120);
    }
    void placement() {
        QFETCH(QPoint, pointer);
        QFETCH(QRect, visible);
        QFETCH(QPoint, origin);
        QCOMPARE(OstrelDelegate::panelOrigin(pointer, visible, FloatingPanel::Size), origin);
    }

    void inboxHeight_data() {
        QTest::addColumn<int>("visibleHeight");
        QTest::addColumn<int>("height");
        // The rows fit a height of 90 less than the visible one, held between 600 and 800: 700
        // gives 610, 650 would give 560 and becomes 600, 1200 would give 1110 and becomes 800.
        QTest::newRow("700") << 700 << 610;
        QTest::newRow("600") << 600 << 600;
        QTest::newRow("650") << 650 << 600;
        QTest::newRow("1200") << 1200 << 800;
        // The exact upper boundary: 890 - 90 = 800, reached without being cut.
        QTest::newRow("890") << 890 << 800;
        // A negative height stands for no screen and must be handled apart: the same arithmetic
        // would give -91 and so the minimum of 600, not 800.
        QTest::newRow("no screen") << -1 << 800;
    }
    void inboxHeight() {
        QFETCH(int, visibleHeight);
        QFETCH(int, height);
        QCOMPARE(OstrelDelegate::inboxHeight(visibleHeight), height);
    }

    void faceHitTest_data() {
        QTest::addColumn<QPoint>("offset"); // from the panel's centre
        QTest::addColumn<bool>("inside");
        QTest::newRow("centre") << QPoint(0, 0) << true;
        // The face is a circle of radius 210 and its rim belongs to it; the next row, one pixel
        // further, is outside.
        QTest::newRow("on the rim") << QPoint(210, 0) << true;
        QTest::newRow("one past the rim") << QPoint(211, 0) << false;
        // Inside the panel's square but outside the circle: the distance from the centre is about
        // 283, more than 210.
        QTest::newRow("transparent corner") << QPoint(-200, -200) << false;
        QTest::newRow("far away") << QPoint(900, 40) << false;
    }
    void faceHitTest() {
        QFETCH(QPoint, offset);
        QFETCH(bool, inside);
        FloatingPanel panel;
        panel.move(100, 50);
        // faceContains() takes screen coordinates. With the panel moved to (100, 50), its centre
        // is at (100 + 210, 50 + 210) = (310, 260).
        QCOMPARE(panel.faceContains(QPoint(310, 260) + offset), inside);
    }

    void report_data() {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<std::optional<QRect>>("frame");
        QTest::addColumn<QString>("text");
        // The report is compared as a whole, so the single decimal place, the wrapping around a
        // present frame and the final newline are all part of what is fixed here.
        QTest::newRow("shown") << true << std::optional<QRect>(QRect(430, 190, 420, 420))
                               << QStringLiteral(
                                      "Panel visible: true\nPanel frame: Optional((430.0, 190.0, 420.0, "
                                      "420.0))\nPointer: (640.0, 400.0)\n");
        QTest::newRow("no panel") << false << std::optional<QRect>()
                                  << QStringLiteral(
                                         "Panel visible: false\nPanel frame: nil\nPointer: (640.0, 400.0)\n");
    }
    void report() {
        QFETCH(bool, visible);
        QFETCH(std::optional<QRect>, frame);
        QFETCH(QString, text);
        QCOMPARE(SelfCheck::report(visible, frame, QPoint(640, 400)), text);
    }

    // ---- idle watch, on a clock of the test's own ----

    void idleFadesAfterTenSecondsAndHides() {
        FloatingPanel panel;
        FakeClock t;
        // The watch gets its time, pointer position and modal state as functions, so nothing here
        // depends on the real pointer. (5000, 5000) is far from the face and would never count as
        // activity.
        PanelIdleWatch watch(
            &panel, t.clock(), [] { return QPoint(5000, 5000); }, [] { return false; });
        QSignalSpy faded(&watch, &PanelIdleWatch::fadedOut);
        panel.show();
        watch.start();
        QVERIFY(watch.ticking());
        // 9.8 s of idleness is not enough, while the next step to exactly 10 s is: the limit
        // itself already starts the fade.
        t.now += 9800ms;
        watch.tick();
        QVERIFY(!watch.fading());
        t.now += 200ms;
        watch.tick();
        QVERIFY(watch.fading());
        // The fake clock stands still while this waits, so the fade has to run on real time,
        // through the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!panel.isVisible(), 6000);
        QCOMPARE(faded.size(), 1);
        QCOMPARE(panel.windowOpacity(), 1.0); // ready for the next show
        QVERIFY(!watch.fading());
        watch.tick(); // the first tick after hiding stops the timer
        QVERIFY(!watch.ticking());
    }

    // Activity in any of its forms keeps the panel from fading.
    void activityKeepsThePanel_data() {
        QTest::addColumn<QPoint>("pointer"); // relative to the panel's centre
        QTest::addColumn<bool>("modal");
        QTest::addColumn<bool>("sheet");
        // At offset (100, 100) the pointer is about 141 from the centre, within the face. The
        // other two rows put it 2000 away, so that just the dialog or the sheet can be what keeps
        // the panel.
        QTest::newRow("pointer over the face") << QPoint(100, 100) << false << false;
        QTest::newRow("modal dialog") << QPoint(2000, 0) << true << false;
        QTest::newRow("sheet on the panel") << QPoint(2000, 0) << false << true;
    }
    void activityKeepsThePanel() {
        QFETCH(QPoint, pointer);
        QFETCH(bool, modal);
        QFETCH(bool, sheet);
        FloatingPanel panel;
        panel.move(0, 0);
        FakeClock t;
        // The pointer function adds the row's offset to (210, 210), the centre of a panel placed
        // at (0, 0).
        PanelIdleWatch watch(
            &panel, t.clock(), [&] { return QPoint(210, 210) + pointer; }, [&] { return modal; });
        panel.show();
        // Parented to the panel in every row but shown in the sheet row alone; a child dialog that
        // is not visible must not count as a sheet.
        QDialog dialog(&panel);
        if (sheet) {
            dialog.setWindowModality(Qt::WindowModal);
            dialog.show();
        }
        watch.start();
        for (int i = 0; i < 60; ++i) { // 12 s of ticks
            t.now += 200ms;
            watch.tick();
        }
        QVERIFY(!watch.fading());
        QVERIFY(panel.isVisible());
    }

    void activityDuringTheFadeBringsThePanelBack() {
        FloatingPanel panel;
        FakeClock t;
        PanelIdleWatch watch(
            &panel, t.clock(), [] { return QPoint(5000, 5000); }, [] { return false; });
        panel.show();
        watch.start();
        t.now += 10s;
        watch.tick();
        QVERIFY(watch.fading());
        // Real time has to pass for the opacity to drop below 1; otherwise wake() would have
        // nothing to bring back and the check after it would prove nothing.
        QTest::qWait(300);
        QVERIFY(panel.windowOpacity() < 1.0);
        watch.wake();
        QVERIFY(!watch.fading());
        QTRY_COMPARE_WITH_TIMEOUT(panel.windowOpacity(), 1.0, 2000);
        QTest::qWait(2600); // past the end the fade-out would have had
        QVERIFY(panel.isVisible());
        // And idling again starts a new fade only after another ten seconds.
        t.now += 9s;
        // The fake clock is now 19 s past the start but 9 s past wake(). Had wake() not restarted
        // the idle period, this tick would begin a new fade.
        watch.tick();
        QVERIFY(!watch.fading());
    }

    // ---- the delegate, with a fake hot key ----

    void init() {
        storage = std::make_unique<TempStorage>();
        qputenv("XDG_CONFIG_HOME", storage->container().toUtf8() + "/config");
        inbox = std::make_unique<Inbox>(storage->settings, false, Transport{});
        monitors = std::make_unique<FakeMonitors>();
        delegate = std::make_unique<OstrelDelegate>(inbox.get(), monitors->platform(clipboard));
        delegate->setHotKeyFactory([this](QObject* parent) {
            auto key = std::make_unique<FakeHotKey>(hotKeyStatus, parent);
            hotKey = key.get();
            return key;
        });
    }
    void cleanup() {
        // The settings file is the process's (Qt resolves its folder once): levels set by a test
        // must not reach the next.
        QSettings defaults(QStringLiteral("Ostrel"), QStringLiteral("Ostrel"));
        defaults.remove(QStringLiteral("softBrightness"));
        defaults.remove(QStringLiteral("systemVolume"));
        delegate.reset();
        monitors.reset();
        inbox.reset();
        storage.reset();
        hotKeyStatus = 0;
    }

    // The inbox window (its sheets included), the panel and the tray menu say what a Linux keyboard
    // and user say. The planted rows show the walk finds such a text where a view would show it.
    void linuxWords_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("planted");
        for (const char* view : {"inbox window", "panel", "tray menu"})
            QTest::newRow(view) << QString::fromLatin1(view) << QString();
        QTest::newRow("planted label") << u"inbox window"_s << u"⌘V paste"_s;
        QTest::newRow("planted tooltip") << u"panel"_s << u"Option-click"_s;
        QTest::newRow("planted menu action") << u"tray menu"_s << u"Show on your Mac"_s;
    }
    void linuxWords() {
        QFETCH(QString, view);
        QFETCH(QString, planted);
        QVERIFY(launch(*delegate));
        delegate->trayMenu()->actions().first()->trigger(); // makes the panel
        QVERIFY(delegate->panel());
        QVERIFY(delegate->inboxWindow());
        QStringList texts;
        if (view == u"inbox window") {
            if (!planted.isEmpty())
                new QLabel(planted, delegate->inboxWindow());
            texts = textsOf(delegate->inboxWindow());
            QVERIFY(texts.contains(u"Press Ctrl+Alt+Space to open Quick Send anywhere on this computer."_s));
        } else if (view == u"panel") {
            if (!planted.isEmpty())
                delegate->panel()->findChildren<QWidget*>().value(0)->setToolTip(planted);
            texts = textsOf(delegate->panel());
            QVERIFY(texts.contains(u"Ctrl+V paste · Enter send · Shift+Enter line break"_s));
        } else {
            if (!planted.isEmpty())
                delegate->trayMenu()->addAction(planted);
            texts = textsOf(delegate->trayMenu());
            QVERIFY(texts.contains(u"Quick send  Ctrl+Alt+Space"_s));
        }
        QCOMPARE(foreignWords(texts), planted.isEmpty() ? QStringList() : QStringList{planted});
    }

    // The texts that name the hot key follow the keys it is bound to, at launch and when the user
    // binds it anew (the portal reports both).
    void hotKeyTextsFollowTheBinding_data() {
        QTest::addColumn<QStringList>("bindings"); // reported one after another; "" is the default
        QTest::addColumn<QString>("shown");
        QTest::newRow("default") << QStringList{} << u"Ctrl+Alt+Space"_s;
        QTest::newRow("bound elsewhere") << QStringList{u"Super+Space"_s} << u"Super+Space"_s;
        QTest::newRow("rebound by the user")
            << QStringList{u"Super+Space"_s, u"Ctrl+Shift+K"_s} << u"Ctrl+Shift+K"_s;
        QTest::newRow("back to the default")
            << QStringList{u"Super+Space"_s, QString()} << u"Ctrl+Alt+Space"_s;
        QTest::newRow("blank description") << QStringList{u"  "_s} << u"Ctrl+Alt+Space"_s;
    }
    void hotKeyTextsFollowTheBinding() {
        QFETCH(QStringList, bindings);
        QFETCH(QString, shown);
        QVERIFY(launch(*delegate));
        QVERIFY(hotKey);
        for (const QString& keys : bindings)
            hotKey->bind(keys);
        QCOMPARE(delegate->trayMenu()->actions().first()->text(), u"Quick send  "_s + shown);
        const auto* welcome = delegate->inboxWindow()->findChild<QLabel*>(u"welcomeHotKey"_s);
        QVERIFY(welcome);
        QCOMPARE(welcome->text(), u"Press "_s + shown + u" to open Quick Send anywhere on this computer."_s);
    }

    // What main() connects: a copy reaches the clipboard, every write of the folder the widgets.
    void modelRequestsReachTheDesktop() {
        FakeClipboard desktopClipboard;
        FakeWidgetCenter widgets;
        connectToDesktop(*inbox, desktopClipboard, widgets);
        QVERIFY(inbox->save(u"to the desktop"_s, std::nullopt, std::nullopt));
        // The pending file, then the history it was merged into, once the writer thread wrote them.
        inbox->waitForWrites();
        QCOMPARE(widgets.reloads, 2);
        QVERIFY(desktopClipboard.written.isEmpty());
        inbox->copy(inbox->entries().constFirst());
        const PasteboardContent plain{std::nullopt, std::nullopt, u"to the desktop"_s};
        QCOMPARE(desktopClipboard.written, QList<PasteboardContent>{plain});
        QCOMPARE(widgets.reloads, 2);
    }

    // The panel's composer pastes from the clipboard the delegate was given.
    void panelPastesFromTheGivenClipboard() {
        QVERIFY(launch(*delegate));
        delegate->toggle();
        QVERIFY(delegate->panel());
        auto* composer = delegate->panel()->findChild<RadialComposer*>();
        QVERIFY(composer);
        clipboard.content.text = u"from the given clipboard"_s;
        composer->paste();
        QCOMPARE(clipboard.reads, 1);
        QCOMPARE(composer->plainText(), u"from the given clipboard"_s);
    }

    // The panel and the inbox window show the one list kept in the inbox's folder: a change made
    // through one is on the other's strip at once, and saved there.
    void bothComposersShowTheOneActivityList() {
        OstrelActivity docs;
        docs.name = u"Docs"_s;
        docs.destination = u"https://example.org/docs"_s;
        storage->put(OstrelActivities::fileName, OstrelActivityList::toJson({docs}));
        OstrelDelegate fresh(inbox.get(), monitors->platform(clipboard)); // reads the file as it is now
        fresh.toggle();
        fresh.showInbox();
        QVERIFY(fresh.panel() && fresh.inboxWindow());
        auto* inPanel = fresh.panel()->findChild<OstrelActivityStack*>();
        // The window's composer lives in a scaling scene, outside the window's children.
        auto* slot = fresh.inboxWindow()->view()->composerSlot();
        QVERIFY(inPanel && slot);
        auto* inWindow = slot->composer()->findChild<OstrelActivityStack*>();
        QVERIFY(inWindow);
        QVERIFY(inPanel->buttonFor(docs.id) && inWindow->buttonFor(docs.id));

        OstrelActivity lamp;
        lamp.name = u"Lamp"_s;
        lamp.destination = u"https://example.org/lamp"_s;
        fresh.activities()->setItems({docs, lamp});
        fresh.activities()->save();
        QVERIFY(inPanel->buttonFor(lamp.id) && inWindow->buttonFor(lamp.id));
        QCOMPARE(OstrelActivityList::fromJson(storage->get(OstrelActivities::fileName)).size(), 2);
    }

    // The panel's sliders and the inbox window's show the same levels, whichever was made first and
    // whichever moved: no stale thumb is left to drag the displays back with.
    void bothComposersShowTheSameLevels() {
        delegate->toggle(); // the panel first
        delegate->showInbox();
        QVERIFY(delegate->panel() && delegate->inboxWindow());
        auto* inPanel = delegate->panel()->findChild<BrightnessSlider*>();
        auto* slot = delegate->inboxWindow()->view()->composerSlot();
        QVERIFY(inPanel && slot);
        auto* inWindow = slot->composer()->findChild<BrightnessSlider*>();
        QVERIFY(inWindow);

        inWindow->brightness()->slider()->setValue(4800);
        inWindow->volume()->slider()->setValue(3700);
        QCOMPARE(inPanel->brightness()->text(), u"48"_s);
        QCOMPARE(inPanel->volume()->text(), u"37"_s);
        QCOMPARE(inPanel->volume()->slider()->value(), 3700);
        QCOMPARE(monitors->volume.gain(), SystemVolume::gainForLevel(37));

        inPanel->volume()->slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(inWindow->volume()->text(), u"38"_s);
        QCOMPARE(monitors->volume.gain(), SystemVolume::gainForLevel(38));
    }

    // With both composers alive, an activity's failure raises one alert.
    void oneFailureRaisesOneAlert() {
        delegate->toggle();
        delegate->showInbox();
        QVERIFY(delegate->panel() && delegate->inboxWindow());
        delegate->activities()->setFailure(u"Lamp failed. off"_s);
        QTest::qWait(50);
        QList<QMessageBox*> shown;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                shown << box;
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first()->text(), u"Lamp failed. off"_s);
        shown.first()->accept();
        QTRY_VERIFY(!delegate->activities()->failure());
    }

    void launchShowsTheInboxWindowAndRegistersTheKey() {
        // The key and the tray first; the window on the loop's next turn, and a press made before
        // it is built is answered once it is.
        QSignalSpy launched(delegate.get(), &OstrelDelegate::launched);
        delegate->applicationDidFinishLaunching({});
        QVERIFY(hotKey);
        QCOMPARE(hotKey->registrations, 1);
        QVERIFY(delegate->trayMenu());
        QVERIFY(!delegate->inboxWindow());
        QVERIFY(!delegate->panel()); // made on the first toggle
        hotKey->press();
        QVERIFY(launched.wait(5000));
        QTRY_VERIFY(delegate->panel() && delegate->panel()->isVisible());
        delegate->toggle();
        QTRY_VERIFY(!delegate->panel()->isVisible());
        InboxWindow* window = delegate->inboxWindow();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Ostrel"));
        QCOMPARE(window->minimumSize(), QSize(420, 600));
        QCOMPARE(window->width(), 1120);
        QVERIFY(!QApplication::quitOnLastWindowClosed());
    }

    void refusedHotKeyIsLoggedAndTheMenuStillWorks() {
        hotKeyStatus = 10;
        // The system log's line reaches standard error through its logging category; the test
        // fails unless exactly this line is logged.
        QTest::ignoreMessage(QtInfoMsg, "Ostrel shortcut registration failed: 10");
        QVERIFY(launch(*delegate));
        QVERIFY(delegate->inboxWindow()->isVisible());
        const QList<QAction*> actions = delegate->trayMenu()->actions();
        QCOMPARE(actions.size(), 5);
        QCOMPARE(actions[0]->text(), QStringLiteral("Quick send  Ctrl+Alt+Space"));
        QCOMPARE(actions[1]->text(), QStringLiteral("Open inbox"));
        QCOMPARE(actions[2]->text(), QStringLiteral("Notify when items arrive"));
        QVERIFY(actions[2]->isCheckable());
        QVERIFY(actions[3]->isSeparator());
        QCOMPARE(actions[4]->text(), QStringLiteral("Quit Ostrel"));
        actions[0]->trigger();
        QVERIFY(delegate->panel());
        QVERIFY(delegate->panel()->isVisible());
    }

    void hotKeyTogglesAndDismissalAsksTheComposer() {
        QVERIFY(launch(*delegate));
        QSignalSpy dismiss(delegate.get(), &OstrelDelegate::ostrelDismiss);
        hotKey->press();
        QTRY_VERIFY(delegate->panel() && delegate->panel()->isVisible());
        FloatingPanel* panel = delegate->panel();
        hotKey->press();
        QTRY_COMPARE(dismiss.size(), 1);
        QTRY_VERIFY(!panel->isVisible()); // the empty composer closes without sending
        QVERIFY(inbox->entries().isEmpty());
        hotKey->press();
        QTRY_VERIFY(panel->isVisible());
        QCOMPARE(delegate->panel(), panel); // made once, reused
    }

    void escapeAndClicksOutsideTheFaceDismiss_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << QStringLiteral("escape");
        QTest::newRow("transparent corner") << QStringLiteral("corner");
        QTest::newRow("inbox window") << QStringLiteral("inbox");
    }
    void escapeAndClicksOutsideTheFaceDismiss() {
        QFETCH(QString, how);
        QVERIFY(launch(*delegate));
        delegate->toggle();
        FloatingPanel* panel = delegate->panel();
        QVERIFY(panel->isVisible());
        QSignalSpy dismiss(delegate.get(), &OstrelDelegate::ostrelDismiss);
        if (how == u"escape")
            QTest::keyClick(panel, Qt::Key_Escape);
        else if (how == u"corner")
            QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
        else
            QTest::mouseClick(delegate->inboxWindow()->windowHandle(), Qt::LeftButton, {}, QPoint(40, 40));
        QVERIFY(dismiss.size() >= 1);
        QTRY_VERIFY(!panel->isVisible());
    }

    void clickOnTheFaceOrUnderAModalDialogKeeps() {
        QVERIFY(launch(*delegate));
        delegate->toggle();
        FloatingPanel* panel = delegate->panel();
        QSignalSpy dismiss(delegate.get(), &OstrelDelegate::ostrelDismiss);
        QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, QPoint(210, 30));
        QCOMPARE(dismiss.size(), 0);
        QDialog modal;
        modal.setWindowModality(Qt::ApplicationModal);
        modal.show();
        QTRY_VERIFY(QApplication::activeModalWidget());
        QTest::mouseClick(delegate->inboxWindow()->windowHandle(), Qt::LeftButton, {}, QPoint(40, 40));
        QCOMPARE(dismiss.size(), 0);
        QVERIFY(panel->isVisible());
    }

    // A sheet on the inbox window blocks only that window: clicks elsewhere still dismiss the panel.
    void sheetOnTheInboxWindowDoesNotHoldThePanel() {
        QVERIFY(launch(*delegate));
        delegate->toggle();
        FloatingPanel* panel = delegate->panel();
        QDialog sheet(delegate->inboxWindow());
        sheet.setWindowModality(Qt::WindowModal);
        sheet.show();
        QTRY_VERIFY(QApplication::activeModalWidget());
        QSignalSpy dismiss(delegate.get(), &OstrelDelegate::ostrelDismiss);
        QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(dismiss.size(), 1);
    }

    void urlsOfTheSchemeToggle_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("ostrel://compose") << QStringList{QStringLiteral("ostrel://compose")} << true;
        QTest::newRow("any path of the scheme") << QStringList{QStringLiteral("ostrel:anything")} << true;
        QTest::newRow("first matching of several")
            << QStringList{QStringLiteral("https://example.com"), QStringLiteral("ostrel://x")} << true;
        QTest::newRow("capital O") << QStringList{QStringLiteral("Ostrel://compose")} << false;
        QTest::newRow("another scheme") << QStringList{QStringLiteral("https://example.com")} << false;
        QTest::newRow("an option") << QStringList{QStringLiteral("--verify-ui")} << false;
    }
    void urlsOfTheSchemeToggle() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, toggles);
        QVERIFY(launch(*delegate));
        delegate->handleRelaunch(arguments);
        QCOMPARE(delegate->panel() && delegate->panel()->isVisible(), toggles);
    }

    void inboxWindowIsMadeOnceAndClosingHides() {
        QVERIFY(launch(*delegate));
        InboxWindow* window = delegate->inboxWindow();
        window->move(200, 120);
        const QRect frame = window->geometry();
        window->close();
        QVERIFY(!window->isVisible());
        delegate->handleRelaunch({}); // the desktop's reopen
        QCOMPARE(delegate->inboxWindow(), window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->geometry(), frame);
    }

    // The stored output volume is restored at launch only when it is a number below 100.
    void storedVolumeAtLaunch_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<float>("gain");
        QTest::newRow("absent") << QVariant() << false << 1.0f;
        QTest::newRow("100") << QVariant(100) << false << 1.0f;
        QTest::newRow("250") << QVariant(250) << false << 1.0f;
        QTest::newRow("a word") << QVariant(QStringLiteral("loud")) << false << 1.0f;
        QTest::newRow("40") << QVariant(40) << true << 0.16f;
        QTest::newRow("-5") << QVariant(-5) << true << 0.0f;
    }
    void storedVolumeAtLaunch() {
        QFETCH(QVariant, stored);
        QFETCH(bool, starts);
        QFETCH(float, gain);
        if (stored.isValid())
            QSettings(QStringLiteral("Ostrel"), QStringLiteral("Ostrel"))
                .setValue(QStringLiteral("systemVolume"), stored);
        QVERIFY(launch(*delegate));
        QCOMPARE(monitors->volume.starts > 0, starts);
        QCOMPARE(monitors->volume.gain(), gain);
    }

private:
    std::unique_ptr<TempStorage> storage;
    std::unique_ptr<Inbox> inbox;
    FakeClipboard clipboard;
    std::unique_ptr<FakeMonitors> monitors;
    std::unique_ptr<OstrelDelegate> delegate;
    // Not owned: it points at the key the factory handed over, and is to be used after a launch
    // within the same test.
    FakeHotKey* hotKey = nullptr;
    int hotKeyStatus = 0;
};

QTEST_MAIN(TestPanel)
#include "tst_panel.moc"
