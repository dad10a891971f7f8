// The tray symbol on the grounds of common panels: the variant a panel gets, and that every state
// of it (working, offline, pair again, paused, unread) still reads there: the strokes and the state
// mark at least 3:1 against the ground, the contrast a thin mark needs to be seen.

#include "app/trayicon.h"
#include "contrast.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <cmath>

namespace {
// The icon at `size` as the panel shows it: drawn over its ground.
QImage onGround(const QIcon& icon, int size, const QColor& ground) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(ground);
    QPainter p(&image);
    p.drawPixmap(0, 0, icon.pixmap(size, size));
    return image;
}
// The strongest contrast against `ground` of a pixel inside `area`.
double strongest(const QImage& image, const QRect& area, const QColor& ground) {
    double best = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), ground));
    return best;
}
} // namespace

using Tone = TrayIcon::PanelTone;
using State = Inbox::LineState;

class TestTrayIcon : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void variantFollowsThePanel_data() {
        QTest::addColumn<QColor>("ground");
        QTest::addColumn<QColor>("foreground"); // what a tray announcing its colours draws text in
        QTest::addColumn<QString>("name");
        QTest::newRow("tint2 dark") << QColor(0x20, 0x20, 0x20) << QColor(0xe0, 0xe0, 0xe0)
                                    << QStringLiteral("ostrel-tray-on-dark");
        QTest::newRow("xfce grey") << QColor(0x3c, 0x3f, 0x41) << QColor(Qt::white)
                                   << QStringLiteral("ostrel-tray-on-dark");
        QTest::newRow("light grey") << QColor(0xe8, 0xe8, 0xe8) << QColor(0x20, 0x20, 0x20)
                                    << QStringLiteral("ostrel-tray-on-light");
        QTest::newRow("white") << QColor(Qt::white) << QColor(Qt::black)
                               << QStringLiteral("ostrel-tray-on-light");
    }
    void variantFollowsThePanel() {
        QFETCH(QColor, ground);
        QFETCH(QColor, foreground);
        QFETCH(QString, name);
        QCOMPARE(TrayIcon::iconName(TrayIcon::toneOfGround(ground)), name);
        QCOMPARE(TrayIcon::iconName(TrayIcon::toneOfForeground(foreground)), name);
        QCOMPARE(TrayIcon::iconName(Tone::Unknown), QStringLiteral("ostrel-tray-symbolic"));
    }

    void everyStateReadsOnItsPanel_data() {
        QTest::addColumn<QColor>("ground");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("unread");
        const struct {
            const char* panel;
            QColor ground;
        } panels[] = {{"tint2 dark", QColor(0x20, 0x20, 0x20)},
                      {"xfce grey", QColor(0x3c, 0x3f, 0x41)},
                      {"light grey", QColor(0xe8, 0xe8, 0xe8)},
                      {"white", QColor(Qt::white)}};
        const struct {
            const char* name;
            State state;
            int unread;
        } states[] = {{"working", State::working, 0},
                      {"offline", State::offline, 0},
                      {"pair again", State::pairAgain, 0},
                      {"paused", State::paused, 0},
                      {"offline with unread", State::offline, 3}};
        for (const auto& panel : panels)
            for (const auto& s : states)
                QTest::addRow("%s, %s", panel.panel, s.name) << panel.ground << int(s.state) << s.unread;
    }
    void everyStateReadsOnItsPanel() {
        QFETCH(QColor, ground);
        QFETCH(int, state);
        QFETCH(int, unread);
        const Tone tone = TrayIcon::toneOfGround(ground);
        const QIcon base = TrayIcon::icon(tone);
        QVERIFY(!base.isNull());
        const QIcon marked = TrayIcon::withState(base, unread, State(state), tone);
        for (int size : {22, 24, 32}) {
            const QImage image = onGround(marked, size, ground);
            const qreal s = size / 22.0;
            // The strokes: the symbol's right half, clear of the state mark and the badge.
            const QRect strokes(size / 2, int(11 * s) + 1, size / 2, size - int(11 * s) - 1);
            const double strokeContrast = strongest(image, strokes, ground);
            QVERIFY2(strokeContrast >= 3.0,
                     qPrintable(QStringLiteral("strokes at %1 px: %2:1").arg(size).arg(strokeContrast)));
            if (State(state) != State::working) {
                const QRect mark(0, size - int(9 * s), int(9 * s), int(9 * s));
                const double markContrast = strongest(image, mark, ground);
                QVERIFY2(markContrast >= 3.0,
                         qPrintable(QStringLiteral("state mark at %1 px: %2:1").arg(size).arg(markContrast)));
                // Faded, so the state shows: weaker than the working symbol's strokes.
                const double working = strongest(onGround(base, size, ground), strokes, ground);
                QVERIFY2(strokeContrast < working,
                         qPrintable(QStringLiteral("%1 vs %2").arg(strokeContrast).arg(working)));
            }
        }
    }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TestTrayIcon test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trayicon.moc"
