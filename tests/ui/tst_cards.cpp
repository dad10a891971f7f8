// What a history card shows and does with its text, on a real X server: formatted text at the
// composer's sizes, links that look like links and open by scheme, text selected with the mouse and
// the keyboard and copied to the real clipboard; the list's line while the history loads.

#include "core/models/historymodel.h"
#include "inboxfixture.h"
#include "richtext/richtext.h"
#include "ui/inbox/historydelegate.h"
#include "ui/inbox/historyview.h"
#include "ui/inbox/linkopener.h"
#include "ui/inbox/sheets.h"
#include "ui/style/style.h"

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {
OstrelItem richItem(const QString& html, const QString& device = u"Phone"_qs) {
    QTextDocument doc;
    doc.setHtml(html);
    OstrelItem item = makeItem(doc.toPlainText(), 10, device);
    item.richText = RichText::toRtfd(doc);
    return item;
}

// The format of the first fragment whose text contains `text`.
QTextCharFormat formatOf(const QTextDocument& doc, const QString& text) {
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(text))
                return it.fragment().charFormat();
    return {};
}

// The height of the first line of the block that starts with `text`, as laid out.
qreal lineHeight(const QTextDocument& doc, const QString& text) {
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        if (b.text().startsWith(text) && b.layout()->lineCount() > 0)
            return b.layout()->lineAt(0).height();
    return -1;
}

int pixelSize(const QTextCharFormat& fmt, const QTextDocument& doc) {
    return QFontInfo(fmt.font().resolve(doc.defaultFont())).pixelSize();
}

struct CardFixture {
    explicit CardFixture(const QList<OstrelItem>& items) : view(items) {
        list = view.view->findChild<HistoryView*>(u"pageHistory"_qs)->list();
        QTRY_COMPARE(list->model()->rowCount(), items.size());
        list->links().setOpen([this](const QUrl& url) { opened << url; });
    }
    QModelIndex first() const { return list->model()->index(0, 0); }
    const OstrelItem& item() const { return *historyItem(first()); }
    QRect row() const { return list->visualRect(first()); }
    HistoryDelegate::Layout layout() const { return list->delegate().layout(item(), row()); }
    // A point on the card's text where `wanted` says yes, scanning the text's rectangle.
    template <typename F> QPoint pointWhere(F wanted) const {
        const QRect text = layout().text;
        for (int y = text.top() + 2; y < text.bottom(); y += 3)
            for (int x = text.left() + 1; x < text.right(); x += 3)
                if (wanted(QPoint(x, y)))
                    return {x, y};
        return {-1, -1};
    }
    QPoint onLink() const {
        return pointWhere([&](QPoint p) { return !list->delegate().linkAt(item(), row(), p).isEmpty(); });
    }
    QTextDocument* text() const { return list->delegate().text(item(), row().width()); }

    ViewFixture view;
    HistoryListView* list = nullptr;
    QList<QUrl> opened;
};
} // namespace

class TestCards : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { useWindowTestEnvironment(m_config); }

    // Web pages and mail open at once; every other scheme is named in a question first, and opens
    // only when the question is confirmed (Return) and never when it is dismissed (Escape).
    void linkClickByScheme_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("atOnce");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("https") << u"https://example.com/a?b=c"_qs << true << false;
        QTest::newRow("http") << u"http://example.com/"_qs << true << false;
        QTest::newRow("scheme in capitals") << u"HTTPS://example.com/"_qs << true << false;
        QTest::newRow("mailto") << u"mailto:someone@example.com"_qs << true << false;
        QTest::newRow("ftp, confirmed") << u"ftp://example.com/file"_qs << false << true;
        QTest::newRow("ftp, dismissed") << u"ftp://example.com/file"_qs << false << false;
        QTest::newRow("file, dismissed") << u"file:///etc/passwd"_qs << false << false;
        QTest::newRow("file, confirmed") << u"file:///tmp/notes.txt"_qs << false << true;
        QTest::newRow("custom handler") << u"steam://run/1"_qs << false << true;
        QTest::newRow("tel") << u"tel:+15551234"_qs << false << false;
        QTest::newRow("script") << u"javascript:alert(1)"_qs << false << false;
        QTest::newRow("our own scheme asks too") << u"ostrel://compose"_qs << false << false;
    }
    void linkClickByScheme() {
        QFETCH(QString, url);
        QFETCH(bool, atOnce);
        QFETCH(bool, confirm);
        CardFixture f({richItem(u"<p>see <a href=\"%1\">the link here</a> now</p>"_qs.arg(url))});
        const QPoint at = f.onLink();
        QVERIFY(at.x() >= 0);
        QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, at);
        auto* question = f.view.view->window()->findChild<ConfirmationDialog*>(u"linkQuestion"_qs);
        if (atOnce) {
            QCOMPARE(f.opened, QList<QUrl>{QUrl(url)});
            QVERIFY(!question || !question->isVisible());
            return;
        }
        QVERIFY(f.opened.isEmpty());
        QVERIFY(question);
        QTRY_VERIFY(question->isVisible());
        QVERIFY2(question->title().contains(QUrl(url).scheme().toLower() + u':'),
                 qPrintable(question->title()));
        QCOMPARE(question->detail(), QUrl(url).toDisplayString());
        QTRY_VERIFY(question->isActiveWindow());
        QTest::keyClick(question, confirm ? Qt::Key_Return : Qt::Key_Escape);
        QTRY_VERIFY(!question->isVisible());
        QCOMPARE(f.opened, confirm ? QList<QUrl>{QUrl(url)} : QList<QUrl>{});
    }

    // Links read as links: the accent colour and an underline, in plain and in formatted text.
    void linksLookLikeLinks_data() {
        QTest::addColumn<bool>("rich");
        QTest::newRow("plain text") << false;
        QTest::newRow("formatted text with its own blue") << true;
    }
    void linksLookLikeLinks() {
        QFETCH(bool, rich);
        const OstrelItem item = rich ? richItem(u"<p>at <a href=\"https://example.com\" "
                                                u"style=\"color:#0000ff\">https://example.com</a></p>"_qs)
                                     : makeItem(u"at https://example.com"_qs, 10, u"Phone"_qs);
        CardFixture f({item});
        const QTextCharFormat link = formatOf(*f.text(), u"example.com"_qs);
        QVERIFY(link.isAnchor());
        QCOMPARE(link.foreground().color(), OstrelStyle::red());
        QVERIFY(link.fontUnderline());
        QCOMPARE(formatOf(*f.text(), u"at "_qs).foreground().style(), Qt::NoBrush);
    }

    // Headings larger than the body, bold and italic at the body's size, the body at the
    // composer's size: as written (sizes the composer stores) and as older items carry them
    // (a heading level with no size).
    void headingSizes_data() {
        QTest::addColumn<QByteArray>("rtfd");
        QTextDocument written;
        QFont composerFont;
        composerFont.setPixelSize(OstrelStyle::messagePixels);
        written.setDefaultFont(composerFont);
        written.setHtml(u"<h1>Title</h1><h2>Section</h2><p>Body <b>bold</b> and <i>italic</i></p>"_qs);
        QTest::newRow("written in the composer") << RichText::toRtfd(written);
        RtfdPackage older;
        older.rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil Sans;}}\\pard\\outlinelevel0 {\\b Title}\\par"
                    "\\pard\\outlinelevel1 {\\b Section}\\par\\pard {Body }{\\b bold}{ and }{\\i italic}}";
        QTest::newRow("heading levels without sizes") << FlatRtfd::write(older);
    }
    void headingSizes() {
        QFETCH(QByteArray, rtfd);
        OstrelItem item = makeItem(u"Title\nSection\nBody bold and italic"_qs, 10, u"Phone"_qs);
        item.richText = rtfd;
        CardFixture f({item});
        QTextDocument* doc = f.text();
        QVERIFY(doc);
        QCOMPARE(doc->toPlainText(), item.text);
        const int body = pixelSize(formatOf(*doc, u"Body"_qs), *doc);
        QCOMPARE(body, OstrelStyle::messagePixels);
        QCOMPARE(pixelSize(formatOf(*doc, u"bold"_qs), *doc), body);
        QCOMPARE(pixelSize(formatOf(*doc, u"italic"_qs), *doc), body);
        QVERIFY(formatOf(*doc, u"bold"_qs).font().bold());
        QVERIFY(formatOf(*doc, u"italic"_qs).font().italic());
        const qreal bodyLine = lineHeight(*doc, u"Body"_qs);
        const qreal sectionLine = lineHeight(*doc, u"Section"_qs);
        const qreal titleLine = lineHeight(*doc, u"Title"_qs);
        QVERIFY2(sectionLine > bodyLine * 1.2, qPrintable(u"%1 vs %2"_qs.arg(sectionLine).arg(bodyLine)));
        QVERIFY2(titleLine > sectionLine, qPrintable(u"%1 vs %2"_qs.arg(titleLine).arg(sectionLine)));
    }

    // Dragging over the text selects it and Control+C copies only that part; a click clears it
    // and Control+C copies the whole card again.
    void mouseSelectsText() {
        CardFixture f({makeItem(u"alpha beta gamma"_qs, 10, u"Phone"_qs)});
        QTextDocument* doc = f.text();
        const QRect text = f.layout().text;
        const int y = text.top() + text.height() / 2;
        // From the start of "beta" to the end of "beta".
        const auto xOf = [&](int position) {
            const QTextLine line = doc->begin().layout()->lineAt(0);
            return text.left() + int(line.cursorToX(position));
        };
        QTest::mousePress(f.list->viewport(), Qt::LeftButton, {}, QPoint(xOf(6) + 1, y));
        QMouseEvent move(QEvent::MouseMove, QPointF(xOf(10) + 1, y),
                         f.list->viewport()->mapToGlobal(QPointF(xOf(10) + 1, y)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.list->viewport(), &move);
        QTest::mouseRelease(f.list->viewport(), Qt::LeftButton, {}, QPoint(xOf(10) + 1, y));
        QCOMPARE(f.list->delegate().selection().id, f.item().id);
        f.list->setFocus();
        QTest::keyClick(f.list, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QString::fromUtf8(xclipOut()), u"beta"_qs);
        // The selection is painted: the card differs from one without it.
        const QImage selected = f.list->viewport()->grab().toImage();
        QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, QPoint(xOf(2), y));
        QVERIFY(f.list->delegate().selection().isEmpty());
        QVERIFY(f.list->viewport()->grab().toImage() != selected);
        QTest::keyClick(f.list, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QString::fromUtf8(xclipOut()), u"alpha beta gamma"_qs);
    }

    // The keyboard alone: Shift+arrows extend a selection in the current card, Control+Shift+Right
    // by words, Control+A takes the whole text.
    void keyboardSelectsText_data() {
        QTest::addColumn<QList<QKeyCombination>>("keys");
        QTest::addColumn<QString>("copied");
        const auto shift = [](Qt::Key k) { return QKeyCombination(Qt::ShiftModifier, k); };
        const auto word = [](Qt::Key k) {
            return QKeyCombination(Qt::ShiftModifier | Qt::ControlModifier, k);
        };
        QTest::newRow("three characters")
            << QList{shift(Qt::Key_Right), shift(Qt::Key_Right), shift(Qt::Key_Right)} << u"alp"_qs;
        QTest::newRow("back from the end") << QList{shift(Qt::Key_Left), shift(Qt::Key_Left)} << u"ne"_qs;
        QTest::newRow("a word") << QList{word(Qt::Key_Right)} << u"alpha "_qs;
        QTest::newRow("a line down") << QList{shift(Qt::Key_Down)} << u"alpha beta\n"_qs;
        QTest::newRow("select all") << QList{QKeyCombination(Qt::ControlModifier, Qt::Key_A)}
                                    << u"alpha beta\nsecond line"_qs;
    }
    void keyboardSelectsText() {
        QFETCH(QList<QKeyCombination>, keys);
        QFETCH(QString, copied);
        CardFixture f({makeItem(u"alpha beta\nsecond line"_qs, 10, u"Phone"_qs)});
        f.list->setFocus();
        f.list->setCurrentIndex(f.first());
        for (const QKeyCombination k : keys)
            QTest::keyClick(f.list, k.key(), k.keyboardModifiers());
        QTest::keyClick(f.list, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QString::fromUtf8(xclipOut()), copied);
    }

    // While the application's history loads on its thread, the list says so in the same quiet line.
    void loadingLine() {
        TempStorage storage;
        storage.put(HistoryStore::historyFile,
                    OstrelItems::toJson({makeItem(u"one"_qs, 30), makeItem(u"two"_qs, 20)}));
        Inbox inbox(storage.settings, false, offlineTransport(), Inbox::HistoryLoad::inBackground);
        HistoryModel model(inbox);
        HistoryFilterModel filtered(model);
        // Made before the event loop turns: the load is still on.
        auto history = std::make_unique<HistoryView>(inbox, filtered);
        QVERIFY(inbox.loading());
        QVERIFY(!history->emptyLine()->isHidden());
        QCOMPARE(history->emptyLine()->text(), u"Loading history…"_qs);
        QSignalSpy loaded(&inbox, &Inbox::loadingChanged);
        QVERIFY(loaded.wait());
        QVERIFY(history->emptyLine()->isHidden());
        QCOMPARE(history->list()->model()->rowCount(), 2);
    }

private:
    QTemporaryDir m_config;
};

int main(int argc, char** argv) {
    return runWindowTest<TestCards>(argc, argv);
}
#include "tst_cards.moc"
