/*
 * Drives a RichEditor with simulated keys, clipboard pastes and values set from outside, then
 * reads the result back as plain text, character formats and picture pixels. Typed edits have to
 * reach value() and emit valueChanged, while setValue() must replace the content without that
 * signal. Pictures are followed through paste, copy and the RTFD round trip by comparing whole
 * images with the sample that went in. Each test builds its own editor, so the tests share only
 * the clipboard, which the paste tests fill before pressing Ctrl+V.
 */
#include "richtext/richtext.h"
#include "ui/richeditor.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
// The single half-transparent pixel at (1, 1) makes a picture that lost its alpha or was mirrored
// compare unequal to the sample.
QImage sampleImage(QRgb colour) {
    QImage img(6, 4, QImage::Format_ARGB32);
    img.fill(colour);
    img.setPixel(1, 1, qRgba(1, 2, 3, 128));
    return img;
}

QByteArray png(const QImage& img) {
    return pngBytes(img);
}

// A cursor's charFormat() describes the character before it, so the picture at index pos is read
// from pos + 1: in "x" plus a picture, pos 1 puts the cursor at 2, just behind the picture.
// QTextCursor takes a non-const document, hence the cast; nothing is edited here.
QImage pictureAt(const QTextDocument& doc, int pos) {
    QTextCursor c(const_cast<QTextDocument*>(&doc));
    c.setPosition(pos + 1);
    return RichText::pictureImage(doc, c.charFormat().toImageFormat());
}

// An editor in a shown window, with a line edit before it that takes focus first.
struct Window {
    // Declared first because the initialiser of the line edit uses it as parent. It owns both
    // child widgets, so the raw pointers stay valid as long as this struct lives.
    QWidget window;
    QLineEdit* other = new QLineEdit(&window);
    RichEditor* editor = nullptr;
    explicit Window(bool focusOnAppear) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(other);
        editor = new RichEditor(&window);
        editor->setFocusOnAppear(focusOnAppear);
        layout->addWidget(editor);
        other->setFocus();
    }
};
} // namespace

// Qt Test runs these slots in declaration order; returnKeys_data() supplies the rows and
// returnKeys() runs once for each.
class TestRichEditor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void looksAsSpecified();
    void returnKeys_data();
    void returnKeys();
    void typingFollowsBinding();
    void equalValueKeepsCaretAndUndo();
    void newValueReplacesContent();
    void pastesPicturesAsAttachments();
    void pastesRichTextWithPictures();
    void copiesSelectionWithFormatting();
    void focusOnAppear();
};

void TestRichEditor::looksAsSpecified() {
    RichEditor e;
    QCOMPARE(e.accessibleName(), u"Message"_s);
    QCOMPARE(e.font().pointSize(), 16);
    QCOMPARE(e.document()->defaultFont().pointSize(), 16);
    QCOMPARE(e.palette().color(QPalette::Text), QColor(Qt::white));
    // Zero alpha means the editor paints no background of its own.
    QCOMPARE(e.palette().color(QPalette::Base).alpha(), 0);
    QVERIFY(e.acceptRichText());
    QVERIFY(e.isUndoRedoEnabled());
}

void TestRichEditor::returnKeys_data() {
    QTest::addColumn<bool>("hasSubmit");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("submits");
    QTest::newRow("Return submits") << true << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    // Qt marks keypad keys with KeypadModifier, so this row proves that a set modifier alone does
    // not turn a submit into a line break.
    QTest::newRow("keypad Enter submits") << true << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    QTest::newRow("Control+Return submits")
        << true << int(Qt::Key_Return) << int(Qt::ControlModifier) << true;
    QTest::newRow("Shift+Return breaks") << true << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false;
    QTest::newRow("Alt+Return breaks") << true << int(Qt::Key_Return) << int(Qt::AltModifier) << false;
    QTest::newRow("no action: Return breaks") << false << int(Qt::Key_Return) << int(Qt::NoModifier) << false;
}

void TestRichEditor::returnKeys() {
    QFETCH(bool, hasSubmit);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, submits);
    RichEditor e;
    int submitted = 0;
    if (hasSubmit)
        e.setOnSubmit([&] { ++submitted; });
    QTest::keyClicks(&e, u"ab"_s);
    QTest::keyClick(&e, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTest::keyClicks(&e, u"c"_s);
    QCOMPARE(submitted, submits ? 1 : 0);
    // The "c" typed afterwards shows where the key left the caret: a submit adds nothing and gives
    // "abc", a break gives "ab\nc".
    QCOMPARE(RichText::plainText(*e.document()), submits ? u"abc"_s : u"ab\nc"_s);
}

void TestRichEditor::typingFollowsBinding() {
    RichEditor e;
    QSignalSpy changed(&e, &RichEditor::valueChanged);
    QTest::keyClicks(&e, u"hey"_s);
    QCOMPARE(changed.count(), 3); // one per keystroke
    QCOMPARE(RichText::plainText(*e.value()), u"hey"_s);
    QTest::keyClick(&e, Qt::Key_Backspace);
    QCOMPARE(changed.count(), 4);
    QCOMPARE(RichText::plainText(*e.value()), u"he"_s);
}

void TestRichEditor::equalValueKeepsCaretAndUndo() {
    RichEditor e;
    QTest::keyClicks(&e, u"hello"_s);
    QTextCursor c = e.textCursor();
    c.setPosition(2);
    // textCursor() returns a copy, so the moved caret takes effect only once it is set back.
    e.setTextCursor(c);
    const auto same = e.value(); // what the binding holds after typing
    // Created after the typing, so the expected count of 0 covers setValue() alone.
    QSignalSpy changed(&e, &RichEditor::valueChanged);
    e.setValue(*same);
    QCOMPARE(e.textCursor().position(), 2);
    QVERIFY(e.document()->isUndoAvailable());
    QCOMPARE(changed.count(), 0);
    e.undo();
    // Only inequality is checked, which leaves open whether one undo step removes a letter or the
    // whole word.
    QVERIFY(RichText::plainText(*e.document()) != u"hello"_s);
}

void TestRichEditor::newValueReplacesContent() {
    RichEditor e;
    QTest::keyClicks(&e, u"old"_s);
    QSignalSpy changed(&e, &RichEditor::valueChanged);
    QTextDocument v;
    QTextCursor c(&v);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    c.insertText(u"new "_s);
    c.insertText(u"bold"_s, bold);
    RichText::insertPicture(c, sampleImage(qRgb(9, 8, 7)), u"p.png"_s);
    e.setValue(v);
    QCOMPARE(changed.count(), 0); // a value set from outside is not an edit
    QVERIFY(RichText::sameContent(*e.document(), v));
    // "new " and "bold" fill indexes 0 to 7, which puts the picture at 8.
    QCOMPARE(pictureAt(*e.document(), 8), sampleImage(qRgb(9, 8, 7)));
    // Clearing after a send.
    e.setValue(QTextDocument());
    QVERIFY(e.document()->isEmpty());
}

void TestRichEditor::pastesPicturesAsAttachments() {
    RichEditor e;
    QTest::keyClicks(&e, u"x"_s);
    // Ctrl+V goes through the editor's own paste.
    auto paste = [&](QMimeData* data) {
        // The clipboard takes ownership of the data, so the callers neither delete it nor use it
        // after pasting.
        QGuiApplication::clipboard()->setMimeData(data);
        QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
    };
    auto* first = new QMimeData;
    first->setData(u"image/png"_s, png(sampleImage(qRgb(200, 0, 0))));
    paste(first);
    // U+FFFC is the character that stands for an embedded object in the text, so each picture
    // occupies one index: "x" is 0, the first picture 1, the second 2.
    QCOMPARE(RichText::plainText(*e.document()), u"x\uFFFC"_s);
    QCOMPARE(pictureAt(*e.document(), 1), sampleImage(qRgb(200, 0, 0)));
    // A second picture under the same wanted name keeps its own pixels.
    auto* second = new QMimeData;
    second->setData(u"image/png"_s, png(sampleImage(qRgb(0, 200, 0))));
    paste(second);
    QCOMPARE(pictureAt(*e.document(), 1), sampleImage(qRgb(200, 0, 0)));
    QCOMPARE(pictureAt(*e.document(), 2), sampleImage(qRgb(0, 200, 0)));
    // And the pictures travel in the RTFD.
    const auto back = RichText::fromRtfd(RichText::toRtfd(*e.value()));
    // fromRtfd() can come back empty; QVERIFY leaves the test on failure, before the result is
    // dereferenced.
    QVERIFY(back);
    QCOMPARE(pictureAt(*back, 1), sampleImage(qRgb(200, 0, 0)));
    QCOMPARE(pictureAt(*back, 2), sampleImage(qRgb(0, 200, 0)));
    // Undo takes the last paste back.
    e.undo();
    QCOMPARE(RichText::plainText(*e.document()), u"x\uFFFC"_s);
    // A broken image is not an attachment.
    auto* broken = new QMimeData;
    broken->setData(u"image/png"_s, "nope");
    paste(broken);
    QCOMPARE(RichText::plainText(*e.document()), u"x\uFFFC"_s);
}

void TestRichEditor::pastesRichTextWithPictures() {
    QTextDocument source;
    QTextCursor c(&source);
    QTextCharFormat red;
    red.setForeground(Qt::red);
    c.insertText(u"red"_s, red);
    RichText::insertPicture(c, sampleImage(qRgb(1, 1, 200)), u"a.png"_s);
    auto* data = new QMimeData;
    data->setData(QString(RichText::flatRtfdMime), RichText::toRtfd(source));
    // Offered beside the RTFD so that the test can tell which one was pasted: choosing the plain
    // text would give ">fallback" and lose the colour and the picture.
    data->setText(u"fallback"_s);
    RichEditor e;
    QTest::keyClicks(&e, u">"_s);
    QGuiApplication::clipboard()->setMimeData(data);
    QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(RichText::plainText(*e.document()), u">red\uFFFC"_s);
    QTextCursor at(e.document());
    // Position 2 reads the format of index 1, the "r" of "red", because ">" holds index 0.
    at.setPosition(2);
    QCOMPARE(at.charFormat().foreground().color(), QColor(Qt::red));
    QCOMPARE(pictureAt(*e.document(), 4), sampleImage(qRgb(1, 1, 200)));
}

void TestRichEditor::copiesSelectionWithFormatting() {
    RichEditor e;
    QTextDocument v;
    QTextCursor c(&v);
    QTextCharFormat italic;
    italic.setFontItalic(true);
    c.insertText(u"skip "_s);
    c.insertText(u"take"_s, italic);
    RichText::insertPicture(c, sampleImage(qRgb(50, 60, 70)), u"q.png"_s);
    e.setValue(v);
    QTextCursor sel = e.textCursor();
    sel.setPosition(5);
    // "skip " takes 0 to 4, "take" 5 to 8 and the picture 9, so 5 to 10 selects the word and the
    // picture.
    sel.setPosition(10, QTextCursor::KeepAnchor);
    e.setTextCursor(sel);
    struct Access : RichEditor {
        using RichEditor::createMimeDataFromSelection;
    };
    std::unique_ptr<QMimeData> data(static_cast<const Access&>(e).createMimeDataFromSelection());
    // The plain text flavour drops the picture's placeholder, while the RTFD checked below keeps
    // it.
    QCOMPARE(data->text(), u"take"_s);
    const auto doc = RichText::fromRtfd(data->data(QString(RichText::flatRtfdMime)));
    QVERIFY(doc);
    QCOMPARE(RichText::plainText(*doc), u"take\uFFFC"_s);
    QTextCursor at(doc.get());
    at.setPosition(1);
    QVERIFY(at.charFormat().fontItalic());
    QCOMPARE(pictureAt(*doc, 4), sampleImage(qRgb(50, 60, 70)));
    QVERIFY(data->data(u"text/rtf"_s).startsWith("{\\rtf1"));
}

void TestRichEditor::focusOnAppear() {
    {
        Window w(true);
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        // Focus arrives through the event loop after the window is exposed, so the check is
        // retried until it holds or times out.
        QTRY_VERIFY(w.editor->hasFocus());
    }
    {
        // The first window is already destroyed by its scope, so it cannot hold the focus here.
        Window w(false);
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        // Gives a delayed focus request time to arrive; checking at once could pass before it had
        // taken effect.
        QTest::qWait(50);
        QVERIFY(!w.editor->hasFocus());
    }
}

QTEST_MAIN(TestRichEditor)
#include "tst_richeditor.moc"
