// The widget face and its tile, on pixels of real renderings at one pixel per point.

#include "ui/style/style.h"
#include "ui/widgetface/widgetface.h"
#include "widget/widgetview.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// Where the face's pieces fall in a 170-point tile (the face is padded 16 on every side).
constexpr int faceLeft = 16, faceRight = 153, faceTop = 16, faceBottom = 153;
const QPoint topBar(85, 17);           // 4 points high from the face's top
const QPoint plateBesideGlyph(24, 35); // ivory, left of the glyph
const QPoint glyphCentre(85, 38);      // the glyph's square: 20-point glyph 12 points below the top
const QPoint bottomBar(85, 83);        // 3 points high, under the wordmark
const QPoint hairline(30, 131);        // 1 point high over the footer
const QRect arrowArea(143, 133, 11, 21);
const QRect footerArea(faceLeft, 131, faceRight - faceLeft + 1, faceBottom - 131 + 1);

OstrelSnapshot entry(const QString& text, qint64 count) {
    return OstrelSnapshot{QDateTime::currentDateTimeUtc(), text, count};
}

bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

QString describe(const QColor& c) {
    return u"rgba(%1, %2, %3, %4)"_s.arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

#define VERIFY_COLOUR(image, point, expected)                                                                \
    QVERIFY2(near((image).pixelColor(point), (expected)),                                                    \
             qPrintable(describe((image).pixelColor(point)) + u" at ("_s + QString::number((point).x()) +    \
                        u", "_s + QString::number((point).y()) + u"), expected "_s + describe(expected)))

// The colour `over` at `opacity` laid on `ground`.
QColor blend(const QColor& ground, const QColor& over, double opacity) {
    auto mix = [&](int g, int o) { return qRound(g + (o - g) * opacity); };
    return QColor(mix(ground.red(), over.red()), mix(ground.green(), over.green()),
                  mix(ground.blue(), over.blue()));
}

bool isReddish(const QColor& c) {
    return c.alpha() > 128 && c.red() > c.green() + 60 && c.red() > c.blue() + 60;
}

// Bands of rows in `area` holding pixels clearly brighter than the ground: lines of text.
int textBands(const QImage& image, const QRect& area) {
    int bands = 0;
    bool inBand = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool lit = false;
        for (int x = area.left(); x <= area.right() && !lit; ++x) {
            const QColor c = image.pixelColor(x, y);
            lit = c.alpha() > 100 && c.lightness() > 90;
        }
        if (lit && !inBand)
            ++bands;
        inBand = lit;
    }
    return bands;
}

QImage region(const QImage& image, const QRect& r) {
    return image.copy(r).convertToFormat(QImage::Format_ARGB32);
}
} // namespace

class TestWidgetFace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fullColour() {
        const QImage tile = OstrelWidgetView::render(entry(u"Hello"_s, 3), false);
        QCOMPARE(tile.size(), QSize(170, 170));
        // The backdrop: ink, lighter toward the top-left and darker toward the bottom-right, with a
        // faint rule 10 points in from each side.
        VERIFY_COLOUR(tile, QPoint(85, 160), OstrelStyle::ink());
        QVERIFY(tile.pixelColor(3, 3).lightness() > tile.pixelColor(166, 166).lightness());
        QVERIFY(tile.pixelColor(10, 90).lightness() > tile.pixelColor(12, 90).lightness());
        QVERIFY(tile.pixelColor(159, 90).lightness() > tile.pixelColor(157, 90).lightness());
        QCOMPARE(tile.pixelColor(3, 3).alpha(), 255);
        // The header plate: ivory with red bars, an ink glyph with its red square.
        VERIFY_COLOUR(tile, topBar, OstrelStyle::red());
        VERIFY_COLOUR(tile, plateBesideGlyph, OstrelStyle::ivory());
        VERIFY_COLOUR(tile, glyphCentre, OstrelStyle::red());
        VERIFY_COLOUR(tile, glyphCentre + QPoint(-7, 0), OstrelStyle::ink()); // a chevron's stroke
        VERIFY_COLOUR(tile, bottomBar, OstrelStyle::red());
        // The footer's hairline: white at 12 % over the backdrop.
        VERIFY_COLOUR(tile, hairline, blend(tile.pixelColor(hairline + QPoint(0, -3)), Qt::white, 0.12));
        // The arrow is red; the count and "OPEN" are ivory.
        bool redArrow = false;
        for (int y = arrowArea.top(); y <= arrowArea.bottom(); ++y)
            for (int x = arrowArea.left(); x <= arrowArea.right(); ++x)
                redArrow = redArrow || isReddish(tile.pixelColor(x, y));
        QVERIFY(redArrow);
        QVERIFY(textBands(tile, QRect(faceLeft, 134, 40, 19)) == 1); // "03"
    }

    void tinted() {
        const QImage tile = OstrelWidgetView::render(entry(u"Hello"_s, 3), true);
        const QColor primary = OstrelWidgetFace::primary();
        // No backdrop and no plate: clear wherever nothing is drawn.
        QCOMPARE(tile.pixelColor(3, 3).alpha(), 0);
        QCOMPARE(tile.pixelColor(85, 160).alpha(), 0);
        QCOMPARE(tile.pixelColor(plateBesideGlyph).alpha(), 0);
        // Every mark in the one foreground colour.
        VERIFY_COLOUR(tile, topBar, primary);
        VERIFY_COLOUR(tile, glyphCentre, primary);
        VERIFY_COLOUR(tile, glyphCentre + QPoint(-7, 0), primary);
        VERIFY_COLOUR(tile, bottomBar, primary);
        // The hairline keeps its own colour: white at 12 %.
        VERIFY_COLOUR(tile, hairline, QColor(255, 255, 255, qRound(0.12 * 255)));
        for (int y = 0; y < tile.height(); ++y)
            for (int x = 0; x < tile.width(); ++x)
                QVERIFY2(!isReddish(tile.pixelColor(x, y)), qPrintable(u"red at (%1, %2)"_s.arg(x).arg(y)));
    }

    // Long texts stop after two lines and never run into the footer; short ones take one line.
    void latestTextLines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::newRow("one word") << u"Hello"_s << 1;
        QTest::newRow("two short lines") << u"first\nsecond"_s << 2;
        QTest::newRow("a paragraph")
            << QString(u"Pick up the keys before six and call about the lease. "_s).repeated(8) << 2;
        QTest::newRow("many line breaks") << u"a\nb\nc\nd\ne\nf"_s << 2;
        QTest::newRow("one unbroken word") << QString(300, u'W') << 2;
        QTest::newRow("three spaces") << u"   "_s << 0;
    }
    void latestTextLines() {
        QFETCH(QString, text);
        QFETCH(int, lines);
        const QImage tile = OstrelWidgetView::render(entry(text, 12), false);
        QCOMPARE(textBands(tile, QRect(faceLeft, 87, faceRight - faceLeft + 1, 43)), lines);
        const QImage reference = OstrelWidgetView::render(entry(u"x"_s, 12), false);
        QCOMPARE(region(tile, footerArea), region(reference, footerArea));
    }

    // The count stays in the footer's left part whatever its size.
    void countDigits_data() {
        QTest::addColumn<qint64>("count");
        QTest::newRow("00") << qint64(0);
        QTest::newRow("1234") << qint64(1234);
    }
    void countDigits() {
        QFETCH(qint64, count);
        const QImage tile = OstrelWidgetView::render(entry(u"x"_s, count), false);
        const QImage other = OstrelWidgetView::render(entry(u"x"_s, 5), false);
        QCOMPARE(textBands(tile, QRect(faceLeft, 134, 60, 19)), 1);
        // The right part ("OPEN" and the arrow) does not move with the count.
        const QRect right(100, 132, 54, 22);
        QCOMPARE(region(tile, right), region(other, right));
    }

    // The application's preview: the same face on the plain ink ground, at any pixel ratio.
    void preview_data() {
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("1x") << qreal(1);
        QTest::newRow("2x") << qreal(2);
    }
    void preview() {
        QFETCH(qreal, ratio);
        const OstrelSnapshot e = entry(u"Your private line."_s, 0);
        const QImage image = OstrelWidgetFace::preview(e, ratio);
        QCOMPARE(image.size(), QSize(170, 170) * ratio);
        QCOMPARE(image.devicePixelRatio(), ratio);
        VERIFY_COLOUR(image, QPoint(2, 2), OstrelStyle::ink());
        VERIFY_COLOUR(image, QPoint(image.width() - 3, image.height() - 3), OstrelStyle::ink());
        VERIFY_COLOUR(image, plateBesideGlyph * ratio, OstrelStyle::ivory());
        // The plate is opaque, so there the preview and the tile are the same pixels.
        const QImage tile = OstrelWidgetView::render(e, false, ratio);
        const QRect plate = QRect(faceLeft, faceTop, faceRight - faceLeft + 1, 68);
        const QRect scaled(plate.topLeft() * ratio, plate.size() * ratio);
        QCOMPARE(region(image, scaled), region(tile, scaled));
    }
};

QTEST_MAIN(TestWidgetFace)
#include "tst_widgetface.moc"
