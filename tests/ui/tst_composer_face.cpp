// The composer's face as laid out: orbit buttons, the card and corners, hit tests, the sync
// switch, the monitor controls, names for assistive tools, scaling and the round rendering.

#include "composerfixture.h"

// Builds a composer afresh for each case and row, then checks it by widget geometry, by simulated
// clicks and keys, and by pixels of a rendered image. Positions are in face points: a 420 by 420
// square whose centre is (210, 210), with y growing downwards; pixel checks multiply them by the
// image's device pixel ratio. Cases that need a prepared store or a scaling host build the parts
// by hand instead of through Fixture, and one drives a bare SyncSwitch. The theme set at the start
// is the only state the cases share.
class TestComposerFace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first case, so the colour thresholds further down are measured against
    // the dark theme.
    void initTestCase() { OstrelStyle::applyDarkTheme(*qApp); }

    // ---- the face ----

    void orbitButtons_data() {
        // The label is also the key by which face->orbit() finds the button, and the offset is
        // measured from the face's centre, so Paste at -157 sits above it and Send at 157 below.
        QTest::addColumn<QString>("label");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<bool>("primary");
        QTest::newRow("Paste") << u"Paste"_s << QPointF(0, -157) << false;
        QTest::newRow("Image") << u"Image"_s << QPointF(-163, 0) << false;
        QTest::newRow("Inbox") << u"Inbox"_s << QPointF(163, 0) << false;
        QTest::newRow("Send") << u"Send"_s << QPointF(0, 157) << true;
    }
    void orbitButtons() {
        QFETCH(QString, label);
        QFETCH(QPointF, offset);
        QFETCH(bool, primary);
        Fixture f;
        OstrelRadialFace* face = f.composer->face();
        OrbitButton* button = face->orbit(label);
        QVERIFY(button);
        QCOMPARE(button->accessibleName(), label);
        QCOMPARE(button->isPrimary(), primary);
        // The button (circle over label) is centred on its offset from the face's centre.
        const QPointF centre = QRectF(button->geometry()).center() - QPointF(210, 210);
        // Widgets sit on whole pixels, so a box with an odd side has its centre on a half; the
        // half-point tolerance allows for that.
        QVERIFY2(qAbs(centre.x() - offset.x()) <= 0.5 && qAbs(centre.y() - offset.y()) <= 0.5,
                 qPrintable(u"centre %1,%2"_s.arg(centre.x()).arg(centre.y())));
        QCOMPARE(button->circleRect().size(), QSizeF(51, 51));
        // Clicks on the circle and on the label press it; the box's empty corners do not.
        const QPoint circleCentre = button->circleRect().center().toPoint();
        // The spy has to exist before the click, as it counts only signals emitted after it was
        // made.
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton, {}, circleCentre);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(button->hits(button->labelRect().center()));
        // Just inside the rim: the circle's radius is 25.5 and this point lies 17.5 from its
        // centre both ways, about 24.7 along the diagonal.
        QVERIFY(button->hits(button->circleRect().topLeft() + QPointF(8, 8)));
        QVERIFY(!button->hits(QPointF(0, 0)));
        // The bottom left corner, beside the label; hits() has to tell the label's own rectangle
        // from the full width of the box.
        QVERIFY(!button->hits(QPointF(0, button->height() - 1)));
    }

    void cardAndCorners() {
        Fixture f;
        ComposerCard* card = f.composer->card();
        QCOMPARE(card->width(), 244);
        const QPointF cardCentre = QRectF(card->geometry()).center();
        QVERIFY(qAbs(cardCentre.x() - 210) <= 0.5 && qAbs(cardCentre.y() - 210) <= 0.5);
        QCOMPARE(f.editor()->height(), 88);
        SyncSwitch* sw = f.composer->syncSwitch();
        const QPointF switchCentre = sw->mapTo(f.composer.get(), sw->circleRect().center().toPoint());
        // An exact compare: the circle's centre must land on (345, 75), up and to the right of the
        // face's centre, level in distance with the activities at (75, 345).
        QCOMPARE(switchCentre - QPointF(210, 210), QPointF(135, -135));
        QCOMPARE(sw->circleRect().size(), QSizeF(30, 30));

        // The activities of the default store, their strip's centre on its corner of the face.
        auto* activities = f.composer->findChild<OstrelActivityStack*>();
        QVERIFY(activities);
        QCOMPARE(activities->mapTo(f.composer.get(), activities->stripCentre().toPoint()) - QPoint(210, 210),
                 QPoint(-135, 135));

        auto* strip = new QWidget;
        // Both sides are even, so the strip's centre can fall on a whole point and the exact
        // compare below can hold.
        strip->setFixedSize(40, 24);
        f.composer->setActivityStrip(strip);
        QCOMPARE(QRectF(strip->geometry()).center() - QPointF(210, 210), QPointF(-135, 135));
        QTRY_VERIFY(!f.composer->findChild<OstrelActivityStack*>()); // the one replaced is gone

        // Growing the card (a failure line) keeps it centred.
        const int before = card->height();
        // No file has this name, so the attempt fails and the card gains its failure line. The
        // height has to be read before this call for the growth to show.
        f.composer->attachFile(f.storage.container() + u"/missing"_s);
        QTRY_VERIFY(card->height() > before);
        QVERIFY(qAbs(QRectF(card->geometry()).center().y() - 210) <= 0.5);
    }

    void faceHitTest_data() {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("inside");
        QTest::newRow("centre") << QPointF(210, 210) << true;
        // The edge belongs to the face: a distance of exactly 210 counts as inside, and one point
        // more does not.
        QTest::newRow("210 from the centre") << QPointF(0, 210) << true;
        QTest::newRow("211 from the centre") << QPointF(210, 421) << false;
        // Inside the square but not the disc: 205 both ways from the centre is about 290 along the
        // diagonal.
        QTest::newRow("transparent corner") << QPointF(5, 5) << false;
    }
    void faceHitTest() {
        QFETCH(QPointF, point);
        QFETCH(bool, inside);
        Fixture f;
        QCOMPARE(f.composer->faceContains(point), inside);
        // The drag region is the whole square, corners included, even where faceContains() says
        // no.
        QCOMPARE(f.composer->dragRegion(), QRect(0, 0, 420, 420));
    }

    void syncSwitchStates_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("help");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("on") << true << false << u"Turn Ostrel server off"_s
                            << u"Ostrel server on · click to pause sync on all devices"_s << u"Server On"_s
                            << u"antenna.radiowaves.left.and.right"_s;
        QTest::newRow("off") << false << false << u"Turn Ostrel server on"_s
                             << u"Ostrel server off · click to resume sync"_s << u"Server Off"_s
                             << u"power"_s;
        // Name, label and symbol stay those of the plain "off" row; waiting for confirmation
        // changes the help text alone.
        QTest::newRow("off, waiting")
            << false << true << u"Turn Ostrel server on"_s
            << u"Waiting for Supabase to confirm the shared setting"_s << u"Server Off"_s << u"power"_s;
    }
    void syncSwitchStates() {
        QFETCH(bool, enabled);
        QFETCH(bool, pending);
        QFETCH(QString, name);
        QFETCH(QString, help);
        QFETCH(QString, label);
        QFETCH(QString, symbol);
        TempStorage storage;
        // The preference has to be in the store before the inbox is made, because syncEnabled() is
        // expected to return it straight after construction.
        storage.put(u"sync-control.json"_s, OstrelSyncPreference{enabled, pending}.toJson());
        Displays displays;
        Inbox inbox(storage.settings, false, offlineTransport());
        QCOMPARE(inbox.syncEnabled(), enabled);
        FakeClipboard clipboard;
        OstrelActivities activities(storage.folder());
        // Declared last, so it is destroyed first, while the inbox, clipboard and activities it
        // was given still exist.
        RadialComposer composer(inbox, displays.platform(clipboard), activities, false);
        SyncSwitch* sw = composer.syncSwitch();
        QCOMPARE(sw->accessibleName(), name);
        QCOMPARE(sw->toolTip(), help);
        QCOMPARE(sw->stateLabel(), label);
        QCOMPARE(sw->symbol(), symbol);

        // Red and glowing while paused: the glow reaches past the 30-point circle.
        const QImage face = composer.renderForCheck().convertToFormat(QImage::Format_ARGB32);
        const qreal dpr = face.devicePixelRatio();
        // The switch's centre is at (345, 75) and its radius is 15, so x = 364 lies 4 points
        // beyond the circle's right edge, where only a glow could colour the disc.
        const QPoint glowPoint = ((QPointF(210 + 135 + 15 + 4, 210 - 135)) * dpr).toPoint();
        const QColor glow = face.pixelColor(glowPoint);
        // A point of the bare disc as far along the sheen's diagonal as the glow point.
        const QColor disc = face.pixelColor((QPointF(330, 109) * dpr).toPoint());
        if (enabled)
            QVERIFY2(qAbs(glow.red() - disc.red()) < 12, qPrintable(glow.name() + u" vs "_s + disc.name()));
        else
            QVERIFY2(glow.red() > disc.red() + 40, qPrintable(glow.name() + u" vs "_s + disc.name()));
    }

    void syncSwitchShowsWhetherTheLineWorks() {
        // No inbox behind it: the case feeds setState() and setLine() directly to see how the two
        // combine in label and help text.
        SyncSwitch sw;
        sw.setState(true, false);
        const QString offline = u"Offline · Saved items will retry"_s;
        sw.setLine(Inbox::LineState::offline, offline);
        QCOMPARE(sw.stateLabel(), u"Offline"_s);
        QCOMPARE(sw.toolTip(), offline);
        sw.setLine(Inbox::LineState::pairAgain, u"Device disconnected · pair again"_s);
        QCOMPARE(sw.stateLabel(), u"Pair Again"_s);
        QCOMPARE(sw.toolTip(), u"Device disconnected · pair again"_s);
        // A working line gives the label back to the switch's own state, so "Pair Again" must not
        // linger.
        sw.setLine(Inbox::LineState::working, u"Connected · Synced just now"_s);
        QCOMPARE(sw.stateLabel(), u"Server On"_s);
        // Paused on all devices: the switch's own "Server Off", whatever the line said before.
        sw.setLine(Inbox::LineState::paused, u"Ostrel server off · all devices paused"_s);
        sw.setState(false, false);
        QCOMPARE(sw.stateLabel(), u"Server Off"_s);
    }

    // The composer's switch follows its inbox's line: once a pass cannot reach the service, it says so.
    void syncSwitchFollowsTheInbox() {
        Fixture f;
        SyncSwitch* sw = f.composer->syncSwitch();
        QCOMPARE(sw->stateLabel(), u"Server On"_s);
        // waitFor() runs the event loop until the pass has ended, so the line's state is settled
        // when it is compared.
        QCoro::waitFor(f.inbox->syncNow());
        QCOMPARE(f.inbox->lineState(), Inbox::LineState::offline);
        QCOMPARE(sw->stateLabel(), u"Offline"_s);
        QCOMPARE(sw->toolTip(), f.inbox->status());
    }

    void syncSwitchPausesTheLine() {
        Fixture f;
        SyncSwitch* sw = f.composer->syncSwitch();
        QVERIFY(f.inbox->syncEnabled());
        // Aimed at the circle's centre, since the widget is larger than the part of it that takes
        // clicks.
        QTest::mouseClick(sw, Qt::LeftButton, {}, sw->circleRect().center().toPoint());
        QVERIFY(!f.inbox->syncEnabled());
        // The switch shows the new state at once and says it waits for the service.
        QCOMPARE(sw->stateLabel(), u"Server Off"_s);
        QCOMPARE(sw->accessibleName(), u"Turn Ostrel server on"_s);
        QCOMPARE(sw->toolTip(), u"Waiting for Supabase to confirm the shared setting"_s);
        // A press beside the circle (on the state label) is not a click.
        QTest::mouseClick(sw, Qt::LeftButton, {}, QPoint(sw->width() / 2, sw->height() - 3));
        // Sync is already off here, so a press that counted would have turned it on again.
        QVERIFY(!f.inbox->syncEnabled());
    }

    void monitorControls() {
        Fixture f;
        // The brightness row above the volume row, until the application gives other controls.
        auto* defaults = f.composer->card()->monitorSlot()->findChild<BrightnessSlider*>();
        QVERIFY(defaults);
        QCOMPARE(defaults->brightness()->key(), u"softBrightness"_s);
        QCOMPARE(defaults->volume()->key(), u"systemVolume"_s);
        QVERIFY(defaults->layout()->indexOf(defaults->brightness()) <
                defaults->layout()->indexOf(defaults->volume()));
        auto* sliders = new QWidget;
        sliders->setObjectName(u"sliders"_s);
        // The height of 50 is what the slot is expected to take on once the controls are unfolded.
        sliders->setFixedSize(212, 50);
        f.composer->setMonitorControls(sliders);
        ComposerCard* card = f.composer->card();
        QAbstractButton* chevron = card->chevron();
        QVERIFY(!f.composer->externalMonitor());
        // isVisibleTo() asks whether the widget would show if the composer did, so the answer does
        // not depend on a window being on screen.
        QVERIFY(chevron->isVisibleTo(f.composer.get()));
        QVERIFY(!card->monitorControlsShown());
        QCOMPARE(chevron->accessibleName(), u"Show monitor controls"_s);
        QCOMPARE(chevron->toolTip(), u"Show brightness and volume"_s);

        chevron->click();
        QVERIFY(f.composer->showMonitorControls());
        QCOMPARE(chevron->accessibleName(), u"Hide monitor controls"_s);
        QCOMPARE(chevron->toolTip(), u"Hide brightness and volume"_s);
        // Waited for rather than compared at once, so the unfolding and the slot's final height
        // may arrive in later turns of the event loop.
        QTRY_VERIFY(card->monitorControlsShown());
        QTRY_COMPARE(card->monitorSlot()->height(), 50);

        // An external display: controls always shown, no chevron, the user's choice reset.
        f.displays.set(true);
        // Changing the fake display is followed by this call each time, so the composer has looked
        // again before the checks.
        f.composer->updateExternalMonitor();
        QVERIFY(f.composer->externalMonitor());
        QVERIFY(!f.composer->showMonitorControls());
        QVERIFY(!chevron->isVisibleTo(f.composer.get()));
        QVERIFY(card->monitorControlsShown());

        // Unplugged again: the chevron is back and the controls folded.
        f.displays.set(false);
        f.composer->updateExternalMonitor();
        QVERIFY(chevron->isVisibleTo(f.composer.get()));
        // The chevron had opened the controls before the display was plugged in; finding them
        // folded shows that the earlier choice was dropped, not merely hidden.
        QVERIFY(!card->monitorControlsShown());
    }

    void placeholderFollowsContent() {
        Fixture f;
        QLabel* placeholder = f.composer->card()->placeholder();
        QCOMPARE(placeholder->text(), u"Paste here…"_s);
        QVERIFY(placeholder->isVisibleTo(f.composer.get()));
        // The label lies over the editor, so mouse events have to pass through it for a click on
        // the words to reach what is beneath.
        QVERIFY(placeholder->testAttribute(Qt::WA_TransparentForMouseEvents));
        QTest::keyClick(f.editor(), 'a');
        QVERIFY(!placeholder->isVisibleTo(f.composer.get()));
        QTest::keyClick(f.editor(), Qt::Key_Backspace);
        QVERIFY(placeholder->isVisibleTo(f.composer.get()));
    }

    void accessibleNames_data() {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("name");
        // The first column holds object names, the keys for findChild() below; renaming a widget's
        // object name makes its row fail at the lookup.
        QTest::newRow("editor") << u"composerEditor"_s << u"Message"_s;
        QTest::newRow("paste") << u"orbitPaste"_s << u"Paste"_s;
        QTest::newRow("image") << u"orbitImage"_s << u"Image"_s;
        QTest::newRow("inbox") << u"orbitInbox"_s << u"Inbox"_s;
        QTest::newRow("send") << u"orbitSend"_s << u"Send"_s;
        QTest::newRow("chevron") << u"monitorChevron"_s << u"Show monitor controls"_s;
        QTest::newRow("sync switch") << u"syncSwitch"_s << u"Turn Ostrel server off"_s;
    }
    void accessibleNames() {
        QFETCH(QString, objectName);
        QFETCH(QString, name);
        Fixture f;
        auto* w = f.composer->findChild<QWidget*>(objectName);
        QVERIFY(w);
        QCOMPARE(w->accessibleName(), name);
        // The cast gives null for a widget that is no button, so such rows skip the help text
        // check.
        if (qobject_cast<QAbstractButton*>(w))
            QVERIFY2(!w->toolTip().isEmpty(), "every button has a help text");
    }

    void scaledInNarrowPlaces_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QRect>("face");
        QTest::newRow("narrow: scaled down from the top-left") << 300 << QRect(0, 0, 300, 300);
        // The spare width is split evenly: (600 - 420) / 2 = 90 on the left. The face is never
        // enlarged past 420.
        QTest::newRow("wide: full size, centred") << 600 << QRect(90, 0, 420, 420);
        QTest::newRow("exactly 420") << 420 << QRect(0, 0, 420, 420);
    }
    void scaledInNarrowPlaces() {
        QFETCH(int, width);
        QFETCH(QRect, face);
        TempStorage storage;
        Displays displays;
        Inbox inbox(storage.settings, false, offlineTransport());
        FakeClipboard clipboard;
        OstrelActivities activities(storage.folder());
        ScaledComposer host(new RadialComposer(inbox, displays.platform(clipboard), activities, true));
        QCOMPARE(host.heightForWidth(width), face.height());
        host.resize(width, host.heightForWidth(width));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(host.faceRect(), face);
        // At width 300 this is 300 / 420, about 0.714; at 420 and 600 it is 1.
        QCOMPARE(host.scale(), face.width() / 420.0);

        // The face is drawn at that scale: the Send circle where the scale puts it.
        const QImage image = host.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const qreal s = host.scale();
        const qreal dpr = image.devicePixelRatio();
        // Takes a point of the unscaled face, scales it, shifts it by the face's place in the host
        // and converts it to device pixels. At width 600 and a ratio of 1, (210, 358) becomes
        // (300, 358).
        auto at = [&](QPointF facePoint) {
            return image.pixelColor(((QPointF(face.topLeft()) + facePoint * s) * dpr).toPoint());
        };
        // The offset of 157 is the centre of circle and label together; 9 points higher lies
        // within the circle itself.
        QVERIFY2(at(QPointF(210, 210 + 157 - 9)).red() > 150, qPrintable(at(QPointF(210, 358)).name()));
        QVERIFY(at(QPointF(210, 30)).alpha() > 200);

        // A click at the scaled place of the Paste circle presses it.
        clipboard.content.text = u"scaled paste"_s;
        auto* view = host.findChild<QGraphicsView*>();
        QVERIFY(view);
        // In the viewport's own coordinates, so the face's offset in the host is not added. At
        // width 300 the point (210, 44) becomes (150, 31).
        const QPoint paste = (QPointF(210, 210 - 157 - 9) * s).toPoint();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, paste);
        QTRY_COMPARE(host.composer()->plainText(), u"scaled paste"_s);
        // One click must read the clipboard exactly once, even through the scaled view.
        QCOMPARE(clipboard.reads, 1);
    }

    void rendersRoundFace_data() {
        QTest::addColumn<bool>("external");
        QTest::addColumn<bool>("busy"); // a long text, an image and a failure line
        QTest::newRow("laptop alone: chevron, no sliders") << false << false;
        QTest::newRow("external display: sliders") << true << false;
        QTest::newRow("long text, image, failure") << false << true;
    }
    void rendersRoundFace() {
        QFETCH(bool, external);
        QFETCH(bool, busy);
        Fixture f(false, external);
        QTest::keyClicks(f.editor(), u"Hello"_s);
        if (busy) {
            for (int i = 0; i < 6; ++i) {
                // Shift+Return breaks the line inside the field; Return alone would send the
                // message and empty it.
                QTest::keyClick(f.editor(), Qt::Key_Return, Qt::ShiftModifier);
                QTest::keyClicks(f.editor(), u"another line of the message"_s);
            }
            f.composer->setImage(samplePng());
            // A failed attachment leaves the image set just before in place, so the attachment row
            // and the failure line are both there to be laid out.
            f.composer->attachFile(f.storage.container() + u"/no such picture.png"_s);
        }
        const QImage image = f.composer->renderForCheck().convertToFormat(QImage::Format_ARGB32);
        const qreal dpr = image.devicePixelRatio();
        QCOMPARE(image.size(), (QSizeF(420, 420) * dpr).toSize());
        auto at = [&](qreal x, qreal y) { return image.pixelColor((QPointF(x, y) * dpr).toPoint()); };
        // About 294 from the centre, well past the disc's radius of 210.
        QCOMPARE(at(2, 2).alpha(), 0);      // outside the disc: transparent
        QCOMPARE(at(417, 417).alpha(), 0);  // the other corner too
        QVERIFY(at(210, 30).alpha() > 200); // the disc itself
        QVERIFY(at(80, 300).alpha() > 200);
        // The primary Send circle is filled with the accent.
        const QColor send = at(210, 157 + 210 - 9);
        QVERIFY2(send.red() > 150, qPrintable(send.name()));
        // The rows drawn one under the other, none cut by the card's edge.
        ComposerCard* cardWidget = f.composer->card();
        int below = 0;
        // Listed from top to bottom as they should appear. The casts give the list a single
        // element type, which the loop needs to compile.
        for (QWidget* row : {static_cast<QWidget*>(f.editor()->parentWidget()), cardWidget->attachmentRow(),
                             static_cast<QWidget*>(cardWidget->hintLabel()),
                             static_cast<QWidget*>(cardWidget->failureArea()), cardWidget->monitorSlot()}) {
            if (!row->isVisibleTo(cardWidget))
                continue;
            // Here below is the bottom edge of the last visible row: a row at y 10 with height 88
            // sets it to 98, and the next may start no higher.
            QVERIFY2(row->y() >= below, qPrintable(row->objectName()));
            below = row->y() + row->height();
        }
        QVERIFY(below <= cardWidget->height() - ComposerCard::Padding);
        // However full the card, it stays between the Paste and Send circles.
        const QRect card = cardWidget->geometry();
        // The Paste circle's centre is at y 44 with radius 25.5, so it ends near 70 and the card
        // must start below 79. The Send circle begins near 332.5, and the card must end above 332.
        QVERIFY2(card.top() > 210 - 157 + 26 && card.bottom() < 210 + 157 - 35,
                 qPrintable(u"card %1..%2"_s.arg(card.top()).arg(card.bottom())));
        // Optional output for looking at the result: the variable holds a file name pattern whose
        // %1 becomes the row's tag up to its first colon, such as "laptop alone". Unset or empty,
        // nothing is written.
        const QString out = qEnvironmentVariable("OSTREL_COMPOSER_RENDER");
        if (!out.isEmpty())
            QVERIFY(image.save(out.arg(QString::fromLatin1(QTest::currentDataTag()).section(u':', 0, 0))));
    }
};

// Supplies main() with the application object that initTestCase() reaches through qApp. The moc
// include after it is needed because a class with Q_OBJECT is defined in this .cpp.
QTEST_MAIN(TestComposerFace)
#include "tst_composer_face.moc"
