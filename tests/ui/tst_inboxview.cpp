// The inbox window's pages, navigation, sheets, history list and keyboard access, on a real X server
// with an Inbox that has no network.

#include "core/badge.h"
#include "core/models/historymodel.h"
#include "fakeplatform.h"
#include "inboxfixture.h"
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
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>

namespace {
QByteArray png(int w, int h, QColor color = Qt::red) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return pngBytes(image);
}

// Items saved the way save() leaves them, plus one from another device.
void putItem(TempStorage& storage, const OstrelItem& item) {
    storage.put(HistoryStore::pendingFile(item.id), item.toJson());
}

// The accent colour as the screen shows it (the grab may round a channel).
bool isAccent(QRgb pixel) {
    const QColor a = OstrelStyle::red();
    return std::abs(qRed(pixel) - a.red()) < 6 && std::abs(qGreen(pixel) - a.green()) < 6 &&
           std::abs(qBlue(pixel) - a.blue()) < 6;
}

bool sheetShown(InboxView& view, const QString& name) {
    auto* sheet = view.findChild<QDialog*>(name);
    return sheet && sheet->isVisible();
}

QString screenshotDir() {
    const QString dir = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR",
                                             qEnvironmentVariable("OSTREL_BINARY_DIR") + u"/screenshots"_qs);
    QDir().mkpath(dir);
    return dir;
}
} // namespace

class TestInboxView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!QStandardPaths::findExecutable(u"xclip"_qs).isEmpty(), "xclip is not installed");
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }

    // Every navigation control of the window, clicked from the page it lives on.
    void navigation_data() {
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
        view.setPage(startPage);
        view.setComposerCollapsed(startCollapsed);
        click(f.find(control));
        QCOMPARE(view.page(), page);
        QCOMPARE(view.showHistory(), showHistory);
        QCOMPARE(view.syncSettings(), syncSettings);
        QCOMPARE(view.composerCollapsed(), collapsed);
        QTRY_COMPARE(sheetShown(view, u"messagesSheet"_qs), showHistory);
        QTRY_COMPARE(sheetShown(view, u"syncSheet"_qs), syncSettings);
        QCOMPARE(f.find(u"composerColumn"_qs)->isVisible(), page == u"QUICK SEND" && !collapsed);
    }

    void composerOpenInboxShowsMessages() {
        ViewFixture f;
        auto* composer = qobject_cast<RadialComposer*>(f.view->composerSlot()->composer());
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
        QTest::keyClick(f.view->findChild<QDialog*>(u"messagesSheet"_qs), Qt::Key_Escape);
        QVERIFY(!f.view->showHistory());
    }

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
        const QColor ground = header.pixelColor(header.width() / 2, 2);
        QCOMPARE(ground.name(), (page == u"QUICK SEND" ? OstrelStyle::red() : OstrelStyle::ink()).name());
    }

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
        QCOMPARE(f.view->width(), width);
        QCOMPARE(f.view->sidebarShown(), sidebar);
        QCOMPARE(f.view->sideBySide(), sideBySide);
        QWidget* column = f.find(u"composerColumn"_qs);
        QWidget* history = f.find(u"pageHistory"_qs);
        if (sideBySide) {
            QCOMPARE(column->width(), 420);
            QCOMPARE(history->geometry().left(), column->geometry().right() + 1 + 24);
            QCOMPARE(history->geometry().top(), column->geometry().top());
        } else {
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
        QTRY_COMPARE(slot->faceRect().width(), side);
        QCOMPARE(slot->faceRect().height(), side);
        QCOMPARE(slot->faceRect().top(), 0);
        QCOMPARE(slot->faceRect().left(), (slot->width() - side) / 2);
        QCOMPARE(face->size(), QSize(420, 420)); // laid out at its design size, drawn scaled
        QCOMPARE(slot->scale(), side / 420.0);
    }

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
            click(f.find(u"getStarted"_qs));
            QVERIFY(f.view->onboardingSeen());
            QVERIFY(!f.view->showWelcome());
            QCOMPARE(f.view->page(), u"QUICK SEND"_qs);
            QVERIFY(!sheetShown(*f.view, u"welcomeSheet"_qs));
            QSettings defaults(u"Ostrel"_qs, u"Ostrel"_qs);
            QCOMPARE(defaults.value(InboxView::onboardingKey()).toBool(), true);
        }
        {
            // Welcome done: new content opens on Quick Send without the sheet.
            TempStorage storage;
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
            QTest::qWait(50);
            QVERIFY(!sheetShown(view, u"welcomeSheet"_qs));
        }
    }

    void filterMenu_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("All") << u"All"_qs << u"ALL"_qs << QStringList{u"text only"_qs, u"both"_qs, u""_qs};
        QTest::newRow("Text") << u"Text"_qs << u"TEXT"_qs << QStringList{u"text only"_qs, u"both"_qs};
        QTest::newRow("Images") << u"Images"_qs << u"IMAGES"_qs << QStringList{u"both"_qs, u""_qs};
    }
    void filterMenu() {
        QFETCH(QString, entry);
        QFETCH(QString, value);
        QFETCH(QStringList, shown);
        TempStorage storage;
        putItem(storage, makeItem(u"text only"_qs, 30));
        OstrelItem both = makeItem(u"both"_qs, 20);
        both.image = png(40, 20);
        putItem(storage, both);
        OstrelItem imageOnly = makeItem(QString(), 10, u"Phone"_qs);
        imageOnly.image = png(20, 40);
        putItem(storage, imageOnly);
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
        for (QAction* a : button->menu()->actions())
            if (a->text() == entry)
                action = a;
        QVERIFY(action);
        action->trigger();
        QCOMPARE(view.filter(), value);
        QCOMPARE(button->text(), entry);
        auto* list = view.findChild<HistoryView*>(u"pageHistory"_qs)->list();
        QStringList texts;
        for (int r = 0; r < list->model()->rowCount(); ++r)
            texts << historyItem(list->model()->index(r, 0))->text;
        QCOMPARE(texts, shown);
        // The Messages sheet shows the same filter.
        auto* sheetButton = view.sheetHistory()->filterButton();
        QCOMPARE(sheetButton->text(), entry);
    }

    void emptyStateLine() {
        ViewFixture f({makeItem(u"only text"_qs, 30)});
        auto* history = f.view->findChild<HistoryView*>(u"pageHistory"_qs);
        QVERIFY(!history->emptyLine()->isVisible());
        f.view->setFilter(u"IMAGES"_qs);
        QVERIFY(history->emptyLine()->isVisible());
        QCOMPARE(history->emptyLine()->text(), u"Your sent and received messages appear here."_qs);
        f.view->setFilter(u"ALL"_qs);
        QVERIFY(!history->emptyLine()->isVisible());
    }

    // Own cards lean right with a hairline bar, others lean left; images at most 220 high;
    // rich text replaces its plain copy; undecodable images show nothing.
    void cardLayout_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("rich");
        QTest::addColumn<bool>("leansRight");
        QTest::addColumn<int>("imageHeight");
        QTest::newRow("own text") << u"Mac"_qs << QByteArray() << false << true << 0;
        QTest::newRow("another device's text") << u"Phone"_qs << QByteArray() << false << false << 0;
        QTest::newRow("tall image capped at 220") << u"Mac"_qs << png(100, 1000) << false << true << 220;
        QTest::newRow("wide image fits the width") << u"Phone"_qs << png(4000, 100) << false << false << -1;
        QTest::newRow("undecodable image")
            << u"Phone"_qs << QByteArray("not an image") << false << false << 0;
        QTest::newRow("rich text") << u"Mac"_qs << QByteArray() << true << true << 0;
    }
    void cardLayout() {
        QFETCH(QString, device);
        QFETCH(QByteArray, image);
        QFETCH(bool, rich);
        QFETCH(bool, leansRight);
        QFETCH(int, imageHeight);
        OstrelItem item = makeItem(u"plain copy"_qs, 10, device);
        if (!image.isEmpty())
            item.image = image;
        if (rich) {
            QTextDocument doc;
            doc.setHtml(u"<b>bold words</b>"_qs);
            item.richText = RichText::toRtfd(doc);
        }
        TempStorage storage;
        Inbox inbox(storage.settings, false, offlineTransport());
        HistoryDelegate delegate(inbox);
        const QRect row(10, 100, 600, 0);
        const HistoryDelegate::Layout l = delegate.layout(item, row);
        QCOMPARE(l.card.width(), 600 - HistoryDelegate::LeanGap);
        if (leansRight)
            QCOMPARE(l.card.right(), row.right());
        else
            QCOMPARE(l.card.left(), row.left());
        if (imageHeight == 0)
            QVERIFY(l.image.isEmpty());
        else if (imageHeight > 0)
            QCOMPARE(l.image.height(), imageHeight);
        else
            QVERIFY(l.image.height() < 220 && l.image.width() <= l.text.width());
        QVERIFY(l.copy.width() == 36 && l.copy.height() == 36);
        QVERIFY(l.card.contains(l.copy));
        if (rich)
            QVERIFY(l.text.height() > 0);
    }

    // A picture too large to be held in memory by the history (left in inbox.json) is measured and
    // drawn as the same picture in memory.
    void pictureLeftInTheHistoryFileDrawsAsInMemory() {
        QImage picture(400, 300, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x ^ y) % 256));
        OstrelItem item = makeItem(u"a picture"_qs, 10, u"Phone"_qs);
        item.image = pngBytes(picture);
        QVERIFY(item.image.size() > OstrelItems::inFileFrom);

        const auto paint = [](Inbox& inbox, bool inFile) {
            HistoryModel model(inbox);
            HistoryDelegate delegate(inbox);
            const QModelIndex at = model.index(0, 0);
            const OstrelItem* shown = historyItem(at);
            if (!shown || shown->image.isInFile() != inFile)
                return QImage();
            QStyleOptionViewItem option;
            option.rect = QRect(0, 0, 600, 0);
            option.rect.setHeight(delegate.sizeHint(option, at).height());
            QImage shot(option.rect.size(), QImage::Format_RGB32);
            shot.fill(Qt::black);
            QPainter p(&shot);
            delegate.paint(&p, option, at);
            return shot;
        };
        TempStorage fromFile;
        fromFile.put(HistoryStore::historyFile, OstrelItems::toJson({item}));
        Inbox readInbox(fromFile.settings, false, offlineTransport());
        TempStorage inMemory;
        putItem(inMemory, item);
        Inbox madeInbox(inMemory.settings, false, offlineTransport());
        QTRY_COMPARE(readInbox.entries().size(), 1);
        QTRY_COMPARE(madeInbox.entries().size(), 1);
        const QImage read = paint(readInbox, true);
        const QImage made = paint(madeInbox, false);
        QVERIFY(!read.isNull() && !made.isNull());
        QCOMPARE(read.size(), made.size());
        QVERIFY(read.height() > 220);
        QCOMPARE(read, made);
    }

    // The bar on the card's left edge: red for another device's item, the hairline colour for ours.
    void barColours() {
        ViewFixture f({makeItem(u"mine"_qs, 30), makeItem(u"theirs"_qs, 20, u"Phone"_qs)});
        auto* list = f.view->findChild<HistoryView*>(u"pageHistory"_qs)->list();
        QTRY_COMPARE(list->model()->rowCount(), 2);
        const QImage shot = list->viewport()->grab().toImage();
        QColor bars[2];
        for (int r = 0; r < 2; ++r) {
            const QModelIndex at = list->model()->index(r, 0);
            const HistoryDelegate::Layout l = list->delegate().layout(*historyItem(at), list->visualRect(at));
            bars[r] = shot.pixelColor(l.card.left(), l.card.center().y());
        }
        QCOMPARE(bars[1].name(), OstrelStyle::red().name());
        QVERIFY(bars[0].name() != OstrelStyle::red().name());
        QVERIFY(bars[0].lightness() > OstrelStyle::plate().lightness()); // white at 12 % over the plate
    }

    void copyButtonPutsTheItemOnTheClipboard() {
        ViewFixture f({makeItem(u"copied from the card"_qs, 30)});
        auto* list = f.view->findChild<HistoryView*>(u"pageHistory"_qs)->list();
        QTRY_COMPARE(list->model()->rowCount(), 1);
        const QModelIndex first = list->model()->index(0, 0);
        const QRect row = list->visualRect(first);
        const HistoryDelegate::Layout l = list->delegate().layout(*historyItem(first), row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, l.copy.center());
        QCOMPARE(QString::fromUtf8(xclipOut()), u"copied from the card"_qs);
    }

    // A long text shows its first lines and "Show more"; the card is short until it is unfolded,
    // then as tall as the whole text, and folds back. Copying takes the whole text either way.
    void longTextIsFoldedAndCopiedWhole() {
        QString text;
        for (int i = 0; i < 600; ++i) // unfolded, still under the tallest row a view can hold
            text += u"line %1 of a long paste\n"_qs.arg(i);
        ViewFixture f({makeItem(text, 30)});
        auto* list = f.view->findChild<HistoryView*>(u"pageHistory"_qs)->list();
        QTRY_COMPARE(list->model()->rowCount(), 1);
        const QModelIndex first = list->model()->index(0, 0);
        const auto layoutNow = [&] {
            return list->delegate().layout(*historyItem(first), list->visualRect(first));
        };
        const HistoryDelegate::Layout folded = layoutNow();
        QVERIFY(!folded.fold.isEmpty());
        QVERIFY(folded.text.height() < 200);
        QVERIFY(folded.text.bottom() < folded.fold.top() && folded.fold.bottom() < folded.status.top());

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, folded.fold.center());
        QVERIFY(list->delegate().unfolded(historyItem(first)->id));
        QTRY_VERIFY(list->visualRect(first).height() > 600 * 15);
        QVERIFY(layoutNow().text.height() > 600 * 15);
        // The copy button is below the window now: the keyboard's copy takes the card.
        list->setFocus();
        list->setCurrentIndex(first);
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QString::fromUtf8(xclipOut()), text);

        list->delegate().toggleFold(first); // "Show less" sits at the foot, below the window
        QVERIFY(!list->delegate().unfolded(historyItem(first)->id));
        QTRY_COMPARE(list->visualRect(first).height(), folded.card.height() + HistoryDelegate::RowSpacing);

        // A short text has no fold.
        OstrelItem shortItem = makeItem(u"one\ntwo"_qs, 10);
        QVERIFY(!HistoryDelegate::isLong(shortItem));
    }

    void keyboardCopiesAndAsksToDelete() {
        ViewFixture f({makeItem(u"second"_qs, 20), makeItem(u"first"_qs, 30)});
        auto* list = f.view->findChild<HistoryView*>(u"pageHistory"_qs)->list();
        list->setFocus();
        list->setCurrentIndex(list->model()->index(1, 0));
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QString::fromUtf8(xclipOut()), u"second"_qs);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(f.view->pendingDelete(), std::optional<QUuid>(historyItem(list->model()->index(1, 0))->id));
        auto* dialog = f.view->findChild<ConfirmationDialog*>(u"deleteConfirmation"_qs);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->title(), u"Delete this message from every connected device?"_qs);
        QCOMPARE(dialog->confirmButton()->text(), u"Delete message"_qs);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!f.view->pendingDelete());
        QVERIFY(!dialog->isVisible());
        QCOMPARE(list->model()->rowCount(), 2);
    }

    // Ctrl+F on the Quick Send page: the field takes the focus, typing narrows the list and
    // highlights the match in the accent colour, Return copies the result, the filter menu still
    // applies, and Escape clears the search and gives the focus back to the list.
    void searchOnThePage() {
        OstrelItem photo = makeItem(u"Zürich photo"_qs, 25, u"Phone"_qs);
        photo.image = png(120, 60);
        ViewFixture f({makeItem(u"Café au lait"_qs, 40), makeItem(u"Meeting at the Zürich office"_qs, 30),
                       photo, makeItem(u"plain note"_qs, 20)});
        f.view->setPage(u"QUICK SEND"_qs);
        HistoryView* history = f.view->pageHistory();
        HistoryListView* list = history->list();
        QTRY_COMPARE(list->model()->rowCount(), 4);
        QVERIFY(!history->searchField()->isVisible());
        f.view->activateWindow();
        QTRY_VERIFY(f.view->isActiveWindow());
        list->setFocus();
        QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(history->searchField()->hasFocus());
        QTest::keyClicks(history->searchField(), u"zuri"_qs);
        QCOMPARE(list->model()->rowCount(), 2);
        QCOMPARE(historyItem(list->model()->index(0, 0))->text, u"Meeting at the Zürich office"_qs);

        // The matched letters are drawn on the accent colour; no card without a match is.
        QTest::qWait(50); // the list lays the filtered rows out
        const QModelIndex first = list->model()->index(0, 0);
        const HistoryDelegate::Layout l =
            list->delegate().layout(*historyItem(first), list->visualRect(first));
        QVERIFY(!l.text.isEmpty());
        const QImage shot = list->viewport()->grab().toImage();
        const auto accentPixels = [&shot](const QRect& r) {
            int n = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    n += isAccent(shot.pixel(x, y));
            return n;
        };
        QVERIFY2(accentPixels(l.text) > 50, "no highlight in the card's text");
        QCOMPARE(accentPixels(l.origin), 0); // "DESK" holds no "zuri"

        QTest::keyClick(history->searchField(), Qt::Key_Return);
        QCOMPARE(QString::fromUtf8(xclipOut()), u"Meeting at the Zürich office"_qs);
        QTest::keyClick(history->searchField(), Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), 1);
        QTest::keyClick(history->searchField(), Qt::Key_Return);
        QCOMPARE(QString::fromUtf8(xclipOut()), u"Zürich photo"_qs);

        f.view->setFilter(u"IMAGES"_qs);
        QCOMPARE(list->model()->rowCount(), 1);
        f.view->setFilter(u"ALL"_qs);

        // A device name is searched and highlighted in the origin line.
        history->searchField()->setText(u"PHONE"_qs);
        QCOMPARE(list->model()->rowCount(), 1);
        QTest::qWait(50);
        const QModelIndex phone = list->model()->index(0, 0);
        const QImage phoneShot = list->viewport()->grab().toImage();
        int phoneAccent = 0;
        const QRect origin = list->delegate().layout(*historyItem(phone), list->visualRect(phone)).origin;
        for (int y = origin.top(); y <= origin.bottom(); ++y)
            for (int x = origin.left(); x <= origin.right(); ++x)
                phoneAccent += isAccent(phoneShot.pixel(x, y));
        QVERIFY2(phoneAccent > 30, "no highlight on the device name");

        history->searchField()->setText(u"xylophone"_qs);
        QCOMPARE(list->model()->rowCount(), 0);
        QVERIFY(history->emptyLine()->isVisible());
        QCOMPARE(history->emptyLine()->text(), u"No message holds “xylophone”."_qs);

        // The field's clear button (made when the field is first shown) empties the query.
        const QList<QToolButton*> buttons = history->searchField()->findChildren<QToolButton*>();
        QCOMPARE(buttons.size(), 1);
        QTRY_VERIFY(buttons.first()->isVisible() && buttons.first()->isEnabled());
        QTest::mouseClick(buttons.first(), Qt::LeftButton);
        QCOMPARE(history->searchField()->text(), QString());
        QCOMPARE(list->model()->rowCount(), 4);
        history->searchField()->setText(u"xylophone"_qs);

        QTest::keyClick(history->searchField(), Qt::Key_Escape);
        QVERIFY(!history->searchField()->isVisible());
        QCOMPARE(list->model()->rowCount(), 4);
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(history->emptyLine()->isVisible(), false);
    }

    // On the other pages Ctrl+F opens the Messages sheet with its field focused; Escape in the field
    // clears the search and leaves the sheet open, the next Escape closes it.
    void searchInTheSheet() {
        ViewFixture f({makeItem(u"Café au lait"_qs, 40), makeItem(u"plain note"_qs, 20)});
        f.view->setPage(u"HOME"_qs);
        f.view->activateWindow();
        QTRY_VERIFY(f.view->isActiveWindow());
        QTest::keyClick(f.view.get(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(sheetShown(*f.view, u"messagesSheet"_qs));
        HistoryView* history = f.view->sheetHistory();
        QTRY_VERIFY(history->searchField()->hasFocus());
        QTest::keyClicks(history->searchField(), u"CAFE"_qs);
        QCOMPARE(history->list()->model()->rowCount(), 1);
        QTest::keyClick(history->searchField(), Qt::Key_Escape);
        QVERIFY(sheetShown(*f.view, u"messagesSheet"_qs));
        QVERIFY(!history->searchField()->isVisible());
        QCOMPARE(history->list()->model()->rowCount(), 2);
        QTRY_VERIFY(history->list()->hasFocus());
        QTest::keyClick(history->list(), Qt::Key_Escape);
        QTRY_VERIFY(!sheetShown(*f.view, u"messagesSheet"_qs));
        QVERIFY(!f.view->showHistory());
    }

    // Arrows move between cards; Delete in the sheet asks with a dialog of the sheet.
    void arrowsAndDeleteInTheSheet() {
        ViewFixture f({makeItem(u"third"_qs, 10), makeItem(u"second"_qs, 20), makeItem(u"first"_qs, 30)});
        f.view->setShowHistory(true);
        QTRY_VERIFY(sheetShown(*f.view, u"messagesSheet"_qs));
        HistoryListView* list = f.view->sheetHistory()->list();
        list->setFocus();
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), 2);
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(list->currentIndex().row(), 1);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(QString::fromUtf8(xclipOut()), u"second"_qs);
        QTest::keyClick(list, Qt::Key_Delete);
        auto* dialog = f.view->findChild<ConfirmationDialog*>(u"deleteConfirmation"_qs);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->parentWidget(), f.view->findChild<QDialog*>(u"messagesSheet"_qs));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        QVERIFY(!f.view->pendingDelete());
    }

    // "Delete message" in the context menu asks; the dialog closes at once when confirmed. (Here the
    // service cannot be reached: the item stays and the Inbox shows the error.)
    void contextMenuDeleteClosesAtOnce() {
        ViewFixture f({makeItem(u"to delete"_qs, 30)});
        auto* list = f.view->findChild<HistoryView*>(u"pageHistory"_qs)->list();
        QTRY_COMPARE(list->model()->rowCount(), 1);
        choose(u"Copy"_qs);
        list->openMenu(0, list->mapToGlobal(QPoint(20, 20)));
        QCOMPARE(QString::fromUtf8(xclipOut()), u"to delete"_qs);
        choose(u"Delete message"_qs);
        list->openMenu(0, list->mapToGlobal(QPoint(20, 20)));
        QVERIFY(f.view->pendingDelete());
        auto* dialog = f.view->findChild<ConfirmationDialog*>(u"deleteConfirmation"_qs);
        QTRY_VERIFY(dialog->isVisible());
        QTest::keyClick(dialog, Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QVERIFY(!f.view->pendingDelete());
        QTRY_VERIFY(f.inbox->error());
        QCOMPARE(list->model()->rowCount(), 1);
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
        ViewFixture f({makeItem(u"an item"_qs, 30)});
        f.view->setPage(page);
        QWidget* root = f.view.get();
        if (sheet == u"syncSheet")
            f.view->setSyncSettings(true);
        else if (!sheet.isEmpty())
            f.view->setShowHistory(true);
        if (!sheet.isEmpty()) {
            QTRY_VERIFY(sheetShown(*f.view, sheet));
            root = f.view->findChild<QDialog*>(sheet);
        }
        root->activateWindow();
        QTRY_VERIFY(root->isActiveWindow());
        QList<QWidget*> controls;
        for (QWidget* w : root->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                                 qobject_cast<QAbstractItemView*>(w);
            if (control && w->isVisibleTo(root) && w->isEnabled() && w->window() == root->window())
                controls << w;
        }
        QVERIFY(!controls.isEmpty());
        QSet<QWidget*> reached;
        QWidget* start = nullptr;
        for (int i = 0; i < 200; ++i) {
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
        for (int width : {1120, 600})
            for (const QString& page : {u"HOME"_qs, u"QUICK SEND"_qs, u"MENU"_qs})
                QTest::addRow("%s-%d", qPrintable(page), width) << page << width;
    }
    void screenshots() {
        QFETCH(QString, page);
        QFETCH(int, width);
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
        const QString file = screenshotDir() + u"/inbox-"_qs + QString(page).replace(u' ', u'-').toLower() +
                             u"-"_qs + QString::number(width) + u".png"_qs;
        QVERIFY(f.view->grab().save(file));
        if (page == u"MENU" && width == 1120) {
            f.view->setSyncSettings(true);
            QTRY_VERIFY(sheetShown(*f.view, u"syncSheet"_qs));
            QTest::qWait(100);
            QVERIFY(f.view->findChild<QDialog*>(u"syncSheet"_qs)
                        ->grab()
                        .save(screenshotDir() + u"/sheet-devices.png"_qs));
            f.view->setSyncSettings(false);
            f.view->setShowHistory(true);
            QTRY_VERIFY(sheetShown(*f.view, u"messagesSheet"_qs));
            QTest::qWait(100);
            QVERIFY(f.view->findChild<QDialog*>(u"messagesSheet"_qs)
                        ->grab()
                        .save(screenshotDir() + u"/sheet-messages.png"_qs));
        }
        if (page == u"HOME" && width == 1120) {
            ViewFixture first(width, 780, false);
            QTRY_VERIFY(sheetShown(*first.view, u"welcomeSheet"_qs));
            QTest::qWait(100);
            QVERIFY(first.view->findChild<QDialog*>(u"welcomeSheet"_qs)
                        ->grab()
                        .save(screenshotDir() + u"/sheet-welcome.png"_qs));
        }
    }

private:
    // Picks `entry` in the next context menu that opens.
    void choose(const QString& entry) {
        QTimer::singleShot(100, this, [entry] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* a : menu->actions())
                if (a->text() == entry)
                    menu->setActiveAction(a);
            QTest::keyClick(menu, Qt::Key_Return);
        });
    }

    QTemporaryDir m_config;
};

int main(int argc, char** argv) {
    // The real X server that scripts/test starts: the clipboard is read back by another process.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    OstrelStyle::applyDarkTheme(app);
    TestInboxView test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_inboxview.moc"
