// The composer's paste and attach: the clipboard's forms, big and long pastes held whole or read
// aside, and files attached.

#include "composerfixture.h"

class TestComposerPaste : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { OstrelStyle::applyDarkTheme(*qApp); }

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
};

QTEST_MAIN(TestComposerPaste)
#include "tst_composer_paste.moc"
