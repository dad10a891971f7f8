// The inbox window's pages, navigation, layout, welcome, filter menu, sheets and keyboard access, on a
// real X server with an Inbox that has no network (its history list: tst_inboxhistory).

#include "core/badge.h"
#include "core/models/historymodel.h"
#include "fakeplatform.h"
#include "inboxfixture.h"
#include "inboxviewhelpers.h"
#include "platform/clipboard.h"
#include "richtext/richtext.h"
#include "ui/composer/radialcomposer.h"
#include "ui/composer/scaledcomposer.h"
#include "ui/inbox/connectionview.h"
#include "ui/inbox/historydelegate.h"
#include "ui/inbox/historysearch.h"
#include "ui/inbox/historyview.h"
#include "ui/inbox/sheets.h"
#include "ui/style/style.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>

// Drives a live InboxView through its setters, clicks and key presses, then checks both the view's
// state flags and the widgets on screen. Most tests build a ViewFixture of their own, so pages,
// sheets and collapsed state do not leak between data rows, while welcomeOnFirstRun and filterMenu
// also assemble a view by hand. State flags are compared at once after an action, whereas sheets
// are polled, since a dialog may appear or vanish a little later than its flag changes. Functions
// ending in _data supply the rows for the test of the same name.
class TestInboxView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the first test function, so the environment is in place
    // before any view or settings object exists.
    void initTestCase() { useWindowTestEnvironment(m_config); }

    // Every navigation control of the window, clicked from the page it lives on.
    void navigation_data() {
        // The first three columns set the scene and name the control to click; the last four are
        // the state expected afterwards. Values are streamed by position, so each row must follow
        // this order and these exact types.
        QTest::addColumn<QString>("startPage");
        QTest::addColumn<bool>("startCollapsed");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("showHistory");
        QTest::addColumn<bool>("syncSettings");
        QTest::addColumn<bool>("collapsed");
        const QString home = u"HOME"_qs, quick = u"QUICK SEND"_qs, menu = u"MENU"_qs;
        QTest::newRow("back from Quick Send")
            << quick << false << u"backButton"_qs << home << false << false << false;
        QTest::newRow("back from menu")
            << menu << false << u"backButton"_qs << home << false << false << false;
        QTest::newRow("open menu from home")
            << home << false << u"menuButton"_qs << menu << false << false << false;
        QTest::newRow("open menu from Quick Send")
            << quick << false << u"menuButton"_qs << menu << false << false << false;
        QTest::newRow("close menu") << menu << false << u"menuButton"_qs << home << false << false << false;
        // Expanding and collapsing leave the page alone: both rows start and end on Quick Send and
        // differ only in the collapsed flag.
        QTest::newRow("expand") << quick << true << u"expandButton"_qs << quick << false << false << false;
        QTest::newRow("collapse") << quick << false << u"collapseButton"_qs << quick << false << false
                                  << true;
        QTest::newRow("sidebar HOME")
            << quick << false << u"sidebarPage:HOME"_qs << home << false << false << false;
        QTest::newRow("sidebar QUICK SEND")
            << home << false << u"sidebarPage:QUICK SEND"_qs << quick << false << false << false;
        QTest::newRow("sidebar MENU")
            << home << false << u"sidebarPage:MENU"_qs << menu << false << false << false;
        QTest::newRow("sidebar MESSAGES")
            << home << false << u"sidebarMessages"_qs << home << true << false << false;
        // This control changes two things at once, moving to the menu page and raising the devices
        // sheet. The "home 03" row below lands on the same page but must leave syncSettings false.
        QTest::newRow("sidebar SET UP SYNC")
            << home << false << u"sidebarSync"_qs << menu << false << true << false;
        QTest::newRow("OPEN QUICK SEND")
            << home << false << u"openQuickSend"_qs << quick << false << false << false;
        QTest::newRow("home 01") << home << false << u"homeRow01"_qs << quick << false << false << false;
        QTest::newRow("home 02") << home << false << u"homeRow02"_qs << home << true << false << false;
        QTest::newRow("home 03 shows the menu without the sheet")
            << home << false << u"homeRow03"_qs << menu << false << false << false;
        QTest::newRow("menu 01") << menu << false << u"menuRow01"_qs << home << false << false << false;
        QTest::newRow("menu 02") << menu << false << u"menuRow02"_qs << quick << false << false << false;
        // Messages open as a sheet over the current page, so the page stays MENU here, just as it
        // stays HOME for the sidebar and "home 02" rows.
        QTest::newRow("menu 03") << menu << false << u"menuRow03"_qs << menu << true << false << false;
        QTest::newRow("menu 04") << menu << false << u"menuRow04"_qs << menu << false << true << false;
        QTest::newRow("menu 05") << menu << false << u"menuRow05"_qs << quick << false << false << false;
    }
    void navigation() {
        QFETCH(QString, startPage);
        QFETCH(bool, startCollapsed);
        QFETCH(QString, control);
        QFETCH(QString, page);
        QFETCH(bool, showHistory);
        QFETCH(bool, syncSettings);
        QFETCH(bool, collapsed);
        ViewFixture f;
        InboxView& view = *f.view;
        // The starting state is set through the view's setters, so that the click is the only
        // navigation control exercised by the row.
        view.setPage(startPage);
        view.setComposerCollapsed(startCollapsed);
        click(f.find(control));
        QCOMPARE(view.page(), page);
        QCOMPARE(view.showHistory(), showHistory);
        QCOMPARE(view.syncSettings(), syncSettings);
        QCOMPARE(view.composerCollapsed(), collapsed);
        // Polling covers a sheet that opens slightly after the click. Both sheets are checked in
        // each row, so a control that raises the wrong one fails as well.
        QTRY_COMPARE(sheetShown(view, u"messagesSheet"_qs), showHistory);
        QTRY_COMPARE(sheetShown(view, u"syncSheet"_qs), syncSettings);
        // The composer column needs both conditions. The "collapse" row ends on Quick Send with
        // collapsed true and expects it hidden; "expand" ends on the same page with collapsed
        // false and expects it visible.
        QCOMPARE(f.find(u"composerColumn"_qs)->isVisible(), page == u"QUICK SEND" && !collapsed);
    }

    // Calls the composer's inbox callback directly, then closes the sheet by its button and, after
    // reopening it, by the keyboard. Both ways must bring the view's showHistory flag back to
    // false, or the flag would claim an open sheet that is gone.
    void composerOpenInboxShowsMessages() {
        ViewFixture f;
        auto* composer = qobject_cast<RadialComposer*>(f.view->composerSlot()->composer());
        // QVERIFY returns from the test on failure, so the null pointer is not dereferenced below.
        QVERIFY(composer);
        composer->inboxAction();
        QVERIFY(f.view->showHistory());
        QTRY_VERIFY(sheetShown(*f.view, u"messagesSheet"_qs));
        click(f.find(u"messagesDone"_qs));
        QVERIFY(!f.view->showHistory());
        QTRY_VERIFY(!sheetShown(*f.view, u"messagesSheet"_qs));
        // Escape dismisses the sheet the same way.
        f.view->setShowHistory(true);
        QTRY_VERIFY(sheetShown(*f.view, u"messagesSheet"_qs));
        // The key goes to the dialog itself, not to the main window. The sheet must be showing
        // first, hence the wait above.
        QTest::keyClick(f.view->findChild<QDialog*>(u"messagesSheet"_qs), Qt::Key_Escape);
        QVERIFY(!f.view->showHistory());
    }

    // Each page appears both expanded and collapsed. Only Quick Send with a collapsed composer
    // offers the expand button; collapsing on HOME or MENU must not bring it up.
    void headerFollowsThePage_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("collapsed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("back");
        QTest::addColumn<bool>("expand");
        QTest::addColumn<QString>("menuLabel");
        QTest::newRow("home") << u"HOME"_qs << false << u"OSTREL"_qs << false << false << u"Open menu"_qs;
        QTest::newRow("home, collapsed")
            << u"HOME"_qs << true << u"OSTREL"_qs << false << false << u"Open menu"_qs;
        QTest::newRow("quick send") << u"QUICK SEND"_qs << false << u"QUICK SEND"_qs << true << false
                                    << u"Open menu"_qs;
        QTest::newRow("quick send, collapsed")
            << u"QUICK SEND"_qs << true << u"QUICK SEND"_qs << true << true << u"Open menu"_qs;
        QTest::newRow("menu") << u"MENU"_qs << false << u"MENU"_qs << true << false << u"Close menu"_qs;
        QTest::newRow("menu, collapsed")
            << u"MENU"_qs << true << u"MENU"_qs << true << false << u"Close menu"_qs;
    }
    void headerFollowsThePage() {
        QFETCH(QString, page);
        QFETCH(bool, collapsed);
        QFETCH(QString, title);
        QFETCH(bool, back);
        QFETCH(bool, expand);
        QFETCH(QString, menuLabel);
        ViewFixture f;
        f.view->setPage(page);
        f.view->setComposerCollapsed(collapsed);
        QCOMPARE(f.find<QLabel>(u"pageTitle"_qs)->text(), title);
        QCOMPARE(f.find(u"backButton"_qs)->isVisible(), back);
        QCOMPARE(f.find(u"expandButton"_qs)->isVisible(), expand);
        QCOMPARE(f.find(u"menuButton"_qs)->accessibleName(), menuLabel);
        // The header is red on Quick Send only.
        const QImage header = f.find(u"pageHeader"_qs)->grab().toImage();
        // Samples one pixel in the middle of the header, two rows below its top edge. The x
        // position comes from the image's own width, so it stays central if the grab is made at a
        // higher device pixel ratio.
        const QColor ground = header.pixelColor(header.width() / 2, 2);
        // Comparing names reduces both colours to #rrggbb text, so differences in alpha or in how
        // QColor stores the value do not matter.
        QCOMPARE(ground.name(), (page == u"QUICK SEND" ? OstrelStyle::red() : OstrelStyle::ink()).name());
    }

    // The rows sit on both sides of each breakpoint: the sidebar is there at 1000 and gone at 999,
    // and the two columns stand side by side at 681 but stack at 680.
    void widthsDecideTheLayout_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sidebar");
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("1120") << 1120 << true << true;
        QTest::newRow("1000") << 1000 << true << true;
        QTest::newRow("999") << 999 << false << true;
        QTest::newRow("681") << 681 << false << true;
        QTest::newRow("680") << 680 << false << false;
        QTest::newRow("300") << 300 << false << false;
    }
    void widthsDecideTheLayout() {
        QFETCH(int, width);
        QFETCH(bool, sidebar);
        QFETCH(bool, sideBySide);
        ViewFixture f(width);
        // Confirms that the window really got the requested width. If a minimum size or the window
        // system changed it, the layout checks below would be testing some other width.
        QCOMPARE(f.view->width(), width);
        QCOMPARE(f.view->sidebarShown(), sidebar);
        QCOMPARE(f.view->sideBySide(), sideBySide);
        QWidget* column = f.find(u"composerColumn"_qs);
        QWidget* history = f.find(u"pageHistory"_qs);
        if (sideBySide) {
            QCOMPARE(column->width(), 420);
            // QRect::right() is the last column inside the rectangle, so 1 is added to reach the
            // edge before the 24-pixel gap. A column starting at 0 with width 420 has right() 419,
            // which puts the history at 444.
            QCOMPARE(history->geometry().left(), column->geometry().right() + 1 + 24);
            QCOMPARE(history->geometry().top(), column->geometry().top());
        } else {
            // bottom() is the last row inside the column, so a strictly greater top means that the
            // two do not overlap.
            QVERIFY(history->geometry().top() > column->geometry().bottom());
            QCOMPARE(column->geometry().left(), 18);
        }
    }

    // A slot narrower than the composer scales it from its top-left corner, centred in the width.
    void composerScalesToFit_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("side");
        QTest::newRow("side by side") << 1120 << 420;
        QTest::newRow("stacked, wide enough") << 600 << 420;
        // The expected side is the window width less an 18-pixel margin on either side: 300 - 36 =
        // 264, which gives a scale of 264 / 420, about 0.63.
        QTest::newRow("300 wide") << 300 << 300 - 2 * 18;
    }
    void composerScalesToFit() {
        QFETCH(int, width);
        QFETCH(int, side);
        ViewFixture f(width);
        ScaledComposer* slot = f.view->composerSlot();
        RadialComposer* face = slot->composer();
        QVERIFY(face);
        QVERIFY(face->isEmbedded());
        // Waits for the face to reach its final size; the geometry checks that follow rely on this
        // having settled.
        QTRY_COMPARE(slot->faceRect().width(), side);
        QCOMPARE(slot->faceRect().height(), side);
        QCOMPARE(slot->faceRect().top(), 0);
        // Integer division rounds an odd remainder down, so a slot one pixel wider than the face
        // expects it at 0.
        QCOMPARE(slot->faceRect().left(), (slot->width() - side) / 2);
        QCOMPARE(face->size(), QSize(420, 420)); // laid out at its design size, drawn scaled
        QCOMPARE(slot->scale(), side / 420.0);
    }

    // The three blocks run in order, and each scope destroys its view before the next is built.
    // The last block depends on the one before it, which leaves the welcome marked as done in the
    // saved settings.
    void welcomeOnFirstRun() {
        {
            ViewFixture f(1120, 780, false);
            QCOMPARE(f.view->page(), u"HOME"_qs);
            QVERIFY(f.view->showWelcome());
            QTRY_VERIFY(sheetShown(*f.view, u"welcomeSheet"_qs));
            // Escape closes it without completing the welcome.
            QTest::keyClick(f.view->findChild<QDialog*>(u"welcomeSheet"_qs), Qt::Key_Escape);
            QVERIFY(!f.view->showWelcome());
            QVERIFY(!f.view->onboardingSeen());
        }
        {
            ViewFixture f(1120, 780, false);
            QTRY_VERIFY(sheetShown(*f.view, u"welcomeSheet"_qs)); // back again
            // Unlike Escape, this button both records the welcome as seen and moves the view on to
            // Quick Send.
            click(f.find(u"getStarted"_qs));
            QVERIFY(f.view->onboardingSeen());
            QVERIFY(!f.view->showWelcome());
            QCOMPARE(f.view->page(), u"QUICK SEND"_qs);
            QVERIFY(!sheetShown(*f.view, u"welcomeSheet"_qs));
            // Reads the flag through a separate QSettings object, so the check covers the stored
            // value and not just what the view remembers.
            QSettings defaults(u"Ostrel"_qs, u"Ostrel"_qs);
            QCOMPARE(defaults.value(InboxView::onboardingKey()).toBool(), true);
        }
        {
            // Welcome done: new content opens on Quick Send without the sheet.
            TempStorage storage;
            // Built by hand without touching the onboarding flag, so the view starts from the
            // value saved by the previous block. Locals are destroyed in reverse order, so the
            // view goes before the activities, platform fakes, inbox and storage it was given;
            // keep it declared last.
            Inbox inbox(storage.settings, false, offlineTransport());
            FakeClipboard clipboard;
            FakeMonitors monitors;
            OstrelActivities activities(storage.folder());
            InboxView view(inbox, monitors.platform(clipboard), activities);
            view.resize(1120, 780);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            QCOMPARE(view.page(), u"QUICK SEND"_qs);
            QVERIFY(!view.showWelcome());
            // A fixed wait is needed to show that something does not happen: polling for "not
            // shown" would succeed at once, before a late sheet had a chance to open.
            QTest::qWait(50);
            QVERIFY(!sheetShown(view, u"welcomeSheet"_qs));
        }
    }

    void filterMenu_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("shown");
        // The empty string is the image-only item, which has no text. The item "both" has text and
        // a picture, so it belongs in all three results. The lists also fix the row order.
        QTest::newRow("All") << u"All"_qs << u"ALL"_qs << QStringList{u"text only"_qs, u"both"_qs, u""_qs};
        QTest::newRow("Text") << u"Text"_qs << u"TEXT"_qs << QStringList{u"text only"_qs, u"both"_qs};
        QTest::newRow("Images") << u"Images"_qs << u"IMAGES"_qs << QStringList{u"both"_qs, u""_qs};
    }
    void filterMenu() {
        QFETCH(QString, entry);
        QFETCH(QString, value);
        QFETCH(QStringList, shown);
        TempStorage storage;
        // The items are stored before the Inbox is created, so they are already there when it
        // starts.
        putItem(storage, makeItem(u"text only"_qs, 30));
        OstrelItem both = makeItem(u"both"_qs, 20);
        both.image = png(40, 20);
        putItem(storage, both);
        OstrelItem imageOnly = makeItem(QString(), 10, u"Phone"_qs);
        imageOnly.image = png(20, 40);
        putItem(storage, imageOnly);
        // Must come before the view is constructed; otherwise the view would start with the
        // welcome sheet, as the first-run test shows.
        setOnboardingSeen(true);
        Inbox inbox(storage.settings, false, offlineTransport());
        FakeClipboard clipboard;
        FakeMonitors monitors;
        OstrelActivities activities(storage.folder());
        InboxView view(inbox, monitors.platform(clipboard), activities);
        view.resize(1120, 780);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* button = view.findChild<HistoryView*>(u"pageHistory"_qs)->filterButton();
        QAction* action = nullptr;
        // Finds the menu entry by its visible text. A renamed entry leaves the pointer null, and
        // the check after the loop stops the test there.
        for (QAction* a : button->menu()->actions())
            if (a->text() == entry)
                action = a;
        QVERIFY(action);
        // Triggering the action runs it without opening the popup menu, so no menu has to be shown
        // and dismissed.
        action->trigger();
        // The view keeps the upper-case value while the button shows the menu's own wording, so
        // choosing "Images" gives "IMAGES" here and "Images" on the next line.
        QCOMPARE(view.filter(), value);
        QCOMPARE(button->text(), entry);
        auto* list = view.findChild<HistoryView*>(u"pageHistory"_qs)->list();
        // Reads the rows from the model the list itself uses, so the comparison covers what is
        // listed, in order, and not merely the filter setting.
        QStringList texts;
        for (int r = 0; r < list->model()->rowCount(); ++r)
            texts << historyItem(list->model()->index(r, 0))->text;
        QCOMPARE(texts, shown);
        // The Messages sheet shows the same filter.
        auto* sheetButton = view.sheetHistory()->filterButton();
        QCOMPARE(sheetButton->text(), entry);
    }

    // Tab walks every control of each page and of each sheet; each has an accessible name.
    void tabReachesEveryControl_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("sheet");
        QTest::newRow("home") << u"HOME"_qs << QString();
        QTest::newRow("quick send") << u"QUICK SEND"_qs << QString();
        QTest::newRow("menu") << u"MENU"_qs << QString();
        QTest::newRow("devices sheet") << u"MENU"_qs << u"syncSheet"_qs;
        QTest::newRow("messages sheet") << u"HOME"_qs << u"messagesSheet"_qs;
    }

    void tabReachesEveryControl() {
        QFETCH(QString, page);
        QFETCH(QString, sheet);
        // One item is supplied so that the history is not empty while its controls are walked.
        ViewFixture f({makeItem(u"an item"_qs, 30)});
        f.view->setPage(page);
        QWidget* root = f.view.get();
        if (sheet == u"syncSheet")
            f.view->setSyncSettings(true);
        else if (!sheet.isEmpty())
            f.view->setShowHistory(true);
        if (!sheet.isEmpty()) {
            QTRY_VERIFY(sheetShown(*f.view, sheet));
            // From here on the dialog is the root, so the controls collected and the Tab presses
            // belong to the sheet and not to the page behind it.
            root = f.view->findChild<QDialog*>(sheet);
        }
        root->activateWindow();
        // Keyboard focus needs an active window; without this wait focusWidget() could still be
        // null or belong to another window.
        QTRY_VERIFY(root->isActiveWindow());
        QList<QWidget*> controls;
        for (QWidget* w : root->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                                 qobject_cast<QAbstractItemView*>(w);
            // Leaves out controls on hidden pages and disabled ones. The window comparison matters
            // because findChildren also descends into dialogs parented to the view, whose controls
            // Tab cannot reach from the page.
            if (control && w->isVisibleTo(root) && w->isEnabled() && w->window() == root->window())
                controls << w;
        }
        // With an empty list the final loop would pass without checking anything.
        QVERIFY(!controls.isEmpty());
        QSet<QWidget*> reached;
        QWidget* start = nullptr;
        // Walks the focus chain until it returns to the first widget reached: for A, B, C the
        // fourth press lands on A and ends the loop. The limit of 200 stops a walk that gets
        // caught in a smaller ring without A, and any control outside that ring is then reported
        // as unreached.
        for (int i = 0; i < 200; ++i) {
            // Before anything has focus the key goes to the root, which lets the first press move
            // focus into the window.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : root, Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            if (!now)
                continue;
            if (now == start)
                break;
            if (!start)
                start = now;
            reached.insert(now);
        }
        for (QWidget* c : std::as_const(controls)) {
            QVERIFY2(reached.contains(c), qPrintable(u"Tab never reaches "_qs + c->objectName() + u" "_qs +
                                                     QString::fromLatin1(c->metaObject()->className()) +
                                                     u" "_qs + c->accessibleName()));
            QVERIFY2(!c->accessibleName().isEmpty(),
                     qPrintable(u"no accessible name: "_qs + c->objectName() + u" "_qs +
                                QString::fromLatin1(c->metaObject()->className())));
        }
    }

    void screenshots_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("width");
        // Two widths times three pages give six rows, named like "HOME-1120". The widths fall on
        // either side of the layout breakpoints, so both the sidebar layout and the stacked one
        // are pictured.
        for (int width : {1120, 600})
            for (const QString& page : {u"HOME"_qs, u"QUICK SEND"_qs, u"MENU"_qs})
                QTest::addRow("%s-%d", qPrintable(page), width) << page << width;
    }
    void screenshots() {
        QFETCH(QString, page);
        QFETCH(int, width);
        // The three items differ in state so that the pictures show variety: a text with a link
        // that another device has received, an uploaded picture and a draft that is not uploaded.
        OstrelItem theirs =
            makeItem(u"Meeting moved to 3 pm — see https://example.com/agenda"_qs, 300, u"Phone"_qs);
        theirs.uploaded = true;
        theirs.receivedBy = {u"Mac"_qs};
        OstrelItem mine = makeItem(u"Boarding pass attached"_qs, 200);
        mine.image = png(360, 200, QColor(60, 90, 140));
        mine.uploaded = true;
        ViewFixture f(width, 780, true, {theirs, mine, makeItem(u"Draft of the note, not sent yet"_qs, 100)});
        f.view->setPage(page);
        QTest::qWait(100);
        // The page name is copied first because replace() edits in place, and page is compared
        // again below. "QUICK SEND" at 600 becomes inbox-quick-send-600.png.
        const QString file = screenshotDir() + u"/inbox-"_qs + QString(page).replace(u' ', u'-').toLower() +
                             u"-"_qs + QString::number(width) + u".png"_qs;
        // The test checks only that the image could be written; it compares no pixels with a
        // reference.
        QVERIFY(f.view->grab().save(file));
        // The sheets are captured in a single row, so each file is written once per run instead of
        // once for each page and width.
        if (page == u"MENU" && width == 1120) {
            f.view->setSyncSettings(true);
            QTRY_VERIFY(sheetShown(*f.view, u"syncSheet"_qs));
            QTest::qWait(100);
            QVERIFY(f.view->findChild<QDialog*>(u"syncSheet"_qs)
                        ->grab()
                        .save(screenshotDir() + u"/sheet-devices.png"_qs));
            // The devices sheet is switched off before Messages is requested, so that the two are
            // not asked for at the same time.
            f.view->setSyncSettings(false);
            f.view->setShowHistory(true);
            QTRY_VERIFY(sheetShown(*f.view, u"messagesSheet"_qs));
            QTest::qWait(100);
            QVERIFY(f.view->findChild<QDialog*>(u"messagesSheet"_qs)
                        ->grab()
                        .save(screenshotDir() + u"/sheet-messages.png"_qs));
        }
        if (page == u"HOME" && width == 1120) {
            // The welcome needs a view that starts with onboarding unseen, which the fixture above
            // does not give, so a second one is built beside it.
            ViewFixture first(width, 780, false);
            QTRY_VERIFY(sheetShown(*first.view, u"welcomeSheet"_qs));
            QTest::qWait(100);
            QVERIFY(first.view->findChild<QDialog*>(u"welcomeSheet"_qs)
                        ->grab()
                        .save(screenshotDir() + u"/sheet-welcome.png"_qs));
        }
    }

private:
    // QTemporaryDir deletes its folder when destroyed. As a member it lasts as long as the test
    // object, and so outlives every fixture created inside a test function.
    QTemporaryDir m_config;
};

// Takes the place of QTEST_MAIN, handing the test class to the shared window-test runner. The moc
// file is included below because a Q_OBJECT class defined in a .cpp file needs its generated code
// in the same unit.
int main(int argc, char** argv) {
    return runWindowTest<TestInboxView>(argc, argv);
}
#include "tst_inboxview.moc"
