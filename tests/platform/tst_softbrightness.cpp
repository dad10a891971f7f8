// Soft brightness: the choice of displays and the factor on a fake, the ramps on a real X server
// (Xorg with the dummy driver, whose CRTC keeps a gamma ramp).

#include "fakedisplaygamma.h"
#include "platform/randrgamma.h"
#include "xorgdummy.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
// Connected with an empty connector type by default, so a row that gives only a name is judged by
// that name. A crtc of 0 makes an output that is connected but drives nothing.
DisplayOutput output(uint32_t id, const QString& name, uint32_t crtc, bool connected = true,
                     const QString& connector = {}) {
    DisplayOutput o;
    o.id = id;
    o.name = name;
    o.crtc = crtc;
    o.connected = connected;
    o.connectorType = connector;
    return o;
}
} // namespace

// Qt Test runs the slots in declaration order, and startServer() fills xorg and randr for the
// slots after it. Those that use randr check it first, so running one alone fails cleanly instead
// of dereferencing null.
class TestSoftBrightness : public QObject {
    Q_OBJECT

    QTemporaryDir config;
    std::unique_ptr<XorgDummy> xorg;
    std::unique_ptr<RandrGamma> randr;

    // An invalid QVariant removes the key, which is how a row asks for "nothing stored". The local
    // QSettings goes out of scope here, so the change is in place before reapply() is called.
    static void store(const QVariant& level) {
        QSettings defaults(u"Ostrel"_s, u"Ostrel"_s);
        if (level.isValid())
            defaults.setValue(u"softBrightness"_s, level);
        else
            defaults.remove(u"softBrightness"_s);
    }
    DisplayOutput realOutput() {
        const auto all = randr->outputs();
        const auto ext = SoftBrightness::external(all);
        return ext.isEmpty() ? DisplayOutput{} : ext.first();
    }
    // The ramp is a line from 0 to `factor` of full output.
    static void verifyRamp(const QList<uint16_t>& ramp, float factor) {
        // Two entries are the minimum because n - 1 is the divisor below. It also turns a ramp
        // that could not be read, passed in as an empty list, into a failure.
        QVERIFY(ramp.size() >= 2);
        const qsizetype n = ramp.size();
        for (qsizetype i = 0; i < n; ++i) {
            // With factor 0.6 and 256 entries, entry 0 is 0 and entry 255 is 39321. The tolerance
            // of one step leaves room for rounding to 16 bits.
            const double expected = double(factor) * 65535.0 * double(i) / double(n - 1);
            if (std::abs(ramp[i] - expected) > 1.0)
                QFAIL(qPrintable(u"entry %1 is %2, expected %3"_s.arg(i).arg(ramp[i]).arg(expected)));
        }
    }

private Q_SLOTS:
    // Must come before the first store(), or the tests would write to the user's own settings.
    void initTestCase() { qputenv("XDG_CONFIG_HOME", config.path().toUtf8()); }
    // Runs after every data row as well, so no stored level leaks into the next one.
    void cleanup() { store({}); }
    void cleanupTestCase() {
        randr.reset();
        xorg.reset();
    }

    void factor_data() {
        QTest::addColumn<double>("level");
        QTest::addColumn<float>("factor");
        // 10 / 100 would be 0.10, which is raised to 0.15; 250 is cut to 1.0 at the other end.
        QTest::newRow("10 is the floor") << 10.0 << 0.15f;
        QTest::newRow("15") << 15.0 << 0.15f;
        QTest::newRow("60") << 60.0 << 0.6f;
        QTest::newRow("100") << 100.0 << 1.0f;
        QTest::newRow("above 100") << 250.0 << 1.0f;
        QTest::newRow("below 0") << -5.0 << 0.15f;
        QTest::newRow("fraction") << 37.5 << 0.375f;
    }
    void factor() {
        QFETCH(double, level);
        QFETCH(float, factor);
        QCOMPARE(SoftBrightness::factor(level), factor);
    }

    void choice_data() {
        QTest::addColumn<QList<DisplayOutput>>("outputs");
        QTest::addColumn<QList<uint32_t>>("external");
        QTest::newRow("built-in by name")
            << QList<DisplayOutput>{output(1, u"eDP-1"_s, 10), output(2, u"LVDS1"_s, 11),
                                    output(3, u"DSI-1"_s, 12), output(4, u"HDMI-1"_s, 13)}
            << QList<uint32_t>{4};
        QTest::newRow("built-in by connector")
            << QList<DisplayOutput>{output(1, u"DP-1"_s, 10, true, u"Panel"_s),
                                    output(2, u"DP-2"_s, 11, true, u"DisplayPort"_s)}
            << QList<uint32_t>{2};
        QTest::newRow("only online outputs")
            << QList<DisplayOutput>{output(1, u"DP-1"_s, 0), output(2, u"DP-2"_s, 11, false),
                                    output(3, u"DP-3"_s, 12)}
            << QList<uint32_t>{3};
        QList<DisplayOutput> nine;
        QList<uint32_t> firstEight;
        for (uint32_t i = 1; i <= 9; ++i) {
            nine.append(output(i, u"DP-%1"_s.arg(i), 10 + i));
            if (i <= 8)
                firstEight.append(i);
        }
        QTest::newRow("nine online, eight considered") << nine << firstEight;
        QList<DisplayOutput> panelFirst = nine;
        // The panel takes the first of the eight places, so only DP-1 to DP-7 remain external and
        // id 8 leaves the expected list.
        panelFirst.prepend(output(20, u"eDP-1"_s, 30));
        firstEight.removeLast();
        QTest::newRow("a built-in one counts among the eight") << panelFirst << firstEight;
        QTest::newRow("none") << QList<DisplayOutput>{} << QList<uint32_t>{};
    }
    void choice() {
        QFETCH(QList<DisplayOutput>, outputs);
        QFETCH(QList<uint32_t>, external);
        FakeDisplayGamma fake;
        fake.list = outputs;
        SoftBrightness brightness(fake);
        QCOMPARE(brightness.externalDisplays(), external);
        brightness.apply(40);
        // Looking factors up by CRTC works because no two outputs in a row share one.
        for (const auto& o : outputs)
            QCOMPARE(fake.factors.contains(o.crtc), external.contains(o.id));
    }

    // A built-in panel is never dimmed, even through an external output that mirrors it.
    void builtInNeverDimmed() {
        FakeDisplayGamma fake;
        // The first two outputs share CRTC 10, and a gamma ramp belongs to the CRTC, so dimming
        // HDMI-1 would dim the panel too. DP-1 has its own and gets 20 / 100 = 0.2.
        fake.list = {output(1, u"eDP-1"_s, 10), output(2, u"HDMI-1"_s, 10), output(3, u"DP-1"_s, 11)};
        SoftBrightness(fake).apply(20);
        QVERIFY(!fake.factors.contains(10));
        QCOMPARE(fake.factors.value(11), 0.2f);
    }

    // A slot of its own rather than part of initTestCase(), whose failure would skip the tests on
    // the fake as well.
    void startServer() {
        xorg = std::make_unique<XorgDummy>();
        QVERIFY2(xorg->ready, qPrintable(xorg->failure()));
        // Set before RandrGamma is created, so that it reaches this server and not the display
        // inherited from the environment.
        qputenv("DISPLAY", xorg->display.toUtf8());
        randr = std::make_unique<RandrGamma>();
        QVERIFY(realOutput().online());
    }

    // On the real server: the ramp read back after apply() and after reapply() of the stored level.
    void rampsOnServer_data() {
        QTest::addColumn<double>("level");
        QTest::addColumn<float>("factor");
        QTest::newRow("10") << 10.0 << 0.15f;
        QTest::newRow("60") << 60.0 << 0.6f;
        QTest::newRow("100") << 100.0 << 1.0f;
    }
    void rampsOnServer() {
        QFETCH(double, level);
        QFETCH(float, factor);
        QVERIFY(randr);
        const DisplayOutput o = realOutput();
        SoftBrightness brightness(*randr);
        QCOMPARE(brightness.externalDisplays(), QList<uint32_t>{o.id});
        brightness.apply(level);
        verifyRamp(randr->redRamp(o).value_or(QList<uint16_t>{}), factor);
        // A failed check inside verifyRamp() returns only from that helper, so the failure has to
        // be looked for here.
        if (QTest::currentTestFailed())
            return;
        // Back to full brightness first, so the second check can pass only if reapply() wrote the
        // ramp. At 100 the two states would look the same.
        if (level < 100) {
            randr->setFactor(o, 1.0f);
            store(level);
            brightness.reapply();
            verifyRamp(randr->redRamp(o).value_or(QList<uint16_t>{}), factor);
        }
    }

    // What reapply() must leave alone: the ramps stay as they were (0.5 here).
    void reapplyLeavesRamps_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("100") << QVariant(100.0);
        QTest::newRow("above 100") << QVariant(180.0);
        QTest::newRow("absent") << QVariant();
        QTest::newRow("not a number") << QVariant(u"dim"_s);
    }
    void reapplyLeavesRamps() {
        QFETCH(QVariant, stored);
        QVERIFY(randr);
        const DisplayOutput o = realOutput();
        // 0.5 differs from the 1.0 that 100 or 180 would produce, so an unwanted write shows up in
        // the ramp.
        randr->setFactor(o, 0.5f);
        store(stored);
        SoftBrightness(*randr).reapply();
        verifyRamp(randr->redRamp(o).value_or(QList<uint16_t>{}), 0.5f);
    }

    // A display server that cannot be reached has no external displays.
    void noServer() {
        const QByteArray saved = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":999");
        RandrGamma nowhere;
        QVERIFY(nowhere.outputs().isEmpty());
        qputenv("DISPLAY", saved);
    }
};

// The guiless main creates a QCoreApplication, which needs no display; DISPLAY is set only later,
// in startServer().
QTEST_GUILESS_MAIN(TestSoftBrightness)
#include "tst_softbrightness.moc"
