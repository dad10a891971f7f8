// The composer on a real widget tree: its draft file, its commit into a real history in a temporary
// storage folder, the clipboard, the keys, and the face's geometry as laid out.

#include "core/activities.h"
#include "core/error.h"
#include "core/files.h"
#include "core/inbox.h"
#include "fakeplatform.h"
#include "offlinetransport.h"
#include "richtext/richtext.h"
#include "testsupport.h"
#include "ui/activitystack.h"
#include "ui/composer/composercard.h"
#include "ui/composer/draft.h"
#include "ui/composer/orbitbutton.h"
#include "ui/composer/radialcomposer.h"
#include "ui/composer/radialface.h"
#include "ui/composer/scaledcomposer.h"
#include "ui/composer/syncswitch.h"
#include "ui/controlslider.h"
#include "ui/richeditor.h"
#include "ui/style/style.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QGraphicsView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMainWindow>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace {
// No network here: every request fails at once, as with the cable pulled.
QByteArray samplePng(QRgb colour = qRgb(200, 40, 30)) {
    QImage img(12, 8, QImage::Format_ARGB32);
    img.fill(colour);
    img.setPixel(2, 3, qRgba(1, 2, 3, 200));
    return pngBytes(img);
}

std::unique_ptr<QTextDocument> boldDocument(const QString& plain, const QString& bold) {
    auto doc = std::make_unique<QTextDocument>();
    QTextCursor c(doc.get());
    c.insertText(plain);
    QTextCharFormat f;
    f.setFontWeight(QFont::Bold);
    c.insertText(bold, f);
    return doc;
}

bool hasBoldRun(const QTextDocument& doc, const QString& text) {
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text() == text && it.fragment().charFormat().fontWeight() >= QFont::Bold)
                return true;
    return false;
}

QJsonObject jsonObject(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

// The display server's outputs as the composer sees them: a laptop panel, and an external monitor
// when asked for.
struct Displays : FakeMonitors {
    explicit Displays(bool external = false) { set(external); }
    void set(bool external) {
        gamma.list = {DisplayOutput{1, u"eDP-1"_s, u"Panel"_s, true, 10}};
        if (external)
            gamma.list << DisplayOutput{2, u"HDMI-1"_s, QString(), true, 11};
    }
};

// One storage folder, one history and one composer, with its close action counted.
struct Fixture {
    explicit Fixture(bool embedded = false, bool external = false) : displays(external) { make(embedded); }
    void make(bool embedded) {
        composer.reset();
        inbox = std::make_unique<Inbox>(storage.settings, false, offlineTransport());
        composer =
            std::make_unique<RadialComposer>(*inbox, displays.platform(clipboard), activities, embedded);
        composer->setClose([this] { ++closes; });
        composer->show();
    }
    // The draft as written: its writes run on the inbox's writer thread.
    QByteArray draft() const {
        inbox->waitForWrites();
        return storage.get(composer->draftFileName());
    }
    RichEditor* editor() const { return composer->editor(); }
    void showAndFocus() {
        QVERIFY(QTest::qWaitForWindowExposed(composer.get()));
        composer->activateWindow();
        composer->focusEditor();
        QTRY_VERIFY(editor()->hasFocus());
    }

    Displays displays;
    TempStorage storage;
    FakeClipboard clipboard;
    OstrelActivities activities{storage.folder()};
    std::unique_ptr<Inbox> inbox;
    std::unique_ptr<RadialComposer> composer;
    int closes = 0;
};
} // namespace

class TestComposer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { OstrelStyle::applyDarkTheme(*qApp); }

    // ---- the draft file ----

    void draftFollowsEveryKeystroke_data() {
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<QString>("file");
        QTest::newRow("panel") << false << u"quick-draft.json"_s;
        QTest::newRow("inbox window") << true << u"app-draft.json"_s;
    }
    void draftFollowsEveryKeystroke() {
        QFETCH(bool, embedded);
        QFETCH(QString, file);
        Fixture f(embedded);
        QCOMPARE(f.composer->draftFileName(), file);
        QVERIFY(!f.storage.has(file)); // nothing written before the first change
        const QString word = u"héllo"_s;
        for (int i = 0; i < word.size(); ++i) {
            // A key event carrying the character, as an input method delivers "é".
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(word.at(i)));
            QApplication::sendEvent(f.editor(), &press);
            f.inbox->waitForWrites();
            const QJsonObject draft = jsonObject(f.storage.get(file));
            QCOMPARE(draft.value(u"text"_s).toString(), f.composer->plainText());
            QVERIFY(draft.contains(u"rich"_s));
            QVERIFY(!draft.contains(u"image"_s));
        }
        QCOMPARE(f.composer->plainText().size(), word.size());
        // The other composer's draft is its own.
        QVERIFY(!f.storage.has(ComposerDraft::fileName(!embedded)));
    }

    void draftJsonForm_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("rich");  // empty: absent
        QTest::addColumn<QByteArray>("image"); // empty: absent
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("text alone") << u"hi"_s << QByteArray() << QByteArray()
                                    << QByteArray("{\"text\":\"hi\"}");
        QTest::newRow("slashes escaped, also in Base64")
            << u"a/b"_s << QByteArray("\xff\xff\xff") << QByteArray("\xfb\xff")
            << QByteArray("{\"text\":\"a\\/b\",\"rich\":\"\\/\\/\\/\\/\",\"image\":\"+\\/8=\"}");
    }
    void draftJsonForm() {
        QFETCH(QString, text);
        QFETCH(QByteArray, rich);
        QFETCH(QByteArray, image);
        QFETCH(QByteArray, json);
        ComposerDraft draft;
        draft.text = text;
        if (!rich.isEmpty())
            draft.rich = rich;
        if (!image.isEmpty())
            draft.image = image;
        QCOMPARE(draft.toJson(), json);
        // With the picture encoded ahead, as the composer writes it on every keystroke.
        QCOMPARE(draft.toJson(image.isEmpty() ? QByteArray() : ComposerDraft::encodedImage(image)), json);
        const auto back = ComposerDraft::fromJson(json);
        QVERIFY(back);
        QCOMPARE(back->text, text);
        QCOMPARE(back->rich.value_or(QByteArray()), rich);
        QCOMPARE(back->image.value_or(QByteArray()), image);
    }

    // The hint names its keys to the last word in the panel's card and in the window's.
    void hintIsReadWhole_data() {
        QTest::addColumn<bool>("embedded");
        QTest::newRow("panel") << false;
        QTest::newRow("inbox window") << true;
    }
    void hintIsReadWhole() {
        QFETCH(bool, embedded);
        Fixture f(embedded);
        QVERIFY(QTest::qWaitForWindowExposed(f.composer.get()));
        const QLabel* hint = f.composer->card()->hintLabel();
        QVERIFY(hint->isVisibleTo(f.composer.get()));
        QCOMPARE(hint->text(), u"Ctrl+V paste · Enter send · Shift+Enter line break"_s);
        QTRY_VERIFY2(QFontMetrics(hint->font()).horizontalAdvance(hint->text()) <=
                         hint->contentsRect().width(),
                     qPrintable(u"%1 px of text in %2 px"_s
                                    .arg(QFontMetrics(hint->font()).horizontalAdvance(hint->text()))
                                    .arg(hint->contentsRect().width())));
        QVERIFY(hint->font().pixelSize() >= 9);
    }

    void draftRestoresTextFormattingAndImage() {
        Fixture f;
        f.composer->setRich(*boldDocument(u"plain "_s, u"strong"_s));
        f.composer->setImage(samplePng());
        f.make(false); // a new composer, as after a restart
        QCOMPARE(f.composer->plainText(), u"plain strong"_s);
        QVERIFY(hasBoldRun(f.composer->rich(), u"strong"_s));
        QCOMPARE(f.composer->image(), std::optional<QByteArray>(samplePng()));
        QVERIFY(f.composer->card()->attachmentRow()->isVisibleTo(f.composer.get()));
        QVERIFY(!f.composer->card()->hintLabel()->isVisibleTo(f.composer.get()));
    }

    void draftFilesFromOutside_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("text"); // what the editor shows
        QTest::addColumn<bool>("image");
        QTest::newRow("rich that is not RTFD: the plain text")
            << QByteArray("{\"text\":\"from text\",\"rich\":\"bm90IHJ0ZmQ=\"}") << u"from text"_s << false;
        QTest::newRow("bare RTF in rich")
            << QByteArray("{\"text\":\"x\",\"rich\":\"" + QByteArray("{\\rtf1 from rtf}").toBase64() + "\"}")
            << u"from rtf"_s << false;
        QTest::newRow("text alone") << QByteArray("{\"text\":\"only\",\"future\":1}") << u"only"_s << false;
        QTest::newRow("no text key: ignored") << QByteArray("{\"rich\":\"e30=\"}") << QString() << false;
        QTest::newRow("text of another type: ignored") << QByteArray("{\"text\":5}") << QString() << false;
        QTest::newRow("image not Base64: ignored")
            << QByteArray("{\"text\":\"a\",\"image\":\"***\"}") << QString() << false;
        QTest::newRow("not JSON: ignored") << QByteArray("{\"text\":") << QString() << false;
        QTest::newRow("empty file: ignored") << QByteArray() << QString() << false;
        QTest::newRow("image kept") << QByteArray("{\"text\":\"\",\"image\":\"" + samplePng().toBase64() +
                                                  "\"}")
                                    << QString() << true;
    }
    void draftFilesFromOutside() {
        QFETCH(QByteArray, file);
        QFETCH(QString, text);
        QFETCH(bool, image);
        TempStorage storage;
        storage.put(u"quick-draft.json"_s, file);
        Displays displays;
        Inbox inbox(storage.settings, false, offlineTransport());
        FakeClipboard clipboard;
        OstrelActivities activities(storage.folder());
        RadialComposer composer(inbox, displays.platform(clipboard), activities, false);
        QVERIFY(composer.draftLoaded());
        QCOMPARE(composer.plainText(), text);
        QCOMPARE(composer.image().has_value(), image);
        // Loading alone never rewrites the file: an unusable draft stays as it was.
        QCOMPARE(storage.get(u"quick-draft.json"_s), file);
    }

    void draftWriteFailureShowsLine() {
        Fixture f;
        f.storage.block();
        QTest::keyClick(f.editor(), 'a');
        f.inbox->waitForWrites(); // the failure comes back from the writer thread
        QVERIFY(f.composer->failure());
        QVERIFY2(f.composer->failure()->startsWith(u"Draft save failed: "_s),
                 qPrintable(*f.composer->failure()));
        QVERIFY(f.composer->card()->failureLabel()->isVisibleTo(f.composer.get()));
        QCOMPARE(f.composer->plainText(), u"a"_s); // typing goes on
    }

    // ---- commit ----

    void commitMakesOneItem_data() {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("bold");
        QTest::addColumn<bool>("withImage");
        QTest::newRow("plain text") << u"hello"_s << QString() << false;
        QTest::newRow("formatted text") << u"say "_s << u"loud"_s << false;
        QTest::newRow("image alone") << QString() << QString() << true;
        QTest::newRow("text and image") << u"look"_s << QString() << true;
    }
    void commitMakesOneItem() {
        QFETCH(QString, plain);
        QFETCH(QString, bold);
        QFETCH(bool, withImage);
        Fixture f;
        f.composer->setRich(*boldDocument(plain, bold));
        if (withImage)
            f.composer->setImage(samplePng());
        f.composer->commitAndClose();

        QCOMPARE(f.closes, 1);
        QCOMPARE(f.inbox->entries().size(), 1);
        const OstrelItem& item = f.inbox->entries().first();
        QCOMPARE(item.text, plain + bold);
        QVERIFY(item.richText); // always passed, also for plain text and an image alone
        auto stored = RichText::fromRtfd(*item.richText);
        QVERIFY(stored);
        QCOMPARE(RichText::plainText(*stored), plain + bold);
        if (!bold.isEmpty())
            QVERIFY(hasBoldRun(*stored, bold));
        QCOMPARE(item.image, withImage ? std::optional<QByteArray>(samplePng()) : std::nullopt);

        // Emptied, and the draft with it: no text, the RTFD of nothing, no image key.
        QCOMPARE(f.composer->plainText(), QString());
        QVERIFY(!f.composer->image());
        const QJsonObject draft = jsonObject(f.draft());
        QCOMPARE(draft.value(u"text"_s).toString(), QString());
        QVERIFY(draft.contains(u"rich"_s));
        QVERIFY(!draft.contains(u"image"_s));
        QVERIFY(f.composer->card()->placeholder()->isVisibleTo(f.composer.get()));
    }

    void emptyCommitOnlyCloses() {
        Fixture f;
        f.composer->commitAndClose();
        QCOMPARE(f.closes, 1);
        QVERIFY(f.inbox->entries().isEmpty());
        QVERIFY(!f.storage.has(u"quick-draft.json"_s));
        QVERIFY(!f.composer->failure());
    }

    // Blanks close like nothing typed, also while the error line tells of something else (a pass that
    // could not reach the service): that line is not this commit's refusal.
    void blankTextClosesWithoutSending_data() {
        QTest::addColumn<bool>("errorLine");
        QTest::newRow("no error line") << false;
        QTest::newRow("an error line from a pass") << true;
    }
    void blankTextClosesWithoutSending() {
        QFETCH(bool, errorLine);
        Fixture f;
        if (errorLine) {
            QCoro::waitFor(f.inbox->syncNow());
            QVERIFY(f.inbox->error());
        }
        QTest::keyClicks(f.editor(), u"   "_s);
        QTest::keyClick(f.editor(), Qt::Key_Return, Qt::ShiftModifier);
        f.composer->commitAndClose();
        QCOMPARE(f.closes, 1);
        QVERIFY(f.inbox->entries().isEmpty());
        QVERIFY(!f.composer->failure());
        QVERIFY(!f.composer->card()->failureLabel()->isVisibleTo(f.composer.get()));
        QCOMPARE(f.composer->plainText(), u"   \n"_s); // kept, in the draft too
        QCOMPARE(jsonObject(f.draft()).value(u"text"_s).toString(), u"   \n"_s);
    }

    void refusedSaveKeepsEverything() {
        Fixture f;
        QTest::keyClicks(f.editor(), u"big"_s);
        // Over the 32 MB limit of an item; the bytes need not be an image for the limit to refuse.
        const QByteArray huge(32'000'001, 'x');
        f.composer->setImage(huge);
        f.composer->commitAndClose();
        QCOMPARE(f.closes, 0);
        QVERIFY(f.inbox->entries().isEmpty());
        QCOMPARE(f.composer->failure(), f.inbox->error());
        QVERIFY(f.composer->failure()->contains(u"32 MB"_s));
        QCOMPARE(f.composer->plainText(), u"big"_s);
        QCOMPARE(f.composer->image()->size(), huge.size());
        // The refusal is shown whole, every line of it at once.
        QLabel* line = f.composer->card()->failureLabel();
        QVERIFY(line->isVisibleTo(f.composer.get()));
        QVERIFY(f.composer->failure()->contains(
            u"its picture alone is 32.1 MB as PNG. Reduce its size and try again."_s));
        QCOMPARE(line->text(), *f.composer->failure());
        QVERIFY(line->wordWrap());
        QScrollArea* area = f.composer->card()->failureArea();
        f.composer->renderForCheck(); // laid out
        QCOMPARE(area->verticalScrollBar()->maximum(), 0);
        QVERIFY(area->height() >= line->heightForWidth(area->viewport()->width()));

        // The picture that does not fit can be taken off: the draft loses it, the text stays, and
        // what is left sends.
        QAbstractButton* remove = f.composer->card()->removeImageButton();
        QVERIFY(remove->isVisibleTo(f.composer.get()));
        QCOMPARE(remove->accessibleName(), u"Remove image"_s);
        QTest::mouseClick(remove, Qt::LeftButton, {}, QPoint(8, 8));
        QVERIFY(!f.composer->image());
        QVERIFY(!f.composer->failure());
        QVERIFY(!f.composer->card()->attachmentRow()->isVisibleTo(f.composer.get()));
        QVERIFY(!jsonObject(f.draft()).contains(u"image"_s));
        QCOMPARE(jsonObject(f.draft()).value(u"text"_s).toString(), u"big"_s);
        f.composer->commitAndClose();
        QCOMPARE(f.closes, 1);
        QCOMPARE(f.inbox->entries().size(), 1);
        QVERIFY(!line->isVisibleTo(f.composer.get()));
    }

    // However long, a failure line keeps its whole text; past a few lines it scrolls instead of
    // pushing the card over the orbit buttons.
    void longFailureScrollsWhole() {
        Fixture f;
        const QString longText = QString(u"word "_s).repeated(80).trimmed();
        f.composer->card()->setFailure(longText);
        f.composer->renderForCheck();
        QLabel* line = f.composer->card()->failureLabel();
        QCOMPARE(line->text(), longText);
        QScrollArea* area = f.composer->card()->failureArea();
        QVERIFY(area->height() < line->heightForWidth(area->viewport()->width()));
        QVERIFY(area->verticalScrollBar()->maximum() > 0);
        // The card stays between the Paste and Send circles.
        const QRect card = f.composer->card()->geometry();
        QVERIFY2(card.top() > 210 - 157 + 26 && card.bottom() < 210 + 157 - 35,
                 qPrintable(u"card %1..%2"_s.arg(card.top()).arg(card.bottom())));
    }

    // ---- keys ----

    void keys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("sends");
        QTest::newRow("Return sends") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
        QTest::newRow("Control+Return sends") << int(Qt::Key_Return) << int(Qt::ControlModifier) << true;
        QTest::newRow("Shift+Return breaks the line")
            << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false;
        QTest::newRow("Alt+Return breaks the line") << int(Qt::Key_Return) << int(Qt::AltModifier) << false;
        QTest::newRow("Escape sends") << int(Qt::Key_Escape) << int(Qt::NoModifier) << true;
    }
    void keys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, sends);
        Fixture f;
        f.showAndFocus();
        QTest::keyClicks(f.editor(), u"ab"_s);
        QTest::keyClick(f.editor(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (sends) {
            QCOMPARE(f.inbox->entries().size(), 1);
            QCOMPARE(f.inbox->entries().first().text, u"ab"_s);
            QCOMPARE(f.closes, 1);
        } else {
            QTest::keyClicks(f.editor(), u"c"_s);
            QVERIFY(f.inbox->entries().isEmpty());
            QCOMPARE(f.composer->plainText(), u"ab\nc"_s);
            QCOMPARE(jsonObject(f.draft()).value(u"text"_s).toString(), u"ab\nc"_s);
        }
    }

    void controlReturnSendsFromAnyControl() {
        Fixture f;
        f.showAndFocus();
        QTest::keyClicks(f.editor(), u"via shortcut"_s);
        f.composer->syncSwitch()->setFocus();
        QTRY_VERIFY(f.composer->syncSwitch()->hasFocus());
        QCOMPARE(f.composer->sendAction()->text(), u"Send"_s);
        QTest::keyClick(f.composer->syncSwitch(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(f.inbox->entries().size(), 1);
        QCOMPARE(f.inbox->entries().first().text, u"via shortcut"_s);
    }

    void inputReportsActivity() {
        Fixture f;
        f.showAndFocus();
        QSignalSpy activity(f.composer.get(), &RadialComposer::userActivity);
        QTest::keyClick(f.editor(), 'x');
        QVERIFY(activity.count() >= 1);
        const int afterKey = activity.count();
        QTest::mouseClick(f.composer->face(), Qt::LeftButton, {}, QPoint(210, 30));
        QVERIFY(activity.count() > afterKey);
    }

    // ---- paste and attach ----

    void paste_data() {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<bool>("png");
        QTest::addColumn<QString>("text"); // the editor after pasting over "old"
        QTest::addColumn<bool>("imageAttached");
        QTest::newRow("RTF and plain: the RTF")
            << QByteArray("{\\rtf1 {\\b rich} text}") << u"plain text"_s << false << u"rich text"_s << false;
        QTest::newRow("plain only") << QByteArray() << u"just plain"_s << false << u"just plain"_s << false;
        QTest::newRow("image only: text stays") << QByteArray() << QString() << true << u"old"_s << true;
        QTest::newRow("nothing usable") << QByteArray() << QString() << false << u"old"_s << false;
    }
    void paste() {
        QFETCH(QByteArray, rtf);
        QFETCH(QString, plain);
        QFETCH(bool, png);
        QFETCH(QString, text);
        QFETCH(bool, imageAttached);
        Fixture f;
        QTest::keyClicks(f.editor(), u"old"_s);
        // What the clipboard offers, read as the desktop's clipboard reads it.
        QMimeData data;
        if (!rtf.isEmpty())
            data.setData(u"text/rtf"_s, rtf);
        if (!plain.isEmpty())
            data.setText(plain);
        if (png)
            data.setData(u"image/png"_s, samplePng());
        f.clipboard.content = ClipboardContent::fromMimeData(&data);

        f.composer->paste();
        QCOMPARE(f.clipboard.reads, 1);
        QCOMPARE(f.composer->plainText(), text);
        QCOMPARE(f.composer->image().has_value(), imageAttached);
        if (!rtf.isEmpty())
            QVERIFY(hasBoldRun(f.composer->rich(), u"rich"_s));
        const QJsonObject draft = jsonObject(f.draft());
        QCOMPARE(draft.value(u"text"_s).toString(), text);
        QCOMPARE(draft.contains(u"image"_s), imageAttached);
    }

    // A paste of megabytes is made on a pool thread: the panel says so meanwhile, Return during it
    // sends once the text is in place, and a paste after it wins over it.
    void bigPasteArrivesWhole() {
        QString big;
        for (int i = 0; big.size() < 300'000; ++i)
            big += u"line %1 of a long paste\n"_s.arg(i);
        big.chop(1); // the plain text of a document has no last line break
        {
            Fixture f;
            f.clipboard.content.text = big;
            const QString hint = f.composer->card()->hintLabel()->text();
            f.composer->paste();
            QVERIFY(f.composer->card()->hintLabel()->text().startsWith(u"Pasting "_s));
            f.composer->commitAndClose(); // Return while it is on its way
            QCOMPARE(f.closes, 0);
            QTRY_COMPARE_WITH_TIMEOUT(f.closes, 1, 20000);
            QCOMPARE(f.inbox->entries().size(), 1);
            QCOMPARE(f.inbox->entries().constFirst().text, big);
            QCOMPARE(f.composer->card()->hintLabel()->text(), hint);
            QCOMPARE(f.composer->plainText(), QString());
        }
        {
            Fixture f;
            const QString hint = f.composer->card()->hintLabel()->text();
            f.clipboard.content.text = big;
            f.composer->paste();
            QTRY_COMPARE_WITH_TIMEOUT(f.composer->plainText(), big, 20000);
            QCOMPARE(jsonObject(f.draft()).value(u"text"_s).toString(), big);
            f.composer->paste(); // the big text again, on its way when
            f.clipboard.content.text = u"small"_s;
            f.composer->paste(); // overtakes the big one still on its way
            QTest::qWait(300);
            QCOMPARE(f.composer->plainText(), u"small"_s);
            QCOMPARE(jsonObject(f.draft()).value(u"text"_s).toString(), u"small"_s);
            QCOMPARE(f.composer->card()->hintLabel()->text(), hint); // not left saying "Pasting…"
        }
    }

    // A text that long is not laid out in the field: the field shows its first lines, read-only,
    // and the composer holds it whole — sent, kept in the draft, removed by Backspace, and pasted
    // at the caret into what was typed.
    void longTextIsHeldWhole() {
        QString big;
        for (int i = 0; big.size() < 300'000; ++i)
            big += u"line %1 of a long paste\n"_s.arg(i);
        big.chop(1);
        const auto held = [](Fixture& f, const QString& whole) {
            QTRY_VERIFY_WITH_TIMEOUT(f.composer->holdsLongText(), 20000);
            QCOMPARE(f.composer->plainText(), whole);
            QVERIFY(f.editor()->isReadOnly());
            const QString shown = f.composer->rich().toPlainText();
            QVERIFY2(shown.size() < 4000, qPrintable(QString::number(shown.size())));
            QVERIFY(whole.startsWith(shown.left(shown.lastIndexOf(u'\n'))));
            QVERIFY2(shown.endsWith(u" more characters"_s), qPrintable(shown.right(80)));
            QCOMPARE(f.composer->card()->hintLabel()->text(),
                     u"Enter sends %1 characters · Backspace clears"_s.arg(
                         QLocale(QLocale::English).toString(qlonglong(whole.size()))));
        };
        {
            Fixture f;
            const QString hint = f.composer->card()->hintLabel()->text();
            f.clipboard.content.text = big;
            f.composer->paste();
            held(f, big);
            QCOMPARE(jsonObject(f.draft()).value(u"text"_s).toString(), big);
            QTest::keyClick(f.editor(), Qt::Key_Backspace);
            QVERIFY(!f.composer->holdsLongText());
            QCOMPARE(f.composer->plainText(), QString());
            QVERIFY(!f.editor()->isReadOnly());
            QCOMPARE(f.composer->card()->hintLabel()->text(), hint);
            QCOMPARE(jsonObject(f.draft()).value(u"text"_s).toString(), QString());
        }
        {
            Fixture f; // kept in the draft over a restart, then sent whole with its rich text
            f.clipboard.content.text = big;
            f.composer->paste();
            held(f, big);
            f.inbox->waitForWrites();
            f.make(false);
            held(f, big);
            f.composer->commitAndClose();
            QCOMPARE(f.closes, 1);
            QCOMPARE(f.inbox->entries().size(), 1);
            QCOMPARE(f.inbox->entries().constFirst().text, big);
            auto rich = RichText::fromRtfd(f.inbox->entries().constFirst().richText.value_or(QByteArray()));
            QVERIFY(rich);
            QCOMPARE(RichText::plainText(*rich), big);
            QVERIFY(!f.composer->holdsLongText());
            QVERIFY(!f.editor()->isReadOnly());
            QCOMPARE(f.composer->plainText(), QString());
        }
        {
            Fixture f; // the picture removed while the text is on its way stays removed
            f.composer->setImage(samplePng());
            f.clipboard.content.text = big;
            f.composer->paste();
            f.composer->removeImage();
            held(f, big);
            QVERIFY(!jsonObject(f.draft()).contains(u"image"_s));
            f.make(false);
            QVERIFY(!f.composer->image());
            held(f, big);
        }
        {
            Fixture f; // Ctrl+V in the field: at the caret, into what was typed
            QTest::keyClicks(f.editor(), u"Hi there"_s);
            QTextCursor caret = f.editor()->textCursor();
            caret.setPosition(3);
            caret.setPosition(8, QTextCursor::KeepAnchor); // "there" is replaced
            f.editor()->setTextCursor(caret);
            QGuiApplication::clipboard()->setText(big);
            f.editor()->paste();
            held(f, u"Hi "_s + big);
            QCOMPARE(jsonObject(f.draft()).value(u"text"_s).toString(), u"Hi "_s + big);
        }
    }

    // Rich forms of a paste that long are read on a pool thread, from the Paste button and from
    // Ctrl+V alike: a long text is held and sent with its formatting; markup around a little text
    // ends in the field as usual. A long document read already is held the same way.
    void longRichFormsAreReadAside_data() {
        QTest::addColumn<QString>("from"); // "Paste button", "Paste button, read already" or "Ctrl+V"
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("held");
        QString longText;
        for (int i = 0; longText.size() < 300'000; ++i)
            longText += u"<p>line %1 of a long paste</p>\n"_s.arg(i);
        const QString longHtml = u"<html><body><p><b>strong</b> words</p>"_s + longText + u"</body></html>"_s;
        const QString shortHtml = u"<html><body><!-- "_s + QString(100'000, u'x') +
                                  u" --><p><b>strong</b> words</p></body></html>"_s;
        for (const QString& from : {u"Paste button"_s, u"Paste button, read already"_s, u"Ctrl+V"_s})
            QTest::addRow("long, %s", qPrintable(from)) << from << longHtml << true;
        for (const QString& from : {u"Paste button"_s, u"Ctrl+V"_s})
            QTest::addRow("markup around a little, %s", qPrintable(from)) << from << shortHtml << false;
    }
    void longRichFormsAreReadAside() {
        QFETCH(QString, from);
        QFETCH(QString, html);
        QFETCH(bool, held);
        Fixture f;
        QMimeData data;
        data.setHtml(html);
        if (from == u"Paste button") {
            f.clipboard.content = ClipboardContent::fromMimeData(&data);
            QVERIFY(f.clipboard.content.unreadRich); // left for the pool thread
            f.composer->paste();
        } else if (from == u"Paste button, read already") {
            f.clipboard.content.rich = RichText::fromMimeData(&data);
            f.composer->paste();
        } else {
            auto* system = new QMimeData;
            system->setHtml(html);
            QGuiApplication::clipboard()->setMimeData(system);
            f.editor()->paste();
        }
        // The length is known once a document was read; unread forms are "Pasting…" alone.
        QCOMPARE(f.composer->card()->hintLabel()->text().startsWith(u"Pasting "_s),
                 from.endsWith(u"already"));
        QVERIFY(f.composer->card()->hintLabel()->text().startsWith(u"Pasting"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!f.composer->card()->hintLabel()->text().startsWith(u"Pasting"_s), 20000);
        QCOMPARE(f.composer->holdsLongText(), held);
        QCOMPARE(f.editor()->isReadOnly(), held);
        QVERIFY(f.composer->plainText().startsWith(u"strong words"_s));
        if (!held) {
            QVERIFY(hasBoldRun(f.composer->rich(), u"strong"_s));
            QCOMPARE(jsonObject(f.draft()).value(u"text"_s).toString(), u"strong words"_s);
        }
        f.composer->commitAndClose();
        QCOMPARE(f.inbox->entries().size(), 1);
        auto sent = RichText::fromRtfd(f.inbox->entries().constFirst().richText.value_or(QByteArray()));
        QVERIFY(sent);
        QVERIFY(hasBoldRun(*sent, u"strong"_s));
        f.clipboard.content = {};
    }

    void attachFile_data() {
        QTest::addColumn<QByteArray>("bytes"); // empty: no file at all
        QTest::addColumn<bool>("attached");
        QTest::addColumn<QString>("failure");
        QImage jpegSource(10, 10, QImage::Format_RGB32);
        jpegSource.fill(Qt::green);
        QByteArray jpeg;
        {
            QBuffer b(&jpeg);
            b.open(QIODevice::WriteOnly);
            jpegSource.save(&b, "JPEG");
        }
        QTest::newRow("PNG") << samplePng() << true << QString();
        QTest::newRow("JPEG becomes PNG") << jpeg << true << QString();
        QTest::newRow("text file")
            << QByteArray("just words\n") << false
            << u"The file couldn’t be opened because it isn’t in the correct format."_s;
        QTest::newRow("missing file") << QByteArray() << false << u"The file couldn’t be opened."_s;
        QTest::newRow("PNG header, broken body")
            << samplePng().left(40) << false
            << u"The file couldn’t be opened because it isn’t in the correct format."_s;
    }
    void attachFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, attached);
        QFETCH(QString, failure);
        Fixture f;
        f.composer->setImage(samplePng(qRgb(1, 1, 1))); // an earlier attachment
        const QString path = f.storage.container() + u"/picked"_s;
        if (!bytes.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        f.composer->attachFile(path);
        if (attached) {
            QVERIFY(f.composer->image());
            QVERIFY(f.composer->image()->startsWith("\x89PNG"));
            QVERIFY(*f.composer->image() != samplePng(qRgb(1, 1, 1)));
            QVERIFY(!f.composer->failure());
            QVERIFY(jsonObject(f.draft()).contains(u"image"_s));
        } else {
            QCOMPARE(f.composer->image(), std::optional<QByteArray>(samplePng(qRgb(1, 1, 1))));
            QVERIFY(f.composer->failure());
            QVERIFY2(f.composer->failure()->startsWith(failure), qPrintable(*f.composer->failure()));
        }
    }

    // ---- the inbox button ----

    void inboxButtonInWindowOpensOnly() {
        Fixture f(true);
        int opened = 0;
        f.composer->setOpenInbox([&] { ++opened; });
        QTest::keyClicks(f.editor(), u"stay"_s);
        f.composer->face()->orbit(u"Inbox"_s)->click();
        QCOMPARE(opened, 1);
        QVERIFY(f.inbox->entries().isEmpty());
        QCOMPARE(f.composer->plainText(), u"stay"_s);
    }

    void inboxButtonInPanelSendsAndRaisesWindow() {
        Fixture f;
        QMainWindow inboxWindow;
        inboxWindow.setWindowTitle(u"Ostrel"_s);
        QTest::keyClicks(f.editor(), u"go"_s);
        f.composer->face()->orbit(u"Inbox"_s)->click();
        QCOMPARE(f.inbox->entries().size(), 1);
        QCOMPARE(f.closes, 1);
        QVERIFY(inboxWindow.isVisible());
    }

    // ---- the face ----

    void orbitButtons_data() {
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
        QVERIFY2(qAbs(centre.x() - offset.x()) <= 0.5 && qAbs(centre.y() - offset.y()) <= 0.5,
                 qPrintable(u"centre %1,%2"_s.arg(centre.x()).arg(centre.y())));
        QCOMPARE(button->circleRect().size(), QSizeF(51, 51));
        // Clicks on the circle and on the label press it; the box's empty corners do not.
        const QPoint circleCentre = button->circleRect().center().toPoint();
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton, {}, circleCentre);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(button->hits(button->labelRect().center()));
        QVERIFY(button->hits(button->circleRect().topLeft() + QPointF(8, 8)));
        QVERIFY(!button->hits(QPointF(0, 0)));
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
        QCOMPARE(switchCentre - QPointF(210, 210), QPointF(135, -135));
        QCOMPARE(sw->circleRect().size(), QSizeF(30, 30));

        // The activities of the default store, their strip's centre on its corner of the face.
        auto* activities = f.composer->findChild<OstrelActivityStack*>();
        QVERIFY(activities);
        QCOMPARE(activities->mapTo(f.composer.get(), activities->stripCentre().toPoint()) - QPoint(210, 210),
                 QPoint(-135, 135));

        auto* strip = new QWidget;
        strip->setFixedSize(40, 24);
        f.composer->setActivityStrip(strip);
        QCOMPARE(QRectF(strip->geometry()).center() - QPointF(210, 210), QPointF(-135, 135));
        QTRY_VERIFY(!f.composer->findChild<OstrelActivityStack*>()); // the one replaced is gone

        // Growing the card (a failure line) keeps it centred.
        const int before = card->height();
        f.composer->attachFile(f.storage.container() + u"/missing"_s);
        QTRY_VERIFY(card->height() > before);
        QVERIFY(qAbs(QRectF(card->geometry()).center().y() - 210) <= 0.5);
    }

    void faceHitTest_data() {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("inside");
        QTest::newRow("centre") << QPointF(210, 210) << true;
        QTest::newRow("210 from the centre") << QPointF(0, 210) << true;
        QTest::newRow("211 from the centre") << QPointF(210, 421) << false;
        QTest::newRow("transparent corner") << QPointF(5, 5) << false;
    }
    void faceHitTest() {
        QFETCH(QPointF, point);
        QFETCH(bool, inside);
        Fixture f;
        QCOMPARE(f.composer->faceContains(point), inside);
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
        storage.put(u"sync-control.json"_s, OstrelSyncPreference{enabled, pending}.toJson());
        Displays displays;
        Inbox inbox(storage.settings, false, offlineTransport());
        QCOMPARE(inbox.syncEnabled(), enabled);
        FakeClipboard clipboard;
        OstrelActivities activities(storage.folder());
        RadialComposer composer(inbox, displays.platform(clipboard), activities, false);
        SyncSwitch* sw = composer.syncSwitch();
        QCOMPARE(sw->accessibleName(), name);
        QCOMPARE(sw->toolTip(), help);
        QCOMPARE(sw->stateLabel(), label);
        QCOMPARE(sw->symbol(), symbol);

        // Red and glowing while paused: the glow reaches past the 30-point circle.
        const QImage face = composer.renderForCheck().convertToFormat(QImage::Format_ARGB32);
        const qreal dpr = face.devicePixelRatio();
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
        SyncSwitch sw;
        sw.setState(true, false);
        const QString offline = u"Offline · Saved items will retry"_s;
        sw.setLine(Inbox::LineState::offline, offline);
        QCOMPARE(sw.stateLabel(), u"Offline"_s);
        QCOMPARE(sw.toolTip(), offline);
        sw.setLine(Inbox::LineState::pairAgain, u"Device disconnected · pair again"_s);
        QCOMPARE(sw.stateLabel(), u"Pair Again"_s);
        QCOMPARE(sw.toolTip(), u"Device disconnected · pair again"_s);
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
        QCoro::waitFor(f.inbox->syncNow());
        QCOMPARE(f.inbox->lineState(), Inbox::LineState::offline);
        QCOMPARE(sw->stateLabel(), u"Offline"_s);
        QCOMPARE(sw->toolTip(), f.inbox->status());
    }

    void syncSwitchPausesTheLine() {
        Fixture f;
        SyncSwitch* sw = f.composer->syncSwitch();
        QVERIFY(f.inbox->syncEnabled());
        QTest::mouseClick(sw, Qt::LeftButton, {}, sw->circleRect().center().toPoint());
        QVERIFY(!f.inbox->syncEnabled());
        // The switch shows the new state at once and says it waits for the service.
        QCOMPARE(sw->stateLabel(), u"Server Off"_s);
        QCOMPARE(sw->accessibleName(), u"Turn Ostrel server on"_s);
        QCOMPARE(sw->toolTip(), u"Waiting for Supabase to confirm the shared setting"_s);
        // A press beside the circle (on the state label) is not a click.
        QTest::mouseClick(sw, Qt::LeftButton, {}, QPoint(sw->width() / 2, sw->height() - 3));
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
        sliders->setFixedSize(212, 50);
        f.composer->setMonitorControls(sliders);
        ComposerCard* card = f.composer->card();
        QAbstractButton* chevron = card->chevron();
        QVERIFY(!f.composer->externalMonitor());
        QVERIFY(chevron->isVisibleTo(f.composer.get()));
        QVERIFY(!card->monitorControlsShown());
        QCOMPARE(chevron->accessibleName(), u"Show monitor controls"_s);
        QCOMPARE(chevron->toolTip(), u"Show brightness and volume"_s);

        chevron->click();
        QVERIFY(f.composer->showMonitorControls());
        QCOMPARE(chevron->accessibleName(), u"Hide monitor controls"_s);
        QCOMPARE(chevron->toolTip(), u"Hide brightness and volume"_s);
        QTRY_VERIFY(card->monitorControlsShown());
        QTRY_COMPARE(card->monitorSlot()->height(), 50);

        // An external display: controls always shown, no chevron, the user's choice reset.
        f.displays.set(true);
        f.composer->updateExternalMonitor();
        QVERIFY(f.composer->externalMonitor());
        QVERIFY(!f.composer->showMonitorControls());
        QVERIFY(!chevron->isVisibleTo(f.composer.get()));
        QVERIFY(card->monitorControlsShown());

        // Unplugged again: the chevron is back and the controls folded.
        f.displays.set(false);
        f.composer->updateExternalMonitor();
        QVERIFY(chevron->isVisibleTo(f.composer.get()));
        QVERIFY(!card->monitorControlsShown());
    }

    void placeholderFollowsContent() {
        Fixture f;
        QLabel* placeholder = f.composer->card()->placeholder();
        QCOMPARE(placeholder->text(), u"Paste here…"_s);
        QVERIFY(placeholder->isVisibleTo(f.composer.get()));
        QVERIFY(placeholder->testAttribute(Qt::WA_TransparentForMouseEvents));
        QTest::keyClick(f.editor(), 'a');
        QVERIFY(!placeholder->isVisibleTo(f.composer.get()));
        QTest::keyClick(f.editor(), Qt::Key_Backspace);
        QVERIFY(placeholder->isVisibleTo(f.composer.get()));
    }

    void accessibleNames_data() {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("name");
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
        if (qobject_cast<QAbstractButton*>(w))
            QVERIFY2(!w->toolTip().isEmpty(), "every button has a help text");
    }

    void scaledInNarrowPlaces_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QRect>("face");
        QTest::newRow("narrow: scaled down from the top-left") << 300 << QRect(0, 0, 300, 300);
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
        QCOMPARE(host.scale(), face.width() / 420.0);

        // The face is drawn at that scale: the Send circle where the scale puts it.
        const QImage image = host.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const qreal s = host.scale();
        const qreal dpr = image.devicePixelRatio();
        auto at = [&](QPointF facePoint) {
            return image.pixelColor(((QPointF(face.topLeft()) + facePoint * s) * dpr).toPoint());
        };
        QVERIFY2(at(QPointF(210, 210 + 157 - 9)).red() > 150, qPrintable(at(QPointF(210, 358)).name()));
        QVERIFY(at(QPointF(210, 30)).alpha() > 200);

        // A click at the scaled place of the Paste circle presses it.
        clipboard.content.text = u"scaled paste"_s;
        auto* view = host.findChild<QGraphicsView*>();
        QVERIFY(view);
        const QPoint paste = (QPointF(210, 210 - 157 - 9) * s).toPoint();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, paste);
        QTRY_COMPARE(host.composer()->plainText(), u"scaled paste"_s);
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
                QTest::keyClick(f.editor(), Qt::Key_Return, Qt::ShiftModifier);
                QTest::keyClicks(f.editor(), u"another line of the message"_s);
            }
            f.composer->setImage(samplePng());
            f.composer->attachFile(f.storage.container() + u"/no such picture.png"_s);
        }
        const QImage image = f.composer->renderForCheck().convertToFormat(QImage::Format_ARGB32);
        const qreal dpr = image.devicePixelRatio();
        QCOMPARE(image.size(), (QSizeF(420, 420) * dpr).toSize());
        auto at = [&](qreal x, qreal y) { return image.pixelColor((QPointF(x, y) * dpr).toPoint()); };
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
        for (QWidget* row : {static_cast<QWidget*>(f.editor()->parentWidget()), cardWidget->attachmentRow(),
                             static_cast<QWidget*>(cardWidget->hintLabel()),
                             static_cast<QWidget*>(cardWidget->failureArea()), cardWidget->monitorSlot()}) {
            if (!row->isVisibleTo(cardWidget))
                continue;
            QVERIFY2(row->y() >= below, qPrintable(row->objectName()));
            below = row->y() + row->height();
        }
        QVERIFY(below <= cardWidget->height() - ComposerCard::Padding);
        // However full the card, it stays between the Paste and Send circles.
        const QRect card = cardWidget->geometry();
        QVERIFY2(card.top() > 210 - 157 + 26 && card.bottom() < 210 + 157 - 35,
                 qPrintable(u"card %1..%2"_s.arg(card.top()).arg(card.bottom())));
        const QString out = qEnvironmentVariable("OSTREL_COMPOSER_RENDER");
        if (!out.isEmpty())
            QVERIFY(image.save(out.arg(QString::fromLatin1(QTest::currentDataTag()).section(u':', 0, 0))));
    }
};

QTEST_MAIN(TestComposer)
#include "tst_composer.moc"
