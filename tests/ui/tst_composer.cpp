// The composer on a real widget tree: its draft file, its commit into a real history in a temporary
// storage folder, its keys and its inbox button.

#include "composerfixture.h"

// Drives a RadialComposer with key events, clicks and direct calls, then checks three results: the
// draft JSON in the storage folder, the entries in the inbox, and how often the composer asked to
// close. A change in the editor goes to the draft file. A commit turns the content into one entry,
// empties the draft and closes, while a refused commit leaves all of it in place. Qt Test runs a
// slot once for each row that the slot of the same name ending in _data adds. Tests that need a
// composer build their own, so apart from the theme no state passes between them.
class TestComposer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the first test, so every composer is built with the theme
    // already applied.
    void initTestCase() { OstrelStyle::applyDarkTheme(*qApp); }

    // ---- the draft file ----

    void draftFollowsEveryKeystroke_data() {
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<QString>("file");
        QTest::newRow("panel") << false << u"quick-draft.json"_s;
        QTest::newRow("inbox window") << true << u"app-draft.json"_s;
    }
    void draftFollowsEveryKeystroke() {
        // The row decides both the form of the composer and the file it must use: false goes with
        // quick-draft.json, true with app-draft.json. The two names differ so that a panel and a
        // window can hold separate drafts in one storage folder.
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
            // Drafts are written on another thread, so the file may be read only after the pending
            // writes are done. Without the wait the comparison could see the draft of the previous
            // character.
            f.inbox->waitForWrites();
            const QJsonObject draft = jsonObject(f.storage.get(file));
            QCOMPARE(draft.value(u"text"_s).toString(), f.composer->plainText());
            QVERIFY(draft.contains(u"rich"_s));
            QVERIFY(!draft.contains(u"image"_s));
        }
        // The loop compares the draft with the editor, which would also agree if neither had taken
        // the characters. The length, 5 for "héllo", proves that every one arrived.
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
        // The bytes are picked so that their Base64 contains slashes: ff ff ff gives "////" and fb
        // ff gives "+/8=". Each slash must come out as "\/" in the file, just like the one in the
        // text "a/b".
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
        // An empty column leaves the optional unset, so the key must be missing from the JSON and
        // not be there with an empty string.
        if (!rich.isEmpty())
            draft.rich = rich;
        if (!image.isEmpty())
            draft.image = image;
        // Compared byte for byte, which fixes the order of the keys (text, rich, image) and the
        // absence of spaces as well as the values.
        QCOMPARE(draft.toJson(), json);
        // With the picture encoded ahead, as the composer writes it on every keystroke.
        QCOMPARE(draft.toJson(image.isEmpty() ? QByteArray() : ComposerDraft::encodedImage(image)), json);
        const auto back = ComposerDraft::fromJson(json);
        QVERIFY(back);
        QCOMPARE(back->text, text);
        // value_or turns an unset optional into an empty array, which is how the columns write
        // "absent".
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
        // The text's width in the label's own font must fit inside the label, or its end would be
        // cut off. The check is retried because the layout may still settle after the window is
        // exposed.
        QTRY_VERIFY2(QFontMetrics(hint->font()).horizontalAdvance(hint->text()) <=
                         hint->contentsRect().width(),
                     qPrintable(u"%1 px of text in %2 px"_s
                                    .arg(QFontMetrics(hint->font()).horizontalAdvance(hint->text()))
                                    .arg(hint->contentsRect().width())));
        // Keeps the width check from being met by shrinking the font until it can't be read. QFont
        // gives -1 here for a font sized in points, so the hint's font must be sized in pixels.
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
        // When rich can be read it wins over text: the editor shows "from rtf" and not "x", even
        // though the RTF is not wrapped in a package.
        QTest::newRow("bare RTF in rich")
            << QByteArray("{\"text\":\"x\",\"rich\":\"" + QByteArray("{\\rtf1 from rtf}").toBase64() + "\"}")
            << u"from rtf"_s << false;
        QTest::newRow("text alone") << QByteArray("{\"text\":\"only\",\"future\":1}") << u"only"_s << false;
        QTest::newRow("no text key: ignored") << QByteArray("{\"rich\":\"e30=\"}") << QString() << false;
        QTest::newRow("text of another type: ignored") << QByteArray("{\"text\":5}") << QString() << false;
        // A broken image discards the whole draft, so even the valid text "a" doesn't reach the
        // editor.
        QTest::newRow("image not Base64: ignored")
            << QByteArray("{\"text\":\"a\",\"image\":\"***\"}") << QString() << false;
        QTest::newRow("not JSON: ignored") << QByteArray("{\"text\":") << QString() << false;
        QTest::newRow("empty file: ignored") << QByteArray() << QString() << false;
        // The text key has to be present but may be empty. That is what separates this draft,
        // whose image is kept, from the row with no text key.
        QTest::newRow("image kept") << QByteArray("{\"text\":\"\",\"image\":\"" + samplePng().toBase64() +
                                                  "\"}")
                                    << QString() << true;
    }
    void draftFilesFromOutside() {
        QFETCH(QByteArray, file);
        QFETCH(QString, text);
        QFETCH(bool, image);
        // Built by hand instead of with Fixture because the composer reads its draft while it is
        // constructed, so the file has to be in the folder first. The composer is declared last
        // and is therefore destroyed before the objects it was given.
        TempStorage storage;
        storage.put(u"quick-draft.json"_s, file);
        Displays displays;
        Inbox inbox(storage.settings, false, offlineTransport());
        FakeClipboard clipboard;
        OstrelActivities activities(storage.folder());
        RadialComposer composer(inbox, displays.platform(clipboard), activities, false);
        // True for the ignored files too: it says that loading has ended, not that a usable draft
        // was found.
        QVERIFY(composer.draftLoaded());
        QCOMPARE(composer.plainText(), text);
        QCOMPARE(composer.image().has_value(), image);
        // Loading alone never rewrites the file: an unusable draft stays as it was.
        QCOMPARE(storage.get(u"quick-draft.json"_s), file);
    }

    void draftWriteFailureShowsLine() {
        Fixture f;
        // Blocked only after the composer exists, so the failure comes from saving the keystroke
        // below and not from loading.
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
        // The stored RTFD is read back, so an entry whose rich text lost words or the bold run
        // fails even when its plain text is right.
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
        // With no change made there is nothing to save, and closing must not create a draft file
        // either.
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
            // waitFor runs the event loop until the pass has ended. The check after it makes sure
            // the error is really set, since otherwise this row would only repeat the first one.
            QCoro::waitFor(f.inbox->syncNow());
            QVERIFY(f.inbox->error());
        }
        QTest::keyClicks(f.editor(), u"   "_s);
        // Shift+Return adds a line break where a bare Return would send, so the text becomes three
        // spaces and a newline: blank, but not empty.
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
        // The composer shows the inbox's own error, so the user reads the actual reason for the
        // refusal.
        QCOMPARE(f.composer->failure(), f.inbox->error());
        QVERIFY(f.composer->failure()->contains(u"32 MB"_s));
        QCOMPARE(f.composer->plainText(), u"big"_s);
        QCOMPARE(f.composer->image()->size(), huge.size());
        // The refusal is shown whole, every line of it at once.
        QLabel* line = f.composer->card()->failureLabel();
        QVERIFY(line->isVisibleTo(f.composer.get()));
        // The size is rounded up: 32,000,001 bytes read as 32.1 MB. Rounded to the nearest tenth
        // it would say 32.0 and seem to fit the limit.
        QVERIFY(f.composer->failure()->contains(
            u"its picture alone is 32.1 MB as PNG. Reduce its size and try again."_s));
        QCOMPARE(line->text(), *f.composer->failure());
        QVERIFY(line->wordWrap());
        QScrollArea* area = f.composer->card()->failureArea();
        f.composer->renderForCheck(); // laid out
        // A maximum of 0 means there is nothing to scroll to, so the whole message is in view. The
        // next check confirms it from the height the wrapped text needs at this width.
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
        // The refused commit left the count at 0, so this one close belongs to the second commit.
        QCOMPARE(f.closes, 1);
        QCOMPARE(f.inbox->entries().size(), 1);
        QVERIFY(!line->isVisibleTo(f.composer.get()));
    }

    // However long, a failure line keeps its whole text; past a few lines it scrolls instead of
    // pushing the card over the orbit buttons.
    void longFailureScrollsWhole() {
        Fixture f;
        // 80 times five characters, less the last space, makes 399 characters: far more than the
        // few lines the area grows to.
        const QString longText = QString(u"word "_s).repeated(80).trimmed();
        f.composer->card()->setFailure(longText);
        f.composer->renderForCheck();
        QLabel* line = f.composer->card()->failureLabel();
        QCOMPARE(line->text(), longText);
        QScrollArea* area = f.composer->card()->failureArea();
        // The area stays lower than the wrapped text needs, and the scroll range makes up the
        // rest. Both must hold, or part of the message could not be reached.
        QVERIFY(area->height() < line->heightForWidth(area->viewport()->width()));
        QVERIFY(area->verticalScrollBar()->maximum() > 0);
        // The card stays between the Paste and Send circles.
        const QRect card = f.composer->card()->geometry();
        // The bounds work out to 79 and 332, so the card must lie strictly between them even with
        // the failure area at its full height.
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
        // Escape is no way to discard: it commits the text and closes, just like Return.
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
            // Typing on after the key shows that it broke the line at the cursor: "ab", the break
            // and "c" give "ab\nc" in the editor and in the draft.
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
        // Moves the focus out of the editor, so the editor's own key handling can't be what sends.
        // Focus arrives only once the window is active, hence the retry.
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
        // One key may emit the signal more than once, so the click is measured against the count
        // reached here and not against a fixed number.
        const int afterKey = activity.count();
        QTest::mouseClick(f.composer->face(), Qt::LeftButton, {}, QPoint(210, 30));
        QVERIFY(activity.count() > afterKey);
    }

    // ---- the inbox button ----

    void inboxButtonInWindowOpensOnly() {
        Fixture f(true);
        int opened = 0;
        // In the window the button only calls this function. The draft is neither sent nor
        // cleared, which the checks on the entries and the text confirm.
        f.composer->setOpenInbox([&] { ++opened; });
        QTest::keyClicks(f.editor(), u"stay"_s);
        f.composer->face()->orbit(u"Inbox"_s)->click();
        QCOMPARE(opened, 1);
        QVERIFY(f.inbox->entries().isEmpty());
        QCOMPARE(f.composer->plainText(), u"stay"_s);
    }

    void inboxButtonInPanelSendsAndRaisesWindow() {
        Fixture f;
        // The test never shows this window itself, so if it is visible at the end, the button's
        // click has raised it. In the panel the same click also commits the text and closes.
        QMainWindow inboxWindow;
        inboxWindow.setWindowTitle(u"Ostrel"_s);
        QTest::keyClicks(f.editor(), u"go"_s);
        f.composer->face()->orbit(u"Inbox"_s)->click();
        QCOMPARE(f.inbox->entries().size(), 1);
        QCOMPARE(f.closes, 1);
        QVERIFY(inboxWindow.isVisible());
    }
};

// Creates the QApplication that the widgets and initTestCase need, then runs the slots. The moc
// file is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestComposer)
#include "tst_composer.moc"
