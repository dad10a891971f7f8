// The monitor sliders: stored levels, their text, and what moving them does to the volume path and
// the displays (fakes of both).

#include "fakedisplaygamma.h"
#include "fakesystemvolume.h"
#include "ui/controlslider.h"

#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <limits>

using namespace Qt::StringLiterals;

class TestControlSlider : public QObject {
    Q_OBJECT

    QTemporaryDir config;
    FakeSystemVolume volume;
    FakeDisplayGamma displays;
    // Declared after displays because members are initialised in declaration order and this one is
    // built from displays.
    SoftBrightness brightness{displays};

    // An invalid QVariant removes the key, so passing {} means "never stored" rather than storing
    // an empty value.
    static void store(const QString& key, const QVariant& value) {
        QSettings defaults(u"Ostrel"_s, u"Ostrel"_s);
        if (value.isValid())
            defaults.setValue(key, value);
        else
            defaults.remove(key);
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before init() opens the settings, so the tests write to the temporary folder and not
        // to the user's own configuration.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        DisplayOutput panel;
        panel.id = 1;
        panel.name = u"eDP-1"_s;
        panel.connected = true;
        panel.crtc = 10;
        // The copy keeps connected set. The crtc numbers 10 and 11 are the keys that the display
        // test looks up in displays.factors.
        DisplayOutput monitor = panel;
        monitor.id = 2;
        monitor.name = u"HDMI-1"_s;
        monitor.crtc = 11;
        displays.list = {panel, monitor};
    }
    // Qt Test runs this before each data row too, so a level stored by one row is not the starting
    // level of the next.
    void init() {
        store(u"softBrightness"_s, {});
        store(u"systemVolume"_s, {});
        volume.running = false;
        displays.factors.clear();
    }

    // What a stored value shows, including values edited from outside the application.
    void storedText_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("level");
        QTest::addColumn<QString>("text");
        // The text drops the fraction instead of rounding it: 37.9 reads 37 and 99.99 reads 99, so
        // 100 appears only at the full level.
        QTest::newRow("37.9 shows 37") << QVariant(37.9) << 37.9 << u"37"_s;
        QTest::newRow("absent is 100") << QVariant() << 100.0 << u"100"_s;
        QTest::newRow("zero") << QVariant(0.0) << 0.0 << u"0"_s;
        QTest::newRow("99.99 shows 99") << QVariant(99.99) << 99.99 << u"99"_s;
        QTest::newRow("text is 100") << QVariant(u"loud"_s) << 100.0 << u"100"_s;
        QTest::newRow("infinity is 100")
            << QVariant(std::numeric_limits<double>::infinity()) << 100.0 << u"100"_s;
        // A number outside the range goes to the nearer end, 100 or 0; text that is no number
        // falls back to 100, like an absent key.
        QTest::newRow("above the range") << QVariant(1e12) << 100.0 << u"100"_s;
        QTest::newRow("below the range") << QVariant(-3.0) << 0.0 << u"0"_s;
    }
    void storedText() {
        QFETCH(QVariant, stored);
        QFETCH(double, level);
        QFETCH(QString, text);
        store(u"softBrightness"_s, stored);
        int applied = 0;
        ControlSlider slider(u"sun.min"_s, u"sun.max"_s, u"softBrightness"_s, [&](double) { ++applied; });
        QCOMPARE(slider.level(), level);
        QCOMPARE(slider.text(), text);
        // The slider counts in hundredths, so 37.9 sits at 3790. qRound is needed because the
        // product of two doubles can land just beside the whole number.
        QCOMPARE(slider.slider()->value(), qRound(level * 100));
        QCOMPARE(applied, 0); // showing a stored level does not apply it: launch does that
    }

    // A change from the keyboard (as from the mouse) is stored, applied and shown.
    void changeIsStoredAndApplied() {
        store(u"systemVolume"_s, 40.0);
        QList<double> applied;
        ControlSlider slider(u"speaker.fill"_s, u"speaker.wave.3.fill"_s, u"systemVolume"_s,
                             [&](double l) { applied.append(l); });
        slider.slider()->setFocus();
        // One press of Right is one whole step, 40 to 41, which the list of applied levels must
        // show as a single call.
        QTest::keyClick(slider.slider(), Qt::Key_Right);
        QCOMPARE(applied, QList<double>{41.0});
        QCOMPARE(slider.text(), u"41"_s);
        // A separate QSettings object reads the key, so this checks what was stored and not what
        // the slider remembers.
        QCOMPARE(QSettings(u"Ostrel"_s, u"Ostrel"_s).value(u"systemVolume"_s).toDouble(), 41.0);
        // Position 3790 is level 37.9: the applied value keeps the fraction that the text drops.
        slider.slider()->setValue(3790);
        QCOMPARE(applied.last(), 37.9);
        QCOMPARE(slider.text(), u"37"_s);
    }

    void brightnessSliderOrder() {
        BrightnessSlider both(brightness, volume);
        QCOMPARE(both.brightness()->key(), u"softBrightness"_s);
        QCOMPARE(both.brightness()->low(), u"sun.min"_s);
        QCOMPARE(both.brightness()->high(), u"sun.max"_s);
        QCOMPARE(both.volume()->key(), u"systemVolume"_s);
        QCOMPARE(both.volume()->low(), u"speaker.fill"_s);
        QCOMPARE(both.volume()->high(), u"speaker.wave.3.fill"_s);
        QVERIFY(both.brightness()->y() <= both.volume()->y());
        // The object name of a ControlSlider is its settings key, which is how findChild tells the
        // two sliders apart.
        QCOMPARE(both.findChild<ControlSlider*>(u"systemVolume"_s), both.volume());
    }

    // The panel's and the inbox window's sliders show the one level of each control: a change from
    // either is applied once and shown by both, so that no stale thumb is left to drag from.
    void slidersOfOneLevelStayInStep() {
        store(u"softBrightness"_s, 48.0);
        store(u"systemVolume"_s, 37.0);
        FakeSystemVolume sharedVolume;
        SoftBrightness sharedBrightness{displays};
        BrightnessSlider panel(sharedBrightness, sharedVolume);
        BrightnessSlider window(sharedBrightness, sharedVolume);
        QCOMPARE(panel.brightness()->text(), u"48"_s);
        QCOMPARE(window.volume()->text(), u"37"_s);

        panel.brightness()->slider()->setFocus();
        QTest::keyClick(panel.brightness()->slider(), Qt::Key_Right);
        QCOMPARE(window.brightness()->text(), u"49"_s);
        QCOMPARE(window.brightness()->slider()->value(), panel.brightness()->slider()->value());
        QCOMPARE(displays.factors.value(11, -1), 0.49f);

        // The other window's thumb moves on from where the first left it.
        window.volume()->slider()->setFocus();
        QTest::keyClick(window.volume()->slider(), Qt::Key_Left);
        QCOMPARE(panel.volume()->text(), u"36"_s);
        QCOMPARE(panel.volume()->level(), 36.0);
        QCOMPARE(sharedVolume.gain(), SystemVolume::gainForLevel(36));
        QCOMPARE(QSettings(u"Ostrel"_s, u"Ostrel"_s).value(u"systemVolume"_s).toDouble(), 36.0);
        QTest::keyClick(panel.volume()->slider(), Qt::Key_Right);
        QCOMPARE(window.volume()->text(), u"37"_s);
    }

    // The volume slider drives the shared volume path: 50 starts it at a quarter, 100 stops it.
    void volumeSliderDrivesThePath_data() {
        QTest::addColumn<double>("level");
        QTest::addColumn<bool>("running");
        QTest::addColumn<float>("gain");
        // The gain fits the square of level / 100: 50 gives 0.5 * 0.5 = 0.25.
        QTest::newRow("50") << 50.0 << true << 0.25f;
        QTest::newRow("100") << 100.0 << false << 1.0f;
        // Silence still needs the path running, with gain 0; only full volume can do without it.
        QTest::newRow("0") << 0.0 << true << 0.0f;
    }
    void volumeSliderDrivesThePath() {
        QFETCH(double, level);
        QFETCH(bool, running);
        QFETCH(float, gain);
        volume.running = level == 100; // so that 100 has something to stop
        BrightnessSlider both(brightness, volume);
        both.volume()->setLevel(level);
        QCOMPARE(volume.isRunning(), running);
        QCOMPARE(volume.gain(), gain);
    }

    // The brightness slider sets every external display, 100 included; the panel is never touched.
    void brightnessSliderDrivesTheDisplays_data() {
        QTest::addColumn<double>("level");
        QTest::addColumn<float>("factor");
        // Level 10 gives 0.15 and not 0.1, while 60 and 100 are simply level / 100.
        QTest::newRow("10") << 10.0 << 0.15f;
        QTest::newRow("60") << 60.0 << 0.6f;
        QTest::newRow("100") << 100.0 << 1.0f;
    }
    void brightnessSliderDrivesTheDisplays() {
        QFETCH(double, level);
        QFETCH(float, factor);
        BrightnessSlider both(brightness, volume);
        both.brightness()->setLevel(level);
        // The default of -1 matches no expected factor, so a display that was never set fails
        // here, also at level 100.
        QCOMPARE(displays.factors.value(11, -1), factor);
        QVERIFY(!displays.factors.contains(10));
    }
};

QTEST_MAIN(TestControlSlider)
#include "tst_controlslider.moc"
