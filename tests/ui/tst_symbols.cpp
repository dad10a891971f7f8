// The drawn symbols: every name the views use has a drawing, drawn in the colour asked for, inside
// its box, and facing the way its name says.

#include "ui/style/symbols.h"

#include <QImage>
#include <QPainter>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int Box = 40;

QImage drawn(const QString& symbol, qreal size = 30) {
    QImage img(Box, Box, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    OstrelSymbol::paintDrawn(p, symbol, QRectF(0, 0, Box, Box), size, QColor(255, 0, 0), 0.1);
    return img;
}

// Whether the drawing covers the unit-square point (x, y) of a 30-point symbol centred in the box.
bool inkAt(const QImage& img, qreal x, qreal y) {
    const QPoint at(qRound(5 + x * 30), qRound(5 + y * 30));
    return qAlpha(img.pixel(at)) > 100;
}
} // namespace

class TestSymbols : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everySymbolIsDrawn_data() {
        QTest::addColumn<QString>("symbol");
        for (const char* name :
             {"doc.on.clipboard", "photo", "tray.full", "arrow.up", "antenna.radiowaves.left.and.right",
              "power", "chevron.up", "chevron.down", "arrow.up.and.down.text.horizontal", "sun.min",
              "sun.max", "speaker.fill", "speaker.wave.3.fill"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void everySymbolIsDrawn() {
        QFETCH(QString, symbol);
        QVERIFY(OstrelSymbol::hasDrawing(symbol));
        const QImage img = drawn(symbol, 20);
        int inside = 0;
        for (int y = 0; y < Box; ++y)
            for (int x = 0; x < Box; ++x) {
                const QRgb px = img.pixel(x, y);
                if (qAlpha(px) == 0)
                    continue;
                // Only the asked colour (red, any coverage), and only within the symbol's 20-point
                // square plus half a stroke.
                QCOMPARE(qGreen(px), 0);
                QCOMPARE(qBlue(px), 0);
                QVERIFY2(x >= 8 && x < 32 && y >= 8 && y < 32, qPrintable(u"ink at %1,%2"_s.arg(x).arg(y)));
                ++inside;
            }
        QVERIFY(inside > 20);
    }

    void unknownNamesDrawNothing() {
        QVERIFY(!OstrelSymbol::hasDrawing(u"no.such.symbol"_s));
        const QImage img = drawn(u"no.such.symbol"_s);
        for (int y = 0; y < Box; ++y)
            for (int x = 0; x < Box; ++x)
                QCOMPARE(qAlpha(img.pixel(x, y)), 0);
        QCOMPARE(OstrelSymbol::themeName(u"no.such.symbol"_s), QString());
    }

    void facing_data() {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QPointF>("ink");
        QTest::addColumn<QPointF>("bare");
        QTest::newRow("arrow.up: tip on top") << u"arrow.up"_s << QPointF(0.5, 0.14) << QPointF(0.5, 0.97);
        QTest::newRow("chevron.up opens downwards")
            << u"chevron.up"_s << QPointF(0.22, 0.64) << QPointF(0.22, 0.36);
        QTest::newRow("chevron.down opens upwards")
            << u"chevron.down"_s << QPointF(0.22, 0.36) << QPointF(0.22, 0.64);
        QTest::newRow("power: bar through the gap at the top")
            << u"power"_s << QPointF(0.5, 0.1) << QPointF(0.35, 0.22);
    }
    void facing() {
        QFETCH(QString, symbol);
        QFETCH(QPointF, ink);
        QFETCH(QPointF, bare);
        const QImage img = drawn(symbol);
        QVERIFY(inkAt(img, ink.x(), ink.y()));
        QVERIFY(!inkAt(img, bare.x(), bare.y()));
    }
};

QTEST_MAIN(TestSymbols)
#include "tst_symbols.moc"
