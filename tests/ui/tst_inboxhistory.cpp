// The inbox window's history list on a real X server, with an Inbox that has no network: its empty
// state, cards, bars, copying, folding, the keyboard, search on the page and in the sheet, and
// deleting.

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
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>

class TestInboxHistory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { useWindowTestEnvironment(m_config); }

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
    return runWindowTest<TestInboxHistory>(argc, argv);
}
#include "tst_inboxhistory.moc"
