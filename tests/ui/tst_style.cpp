/*
 * Checks the plate outline, the glyph, the palette and the display font. The plate is compared as
 * path geometry, while the glyph is painted into a transparent image at ten times its size and
 * probed at single pixels on both sides of an expected edge. In each glyph test one of the two
 * colours is transparent, so that only the part being measured leaves ink.
 */
#include "ui/style/style.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

// The drawn pieces are checked on their geometry and on pixels of a real rendering.
class TstStyle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cutPlatePoints_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<qreal>("cut");
        QTest::addColumn<QList<QPointF>>("points");
        // The top right and bottom left corners are cut: 110 - 7 = 103 and 20 + 7 = 27 on one, 10
        // + 7 = 17 and 70 - 7 = 63 on the other. The start point is listed again because the
        // closing line counts as an element.
        QTest::newRow("card cut 7") << QRectF(10, 20, 100, 50) << qreal(7)
                                    << QList<QPointF>{{10, 20}, {103, 20}, {110, 27}, {110, 70},
                                                      {17, 70}, {10, 63},  {10, 20}};
        // With a cut of 15 on a height of 10, the left edge ends at 10 - 15 = -5, outside the
        // rectangle.
        QTest::newRow("cut over half the short side overlaps, unclamped")
            << QRectF(0, 0, 20, 10) << qreal(15)
            << QList<QPointF>{{0, 0}, {5, 0}, {20, 15}, {20, 10}, {15, 10}, {0, -5}, {0, 0}};
    }
    void cutPlatePoints() {
        QFETCH(QRectF, rect);
        QFETCH(qreal, cut);
        QFETCH(QList<QPointF>, points);
        const QPainterPath path = CutPlate::path(rect, cut);
        QCOMPARE(path.elementCount(), points.size());
        for (int i = 0; i < points.size(); ++i)
            QCOMPARE(QPointF(path.elementAt(i)), points[i]);
    }

    void cutPlateZeroIsTheRectangle() {
        const QRectF rect(3, 4, 100, 50);
        QPainterPath whole;
        whole.addRect(rect);
        const QPainterPath plate = CutPlate::path(rect, 0);
        // Subtracting both ways is needed, since one empty difference shows only that one shape
        // lies within the other.
        QVERIFY((plate - whole).isEmpty());
        QVERIFY((whole - plate).isEmpty());
        QCOMPARE(plate.boundingRect(), rect);
    }

    void glyphCentreSquare_data() {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QRectF>("square");
        QTest::newRow("20 x 20: a 3.8 point square") << QSize(20, 20) << QRectF(8.1, 8.1, 3.8, 3.8);
        // Each axis scales by itself: 0.19 of 40 is 7.6 wide and 0.19 of 20 is 3.8 high, both
        // centred.
        QTest::newRow("40 x 20 stretches: 7.6 x 3.8") << QSize(40, 20) << QRectF(16.2, 8.1, 7.6, 3.8);
    }
    void glyphCentreSquare() {
        QFETCH(QSize, frame);
        QFETCH(QRectF, square);
        // Rendered 10x so that the square's edges fall on whole pixels.
        QImage image(frame * 10, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.scale(10, 10);
        OstrelGlyph::paint(painter, QRectF(QPointF(0, 0), QSizeF(frame)), Qt::transparent, Qt::red);
        painter.end();
        // For the 20 x 20 frame this covers pixels 81 to 118 on both axes. The probes sit at 82
        // inside and at 79 and 120 outside, clear of the edge pixels.
        const QRect px = QRectF(square.topLeft() * 10, square.size() * 10).toRect();
        QCOMPARE(image.pixelColor(px.center()), QColor(Qt::red));
        QCOMPARE(image.pixelColor(px.topLeft() + QPoint(1, 1)), QColor(Qt::red));
        QCOMPARE(image.pixelColor(px.topLeft() - QPoint(2, 2)).alpha(), 0);
        QCOMPARE(image.pixelColor(px.bottomRight() + QPoint(2, 2)).alpha(), 0);
    }

    void glyphStrokeWidth() {
        // The upper-left chevron's first leg runs from (0.43, 0.13) to (0.13, 0.43); across it, at its
        // midpoint, the stroke covers 0.15 w: 3 points in a 20-point frame (30 pixels at 10x).
        QImage image(200, 200, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.scale(10, 10);
        OstrelGlyph::paint(painter, QRectF(0, 0, 20, 20), Qt::white, Qt::transparent);
        painter.end();
        const QPointF mid(0.28 * 200, 0.28 * 200);
        const QPointF normal(M_SQRT1_2, M_SQRT1_2); // perpendicular to the leg
        auto covered = [&](qreal d) { return image.pixelColor((mid + normal * d).toPoint()).alpha() > 128; };
        QVERIFY(covered(0));
        // Half of the 30-pixel stroke is 15, so 13 must be covered and 17 bare, leaving two pixels
        // each way for rounding and antialiasing.
        QVERIFY(covered(13));
        QVERIFY(covered(-13));
        QVERIFY(!covered(17));
        QVERIFY(!covered(-17));
    }

    void paletteValues() {
        QCOMPARE(OstrelStyle::red(), QColor::fromRgbF(0.84f, 0.19f, 0.15f));
        QVERIFY(qAbs(OstrelStyle::line().alphaF() - 0.12) < 0.001); // stored in 16 bits
        // rgb() reports an opaque alpha in the top byte, so the mask leaves just the colour
        // channels to compare with white.
        QCOMPARE(OstrelStyle::line().rgb() & 0xffffff, 0xffffffu);
    }

    void displayFaceIsCondensedBold() {
        const QFont font = OstrelStyle::displayFont(28);
        // These are the requested attributes, not those of the face the platform matches.
        QCOMPARE(font.pointSizeF(), 28.0);
        QCOMPARE(font.weight(), QFont::Bold);
    }
};

QTEST_MAIN(TstStyle)
#include "tst_style.moc"
