// The activity strip on a real X server: the fan's geometry, and adding, editing, removing, running
// and the failure alert through the strip's own buttons, menu and dialogs.

#include "core/activities.h"
#include "testsupport.h"
#include "ui/activityeditor.h"
#include "ui/activitystack.h"
#include "ui/style/style.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// The strip in a window of its own, placed on a 420-point face as the composer places it.
struct Shown {
    // Items reach the strip through the storage folder: a short-lived store saves them and is gone
    // before the store under test is built on the same folder, which then has to load them. With
    // no items nothing is written, so the strip starts on an empty folder.
    explicit Shown(const QList<OstrelActivity>& items = {}) {
        if (!items.isEmpty()) {
            OstrelActivities seed(storage.folder());
            seed.setItems(items);
            seed.save();
        }
        store = std::make_unique<OstrelActivities>(storage.folder());
        face.resize(420, 420);
        stack = new OstrelActivityStack(*store, &face);
        const QSize size = stack->sizeHint();
        // The strip is placed by its centre: faceOffset leads from the face's centre (210, 210) to
        // the strip's, and half the size hint is taken off to get the top-left corner. toPoint()
        // rounds that corner to whole pixels.
        const QPointF centre = QPointF(210, 210) + OstrelActivityStack::faceOffset;
        stack->setGeometry(
            QRect((centre - QPointF(size.width() / 2.0, size.height() / 2.0)).toPoint(), size));
        face.move(60, 60);
        face.show();
    }
    // Waiting here runs the event loop, so a test may return while commands are still going. The
    // wait ends when the store reports nothing busy, or fails the test after 20 seconds.
    ~Shown() {
        // Let commands and refreshes started by the strip end before the store goes.
        QTRY_VERIFY_WITH_TIMEOUT(store->busy().isEmpty(), 20000);
    }
    // Clicks only while collapsed, because a click on an expanded strip would close it again. A
    // test can therefore call this in any state.
    void expand() {
        if (!stack->isExpanded())
            QTest::mouseClick(stack->toggleButton(), Qt::LeftButton);
        QVERIFY(stack->isExpanded());
    }
    // Gives the position relative to the strip's centre, the same origin as
    // OstrelActivityStack::offset(), so the two compare directly and a collapsed toggle reads (0,
    // 0). The QRectF keeps half pixels: for a button 30 wide at x = 10 its centre is 25, where
    // QRect would say 24.
    QPointF centreOf(QWidget* button) const {
        return QRectF(button->geometry()).center() - stack->stripCentre();
    }
    // Goes the user's way: context menu, its single "Edit <name>" entry, editor. The activity must
    // have a button on the strip. Returns null when the menu does not appear or holds anything
    // else, so callers check the result first and then wait for the editor to become visible.
    OstrelActivityEditor* openEditorOn(const OstrelActivity& a) {
        OstrelActivityButton* button = stack->buttonFor(a.id);
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(15, 15),
                                button->mapToGlobal(QPoint(15, 15)));
        QApplication::sendEvent(button, &event);
        // Held in a QPointer because the wait below runs events, during which the menu may be
        // deleted; the condition then turns false instead of touching a dead object.
        const QPointer<QMenu> menu = stack->contextMenu();
        if (!menu || !QTest::qWaitFor([menu] { return menu && menu->isVisible(); }))
            return nullptr;
        const QList<QAction*> actions = menu->actions();
        if (actions.size() != 1 || actions[0]->text() != u"Edit "_s + a.name)
            return nullptr;
        // Triggering an action from code does not close its menu as a click would, so the menu is
        // closed by hand.
        actions[0]->trigger();
        menu->close();
        return stack->editor();
    }

    // The order of these members matters, as they are destroyed from last to first: the face goes
    // first and deletes the strip, its child, then the store the strip refers to, then the folder
    // under the store.
    TempStorage storage;
    std::unique_ptr<OstrelActivities> store;
    QWidget face;
    OstrelActivityStack* stack = nullptr;
};

// The strip on a face drawn scaled through a graphics scene in a window, as the inbox window draws
// its composer.
struct InScene {
    InScene() {
        store = std::make_unique<OstrelActivities>(storage.folder());
        window.setWindowTitle(u"scaled face"_s);
        window.resize(300, 300);
        view = new QGraphicsView(&scene, &window);
        view->setGeometry(window.rect());
        // The whole face fits the window: 300 / 420 is about 0.714, so the face's middle at 210 is
        // drawn at 150. Aligning left and top keeps the scene's origin in the view's corner.
        view->setTransform(QTransform::fromScale(300.0 / 420, 300.0 / 420));
        view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Created without a parent because a scene embeds only top-level widgets. From addWidget()
        // on, the proxy owns the face, and the scene owns the proxy.
        auto* face = new QWidget;
        face->resize(420, 420);
        stack = new OstrelActivityStack(*store, face);
        const QSize size = stack->sizeHint();
        const QPointF centre = QPointF(210, 210) + OstrelActivityStack::faceOffset;
        stack->setGeometry(
            QRect((centre - QPointF(size.width() / 2.0, size.height() / 2.0)).toPoint(), size));
        proxy = scene.addWidget(face);
        window.move(80, 80);
        window.show();
    }

    // Destroyed from last to first: the scene takes the proxy, the face and the strip with it
    // while the store and the window still exist.
    TempStorage storage;
    std::unique_ptr<OstrelActivities> store;
    QWidget window;
    QGraphicsScene scene;
    QGraphicsView* view = nullptr;
    QGraphicsProxyWidget* proxy = nullptr;
    OstrelActivityStack* stack = nullptr;
};

// A dialog or menu of the window itself: a window of its own, not drawn inside the scene.
bool belongsTo(QWidget* dialog, QWidget* window) {
    // The proxy check is needed because Qt embeds a window opened by an embedded widget into the
    // same scene, where it would be scaled with the face. A null dialog gives false.
    return dialog && dialog->isWindow() && dialog->parentWidget() == window && !dialog->graphicsProxyWidget();
}

// Searches the whole application rather than one strip, so an extra alert raised by another strip
// is counted too. A message box with a parent is still a window and so appears among the top-level
// widgets.
QList<QMessageBox*> visibleAlerts() {
    QList<QMessageBox*> alerts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            alerts << box;
    return alerts;
}

OstrelActivity activity(const QString& name, const QString& destination, bool command = false) {
    // Id, symbol, stop and status stay as the default constructor leaves them. Tests set stop or
    // status afterwards where they need one, and use the id to find the activity's button.
    OstrelActivity a;
    a.name = name;
    a.destination = destination;
    a.command = command;
    return a;
}

QList<OstrelActivity> activities(int count) {
    QList<OstrelActivity> list;
    for (int i = 0; i < count; ++i)
        list << activity(u"A%1"_s.arg(i), u"https://example.org/%1"_s.arg(i));
    return list;
}

bool near(QPointF a, QPointF b) {
    // Rounding to a whole pixel moves a coordinate by at most 0.5, so 0.6 accepts it and still
    // rejects a button that is one pixel off. An offset of 1.83 drawn at 2 differs by 0.17 and
    // passes.
    return std::abs(a.x() - b.x()) < 0.6 && std::abs(a.y() - b.y()) < 0.6; // buttons sit on whole pixels
}
} // namespace

class TestActivityStack : public QObject {
    Q_OBJECT
    QTemporaryDir home;

private Q_SLOTS:
    void initTestCase() {
        // A failure in initTestCase() makes Qt Test skip the test functions, so a wrong platform
        // gives this one message instead of a row of timeouts.
        QVERIFY2(QGuiApplication::platformName() == u"xcb", "needs the X server that scripts/test starts");
        OstrelStyle::applyDarkTheme(*qApp);
        qputenv("HOME", QFile::encodeName(home.path())); // commands' login shells skip the user's profile
    }

    void slotGeometry_data() {
        QTest::addColumn<int>("slot"); // 0: the toggle while expanded
        QTest::addColumn<qreal>("angle");
        QTest::addColumn<QPointF>("offset");
        // Slots are 10.5 degrees apart, counting down from the toggle's 145: slot 1 is 145 - 10.5
        // = 134.5 and slot 7 is 145 - 73.5 = 71.5. Offsets are measured from the strip's centre
        // with y growing downwards, so the fan runs along the lower side of the face.
        QTest::newRow("toggle") << 0 << 145.0 << QPointF(-20.64, -26.02);
        QTest::newRow("first activity") << 1 << 134.5 << QPointF(1.83, 0.52);
        QTest::newRow("third") << 3 << 113.5 << QPointF(59.24, 39.25);
        QTest::newRow("seventh") << 7 << 71.5 << QPointF(195.29, 45.18);
    }
    void slotGeometry() {
        QFETCH(int, slot);
        QFETCH(qreal, angle);
        QFETCH(QPointF, offset);
        QCOMPARE(OstrelActivityStack::slotAngle(slot), angle);
        const QPointF computed = OstrelActivityStack::offset(angle);
        QVERIFY2(std::abs(computed.x() - offset.x()) < 0.01 && std::abs(computed.y() - offset.y()) < 0.01,
                 qPrintable(u"(%1, %2)"_s.arg(computed.x()).arg(computed.y())));
        // The arc's centre is the face's centre.
        const QPointF fromFace = OstrelActivityStack::faceOffset + computed;
        // Adding faceOffset moves the origin from the strip's centre to the face's. The expected
        // rows put the strip at (-135, 135), so the toggle's (-20.64, -26.02) becomes (-155.64,
        // 108.98), whose length is 190, the arc's radius.
        QVERIFY(std::abs(std::hypot(fromFace.x(), fromFace.y()) - 190) < 0.01);
    }

    // The strip's own marks, unlit, on black: where the mark lies the symbol's white shows, elsewhere
    // only the faint disc. Points are in the mark's unit square (13 points, centred on the button).
    void ownMarks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPointF>("inside");
        QTest::addColumn<QPointF>("outside");
        QTest::newRow("plus, its upright") << u"plus"_s << QPointF(0.5, 0.25) << QPointF(0.2, 0.2);
        // The point above the middle is where the plus row expects its upright. Expecting it dark
        // here tells the two symbols apart, as both cover the centre.
        QTest::newRow("minus has none") << u"minus"_s << QPointF(0.5, 0.5) << QPointF(0.5, 0.25);
        QTest::newRow("bolt") << u"bolt"_s << QPointF(0.5, 0.5) << QPointF(0.2, 0.2);
        QTest::newRow("unknown name: the bolt")
            << u"no.such.symbol.anywhere"_s << QPointF(0.5, 0.5) << QPointF(0.2, 0.2);
    }
    void ownMarks() {
        QFETCH(QString, name);
        QFETCH(QPointF, inside);
        QFETCH(QPointF, outside);
        const int d = OstrelActivityButton::Diameter;
        QImage image(d, d, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        {
            // The painter lives in a block of its own so that it has finished with the image
            // before the pixels are read.
            QPainter painter(&image);
            OstrelActivityStack::symbol(painter, QRectF(0, 0, d, d), name, false, Qt::red);
        }
        // The brightest of the pixels touching the point.
        const auto brightness = [&](QPointF unit) {
            // The mark's 13-point square is centred in the button, so unit (0.5, 0.5) lands on (d
            // / 2, d / 2) and (0.5, 0.25) lies 3.25 above it. A whole coordinate falls on the
            // border between pixels, hence the look at two columns and two rows. Taking the
            // maximum also means a point beside the mark must have four dark pixels.
            const QPointF at = QPointF(d / 2.0 - 6.5, d / 2.0 - 6.5) + unit * 13;
            int most = 0;
            for (int x = int(at.x()) - 1; x <= int(at.x()); ++x)
                for (int y = int(at.y()) - 1; y <= int(at.y()); ++y)
                    most = std::max(most, qGray(image.pixel(x, y)));
            return most;
        };
        QVERIFY2(brightness(inside) > 150, qPrintable(u"%1 at the mark"_s.arg(brightness(inside))));
        QVERIFY2(brightness(outside) < 80, qPrintable(u"%1 beside the mark"_s.arg(brightness(outside))));
    }

    void addButtonSlot_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("slot"); // 0: no add button
        // The add button follows the last activity, at slot count + 1, until seven activities
        // leave it no place. A longer list still shows its buttons: in the row with eight, the
        // last one is expected at slot 8, 145 - 84 = 61 degrees.
        QTest::newRow("none") << 0 << 1;
        QTest::newRow("six") << 6 << 7;
        QTest::newRow("seven") << 7 << 0;
        QTest::newRow("eight, by hand") << 8 << 0;
    }
    void addButtonSlot() {
        QFETCH(int, count);
        QFETCH(int, slot);
        // An empty optional means there is no add button. Zero can stand for it because slot 0 is
        // the toggle's.
        QCOMPARE(OstrelActivityStack::addButtonSlot(count).value_or(0), slot);

        Shown shown(activities(count));
        QCOMPARE(shown.store->items().size(), count);
        QVERIFY(!shown.stack->addButton()->isVisible());
        QCOMPARE(shown.stack->toggleButton()->accessibleName(), u"Expand activities"_s);
        QVERIFY(near(shown.centreOf(shown.stack->toggleButton()), {0, 0}));
        shown.expand();
        QCOMPARE(shown.stack->toggleButton()->accessibleName(), u"Collapse activities"_s);
        QVERIFY(shown.stack->toggleButton()->isLit());
        QCOMPARE(shown.stack->addButton()->isVisible(), slot != 0);
        if (slot)
            QVERIFY(near(shown.centreOf(shown.stack->addButton()),
                         OstrelActivityStack::offset(OstrelActivityStack::slotAngle(slot))));
        // Activity i sits at slot i + 1, after the toggle's slot 0. These positions are checked
        // without waiting, so expanding has to place the buttons at once; the toggle alone is
        // given time to travel.
        for (int i = 0; i < count; ++i) {
            OstrelActivityButton* b = shown.stack->buttonFor(shown.store->items()[i].id);
            QVERIFY(b->isVisible());
            QCOMPARE(b->accessibleName(), u"A%1"_s.arg(i));
            QVERIFY(
                near(shown.centreOf(b), OstrelActivityStack::offset(OstrelActivityStack::slotAngle(i + 1))));
        }
        // The toggle springs to its slot.
        QTRY_VERIFY(near(shown.centreOf(shown.stack->toggleButton()), OstrelActivityStack::offset(145)));
        // Only the buttons take clicks.
        QVERIFY(!shown.stack->mask().contains(shown.stack->stripCentre().toPoint() + QPoint(120, 0)));
        QVERIFY(shown.stack->mask().contains(shown.stack->toggleButton()->geometry().center()));

        QTest::mouseClick(shown.stack->toggleButton(), Qt::LeftButton);
        // The state changes with the click, while the add button disappears and the toggle returns
        // some time later, so those two are waited for.
        QVERIFY(!shown.stack->isExpanded());
        QTRY_VERIFY(!shown.stack->addButton()->isVisible());
        QTRY_VERIFY(near(shown.centreOf(shown.stack->toggleButton()), {0, 0}));
    }

    void saveNeedsNameAndDestination_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("both") << u"Lamp"_s << u"lamp on"_s << true;
        QTest::newRow("spaces and tabs only") << u" \t "_s << u"lamp on"_s << false;
        // Unicode spaces count as blank like ordinary ones, but a line break does not, as the last
        // row shows. Trimming with QString::trimmed() would reject that row.
        QTest::newRow("no-break space only") << u"\u00A0\u2003"_s << u"lamp on"_s << false;
        QTest::newRow("empty destination") << u"Lamp"_s << QString() << false;
        QTest::newRow("padded, kept as typed") << u"  Lamp "_s << u" lamp on"_s << true;
        QTest::newRow("a line break counts") << u"\n"_s << u"x"_s << true;
    }
    void saveNeedsNameAndDestination() {
        QFETCH(QString, name);
        QFETCH(QString, destination);
        QFETCH(bool, enabled);
        // The rule is checked twice, as a function and through the dialog's fields, so that the
        // Save button cannot drift from canSave().
        QCOMPARE(OstrelActivityEditor::canSave(name, destination), enabled);
        OstrelActivityEditor editor;
        editor.load(OstrelActivity{}, false);
        editor.nameField()->setText(name);
        editor.destinationField()->setText(destination);
        QCOMPARE(editor.saveButton()->isEnabled(), enabled);
        // Blanks matter to the check but are not stripped from the result: "  Lamp " must come
        // back with its two leading spaces and its trailing one.
        if (enabled)
            QCOMPARE(editor.draft().name, name);
    }

    // Add two, edit the first (its slot and id stay), remove it, all through the strip's controls.
    void addEditRemove() {
        Shown shown;
        shown.expand();
        const auto add = [&](const QString& name, const QString& destination, bool command) {
            QTest::mouseClick(shown.stack->addButton(), Qt::LeftButton);
            OstrelActivityEditor* editor = shown.stack->editor();
            QTRY_VERIFY(editor->isVisible());
            QCOMPARE(editor->title()->text(), u"Add activity"_s);
            QVERIFY(!editor->removeButton()->isVisible());
            // On the second call this also shows that the first activity's texts are gone, since
            // with both still in the fields Save would be enabled.
            QVERIFY(!editor->saveButton()->isEnabled());
            QTest::keyClicks(editor->nameField(), name);
            if (command)
                QTest::mouseClick(editor->commandToggle(), Qt::LeftButton, {}, QPoint(5, 5));
            QCOMPARE(editor->destinationField()->placeholderText(),
                     command ? u"Start command"_s : u"URL or Shortcut URL"_s);
            QCOMPARE(editor->stopField()->isVisible(), command);
            QTest::keyClicks(editor->destinationField(), destination);
            QVERIFY(editor->saveButton()->isEnabled());
            QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
            QTRY_VERIFY(!editor->isVisible());
        };
        add(u"Docs"_s, u"https://example.org/docs"_s, false);
        add(u"Lamp"_s, u"true"_s, true);
        QCOMPARE(shown.store->items().size(), 2);
        // A copy, not a reference: the id and destination from before the edit are compared with
        // the store's item after it.
        const OstrelActivity first = shown.store->items()[0];
        QCOMPARE(first.symbol, u"bolt"_s);
        // Saving in the editor must reach the file as well as memory, so the stored JSON is parsed
        // again and compared with the store's list.
        QCOMPARE(OstrelActivityList::fromJson(shown.storage.get(OstrelActivities::fileName)),
                 shown.store->items());
        QVERIFY(near(shown.centreOf(shown.stack->addButton()),
                     OstrelActivityStack::offset(OstrelActivityStack::slotAngle(3))));

        // Edit through the context menu.
        OstrelActivityEditor* editor = shown.openEditorOn(first);
        QVERIFY(editor);
        QTRY_VERIFY(editor->isVisible());
        QCOMPARE(editor->title()->text(), u"Edit activity"_s);
        QVERIFY(editor->removeButton()->isVisible());
        QCOMPARE(editor->nameField()->text(), u"Docs"_s);
        // Without the selection the typed text would be added to "Docs" instead of replacing it.
        editor->nameField()->selectAll();
        QTest::keyClicks(editor->nameField(), u"Manual"_s);
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!editor->isVisible());
        QCOMPARE(shown.store->items().size(), 2);
        QCOMPARE(shown.store->items()[0].id, first.id);
        QCOMPARE(shown.store->items()[0].name, u"Manual"_s);
        QCOMPARE(shown.store->items()[0].destination, first.destination);
        QVERIFY(near(shown.centreOf(shown.stack->buttonFor(first.id)),
                     OstrelActivityStack::offset(OstrelActivityStack::slotAngle(1))));
        QCOMPARE(shown.stack->buttonFor(first.id)->accessibleName(), u"Manual"_s);

        // Cancel changes nothing.
        editor = shown.openEditorOn(shown.store->items()[1]);
        QVERIFY(editor);
        QTRY_VERIFY(editor->isVisible());
        editor->nameField()->setText(u"Changed"_s);
        QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!editor->isVisible());
        QCOMPARE(shown.store->items()[1].name, u"Lamp"_s);

        // Remove.
        editor = shown.openEditorOn(shown.store->items()[0]);
        QVERIFY(editor);
        QTRY_VERIFY(editor->isVisible());
        QTest::mouseClick(editor->removeButton(), Qt::LeftButton);
        QTRY_VERIFY(!editor->isVisible());
        QCOMPARE(shown.store->items().size(), 1);
        QCOMPARE(shown.store->items()[0].name, u"Lamp"_s);
        // A removed id has no button, and buttonFor() answers null. Lamp has moved up to the first
        // slot, so the add button falls back from slot 3 to slot 2, at 124 degrees.
        QVERIFY(!shown.stack->buttonFor(first.id));
        QCOMPARE(OstrelActivityList::fromJson(shown.storage.get(OstrelActivities::fileName)).size(), 1);
        QVERIFY(near(shown.centreOf(shown.stack->addButton()),
                     OstrelActivityStack::offset(OstrelActivityStack::slotAngle(2))));
    }

    // Each showing asks the status commands once; nothing polls in between.
    void showingRefreshesTheLights() {
        QTemporaryDir work;
        const QString flag = work.filePath(u"on"_s);
        OstrelActivity lamp = activity(u"Lamp"_s, u"true"_s, true);
        // The exit code of the status command decides the light: test -e fails until the file
        // exists, so creating the file switches the lamp on from outside the application.
        lamp.status = u"test -e '%1'"_s.arg(flag);
        OstrelActivity always = activity(u"Always"_s, u"true"_s, true);
        always.status = u"true"_s;
        Shown shown({lamp, always});
        shown.expand();
        // This light proves that the status commands of the first showing have begun to report, so
        // the test does not create the file before the strip has asked.
        QTRY_VERIFY_WITH_TIMEOUT(shown.stack->buttonFor(always.id)->isLit(), 20000);
        QVERIFY(!shown.stack->buttonFor(lamp.id)->isLit());
        QFile on(flag);
        QVERIFY(on.open(QIODevice::WriteOnly));
        on.close();
        // Leaves time for a poll to notice the new file, if there were one. Hiding and showing the
        // face below is what makes the strip ask again.
        QTest::qWait(300);
        QVERIFY(!shown.stack->buttonFor(lamp.id)->isLit());
        shown.face.hide();
        shown.face.show();
        QTRY_VERIFY_WITH_TIMEOUT(shown.stack->buttonFor(lamp.id)->isLit(), 20000);
    }

    void urlActivityOpens() {
        const OstrelActivity docs = activity(u"Docs"_s, u"https://example.org/docs"_s);
        Shown shown({docs});
        QList<QUrl> opened;
        // Records the address instead of opening a browser; returning true reports success, so no
        // failure is set.
        shown.store->setUrlOpener([&](const QUrl& url) {
            opened << url;
            return true;
        });
        shown.expand();
        QTest::mouseClick(shown.stack->buttonFor(docs.id), Qt::LeftButton);
        // Unlike a running command, an opened address does not keep its button busy, so the second
        // click opens it again.
        QTest::mouseClick(shown.stack->buttonFor(docs.id), Qt::LeftButton);
        QCOMPARE(opened,
                 (QList<QUrl>{QUrl(u"https://example.org/docs"_s), QUrl(u"https://example.org/docs"_s)}));
        QVERIFY(!shown.store->failure());
    }

    // A running command dims its button and ignores taps; lit afterwards; a failure shows the alert.
    void busyLitAndAlert() {
        QTemporaryDir work;
        const QString dir = work.path();
        // The command notes each run in the log and then loops until the file "go" exists, so the
        // test decides how long the activity stays busy.
        OstrelActivity lamp = activity(
            u"Lamp"_s, u"echo ran >> '%1/log'; while [ ! -e '%1/go' ]; do sleep 0.05; done"_s.arg(dir), true);
        lamp.stop = u"echo off; exit 5"_s;
        Shown shown({lamp});
        shown.expand();
        OstrelActivityButton* button = shown.stack->buttonFor(lamp.id);
        QVERIFY(!button->isDimmed());
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(button->isDimmed());
        QTest::mouseClick(button, Qt::LeftButton); // ignored while busy
        QFile go(dir + u"/go"_s);
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QTRY_VERIFY_WITH_TIMEOUT(!button->isDimmed(), 20000);
        QFile log(dir + u"/log"_s);
        QVERIFY(log.open(QIODevice::ReadOnly));
        // A single line proves the second click started nothing; a second run would have left
        // "ran" twice.
        QCOMPARE(log.readAll(), QByteArray("ran\n"));
        QVERIFY(button->isLit()); // started, with a stop command: lit

        // The stop command fails: the alert says so, and OK clears it.
        QTest::mouseClick(button, Qt::LeftButton);
        // alert() is null until the failure arrives, so it is tested before it is asked for its
        // visibility, here and in the similar waits.
        QTRY_VERIFY_WITH_TIMEOUT(shown.stack->alert() && shown.stack->alert()->isVisible(), 20000);
        QMessageBox* alert = shown.stack->alert();
        QCOMPARE(alert->windowTitle(), u"Activity needs attention"_s);
        // The text is the activity's name, "failed." and what the command printed, including the
        // line break that echo adds.
        QCOMPARE(alert->text(), u"Lamp failed. off\n"_s);
        QCOMPARE(alert->buttons().size(), 1);
        QAbstractButton* ok = alert->buttons().constFirst();
        QCOMPARE(ok->text(), u"OK"_s);
        QTRY_VERIFY(!button->isDimmed());
        QVERIFY(button->isLit()); // a failed stop leaves it lit
        QTest::mouseClick(ok, Qt::LeftButton);
        QTRY_VERIFY(!shown.stack->alert());
        QVERIFY(!shown.store->failure());
    }

    // The panel and the inbox window each show a strip of the one store: a failure raises one alert,
    // and dismissing it clears it for both.
    void oneFailureOneAlert() {
        OstrelActivity broken = activity(u"Broken"_s, u"echo nope; exit 3"_s, true);
        Shown panel({broken});
        // Declared after the panel so that it is destroyed first, taking the second strip with it
        // while the panel's store still exists.
        QWidget windowFace;
        windowFace.resize(420, 420);
        auto* other = new OstrelActivityStack(*panel.store, &windowFace);
        windowFace.move(520, 60);
        windowFace.show();
        QVERIFY(QTest::qWaitForWindowExposed(&windowFace));
        panel.expand();
        QTest::mouseClick(panel.stack->buttonFor(broken.id), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(panel.store->failure(), 20000);
        QTRY_VERIFY(panel.stack->alert() && panel.stack->alert()->isVisible());
        QTest::qWait(200); // time for a second alert to appear, were there one
        QCOMPARE(visibleAlerts().size(), 1);
        // Both strips must hand out the very same message box, not two boxes with equal text.
        QCOMPARE(other->alert(), panel.stack->alert());
        QCOMPARE(panel.stack->alert()->text(), u"Broken failed. nope\n"_s);
        panel.stack->alert()->accept();
        QTRY_VERIFY(!panel.store->failure());
        QTRY_VERIFY(visibleAlerts().isEmpty());
        QVERIFY(!other->alert());
    }

    // Drawn scaled in a scene (the inbox window's composer), the strip's menu, editor and alert are
    // windows of the window that shows the scene, modal to it, never widgets inside the scaled face.
    void dialogsOfAScaledFaceBelongToItsWindow() {
        InScene shown;
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        shown.stack->setExpanded(true);
        OstrelActivity docs = activity(u"Docs"_s, u"https://example.org/"_s);
        // The items are set while the strip is already expanded, and the button is fetched
        // straight afterwards, so the strip has to build it during this call.
        shown.store->setItems({docs});
        OstrelActivityButton* button = shown.stack->buttonFor(docs.id);
        QTRY_VERIFY(button && button->isVisible());

        // The global position in the event is the mouse cursor's, which has nothing to do with the
        // button. The menu can only land in the right place if the strip works out the position
        // from the button itself.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(15, 15), QCursor::pos());
        QApplication::sendEvent(button, &event);
        const QPointer<QMenu> menu = shown.stack->contextMenu();
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(belongsTo(menu, &shown.window));
        // It opens where the button is drawn on screen.
        const QPoint drawn = shown.view->viewport()->mapToGlobal(shown.view->mapFromScene(
            shown.proxy->mapToScene(QPointF(button->mapTo(shown.proxy->widget(), QPoint(15, 15))))));
        QVERIFY2((menu->pos() - drawn).manhattanLength() <= 2,
                 qPrintable(u"menu at %1,%2, button at %3,%4"_s.arg(menu->pos().x())
                                .arg(menu->pos().y())
                                .arg(drawn.x())
                                .arg(drawn.y())));
        menu->actions().constFirst()->trigger();
        menu->close();

        OstrelActivityEditor* editor = shown.stack->editor();
        QTRY_VERIFY(editor->isVisible());
        QVERIFY(belongsTo(editor, &shown.window));
        QCOMPARE(editor->windowModality(), Qt::WindowModal);
        QCOMPARE(editor->nameField()->text(), u"Docs"_s);
        QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!editor->isVisible());

        // Setting the failure directly raises the alert without running a command. The box must
        // exist as soon as the call returns; its appearance on screen is waited for.
        shown.store->setFailure(u"Docs failed."_s);
        QMessageBox* alert = shown.stack->alert();
        QVERIFY(alert);
        QTRY_VERIFY(alert->isVisible());
        QVERIFY(belongsTo(alert, &shown.window));
        QCOMPARE(alert->windowModality(), Qt::WindowModal);
        alert->accept();
        QTRY_VERIFY(!shown.store->failure());
    }

    // A save that fails is shown in the alert too, and the list on screen stays.
    void saveFailureIsShown() {
        Shown shown({activity(u"Docs"_s, u"https://example.org/"_s)});
        shown.expand();
        // Blocked only after the fixture is built, because the first activity still had to be
        // saved to the folder.
        shown.storage.block();
        QTest::mouseClick(shown.stack->addButton(), Qt::LeftButton);
        OstrelActivityEditor* editor = shown.stack->editor();
        QTRY_VERIFY(editor->isVisible());
        QTest::keyClicks(editor->nameField(), u"Home"_s);
        QTest::keyClicks(editor->destinationField(), u"https://example.org/home"_s);
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(shown.stack->alert() && shown.stack->alert()->isVisible());
        QVERIFY(shown.stack->alert()->text().startsWith(u"Could not save activities: "_s));
        // The new activity stays in memory and on the strip although it was not written, so the
        // user does not lose what was typed.
        QCOMPARE(shown.store->items().size(), 2);
        QVERIFY(shown.stack->buttonFor(shown.store->items()[1].id)->isVisible());
        shown.stack->alert()->reject(); // dismissed another way: cleared as well
        QTRY_VERIFY(!shown.store->failure());
    }
};

int main(int argc, char** argv) {
    // Qt reads the platform when the application object is built, so it has to be set before that.
    // The dark theme follows in initTestCase().
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestActivityStack test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_activitystack.moc"
