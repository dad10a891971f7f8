// `ostrel copy` and `ostrel send --clipboard` on a real X server, read back and offered by xclip, the
// way another program on the desktop pastes and copies.

#include "clirunner.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "richtext/richtext.h"
#include "testsupport.h"
#include "xserver.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// One flat colour, and PNG is lossless, so a test can recognise the picture after the round trip
// from its size and any single pixel.
QByteArray png(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(qRgb(200, 30, 90));
    return pngBytes(image);
}

QByteArray richOf(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    return RichText::toRtfd(doc);
}

// The id is given rather than random, so that a test can name the item on the command line. `rich`
// and `image` may be absent, and the tests take their absence as a form the item does not have.
OstrelItem item(const QString& id, const QString& text, std::optional<QByteArray> rich,
                std::optional<QByteArray> image) {
    OstrelItem i = makeItem(text, 100, u"Phone"_s);
    i.id = QUuid::fromString(id);
    i.uploaded = true;
    i.richText = std::move(rich);
    i.image = std::move(image);
    return i;
}

// What the clipboard's owner gives for `target`; nothing when no program owns it.
QByteArray clipboardAs(const QString& target) {
    // xclip asks the owner for exactly one target and fails when it is not offered. A failure and
    // an empty answer both come back as empty bytes, so callers compare with content they know.
    QProcess p;
    p.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-o"_s, u"-t"_s, target});
    if (!p.waitForFinished(10000))
        p.kill();
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

// Polls every 50 ms, asking first and looking at the clock afterwards, so the condition is tested
// at least once even with a limit of 0. The time inside done() counts too: a slow check can carry
// the wait past `ms`.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// Another program takes the clipboard, offering `bytes` as `target` (xclip stays in the background
// until the clipboard changes hands again or the X server ends). It takes it from that background
// half, which may come after the command itself returned: done once the clipboard gives `bytes`.
bool offer(const QString& target, const QByteArray& bytes) {
    QProcess p;
    p.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-i"_s, u"-t"_s, target});
    p.write(bytes);
    p.closeWriteChannel();
    return p.waitForFinished(10000) && p.exitCode() == 0 &&
           waitFor([&] { return clipboardAs(target) == bytes; });
}

} // namespace

// All tests share one X server, and with it one clipboard that keeps its content from test to
// test. Each test therefore puts something known there before it checks anything.
class TestCliClipboard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // A missing xclip fails the run instead of skipping it, since otherwise these tests could
        // pass without having looked at a clipboard.
        if (QStandardPaths::findExecutable(u"xclip"_s).isEmpty())
            QFAIL("xclip is not installed (scripts/setup installs it)");
        QVERIFY(m_x.running());
        QVERIFY(m_config.isValid());
        // Set in the test's own environment so that the command and xclip both inherit it and meet
        // on the same server.
        qputenv("DISPLAY", m_x.display.toUtf8());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        // With no service configured, sending can do no more than save locally;
        // sendsTheClipboard() relies on that for its exit code.
        for (const char* name : {"OSTREL_SERVICE_URL", "OSTREL_PUBLISHABLE_KEY", "WAYLAND_DISPLAY"})
            qunsetenv(name);
        qputenv("OSTREL_DEVICE_LABEL", "Desk");
    }

    // Every form the item has, as other programs ask for them; the command returns at once and
    // the clipboard stays served after it.
    void copyPutsEveryForm_data() {
        QTest::addColumn<OstrelItem>("copied");
        QTest::addColumn<QByteArrayList>("forms");
        QTest::addColumn<QByteArray>("htmlPart");
        QTest::newRow("text") << item(u"11111111-0000-4000-8000-000000000001"_s, u"plain words"_s,
                                      std::nullopt, std::nullopt)
                              << QByteArrayList{"text/plain", "UTF8_STRING"} << QByteArray();
        // Formatted text is offered in several forms so that each kind of program finds one it
        // reads. The list's "<li" must survive into the HTML form, which shows that structure is
        // carried over and not just the words.
        QTest::newRow("formatted text")
            << item(u"22222222-0000-4000-8000-000000000002"_s, u"Plan\n\u2022 milk"_s,
                    richOf(u"<h2>Plan</h2><ul><li>milk</li></ul>"_s), std::nullopt)
            << QByteArrayList{"com.apple.flat-rtfd", "text/rtf", "application/rtf", "text/html", "text/plain"}
            << QByteArray("<li");
        QTest::newRow("picture with a caption")
            << item(u"33333333-0000-4000-8000-000000000003"_s, u"caption"_s, std::nullopt, png(24, 16))
            << QByteArrayList{"image/png", "text/plain"} << QByteArray();
    }

    void copyPutsEveryForm() {
        QFETCH(OstrelItem, copied);
        QFETCH(QByteArrayList, forms);
        QFETCH(QByteArray, htmlPart);
        TempStorage storage;
        storage.put(HistoryStore::historyFile, OstrelItems::toJson({copied}));

        // The item is named by the first eight digits of its id, for example "22222222", which is
        // enough to pick it out.
        const CliRun r = ostrel({u"copy"_s, OstrelJson::uuidString(copied.id).left(8)});
        QVERIFY2(r.code == 0, r.err.constData());
        QVERIFY(r.out.isEmpty());
        // TARGETS is the X selection's own question for the list of formats on offer; xclip prints
        // one per line. Further formats beyond the expected ones are accepted.
        const QByteArrayList targets = clipboardAs(u"TARGETS"_s).split('\n');
        for (const QByteArray& form : forms)
            QVERIFY2(targets.contains(form), qPrintable(u"missing "_s + QString::fromLatin1(form)));
        QCOMPARE(clipboardAs(u"text/plain"_s), copied.text.toUtf8());
        // The stored rich text must come back byte for byte. RTF and HTML are derived from it, so
        // for these a telling part is checked instead of the exact bytes.
        if (copied.richText) {
            QCOMPARE(clipboardAs(u"com.apple.flat-rtfd"_s), *copied.richText);
            QVERIFY(clipboardAs(u"text/rtf"_s).startsWith("{\\rtf1"));
            QVERIFY(clipboardAs(u"text/html"_s).contains(htmlPart));
        }
        if (copied.image) {
            const QImage back = QImage::fromData(clipboardAs(u"image/png"_s), "PNG");
            QCOMPARE(back.size(), QSize(24, 16));
            QCOMPARE(back.pixel(3, 3), qRgb(200, 30, 90));
        }
        // Handing the clipboard on ends the serving process (it would otherwise outlive the test).
        QVERIFY(offer(u"text/plain"_s, "next"));
        // Reading back the new owner's text confirms that the command really let go of the
        // clipboard.
        QCOMPARE(clipboardAs(u"text/plain"_s), QByteArray("next"));
    }

    // In the foreground the command is the clipboard's owner: it ends when another program takes
    // the clipboard, or at its timeout.
    void foregroundServesUntilTakenOrTimedOut() {
        TempStorage storage;
        const OstrelItem held =
            item(u"44444444-0000-4000-8000-000000000004"_s, u"held"_s, std::nullopt, std::nullopt);
        storage.put(HistoryStore::historyFile, OstrelItems::toJson({held}));

        QProcess serving;
        serving.start(ostrelProgram(), {u"copy"_s, u"latest"_s, u"--foreground"_s});
        QVERIFY(serving.waitForStarted());
        // A started process does not own the clipboard yet, so the test polls until the text can
        // be read before it goes on.
        QVERIFY(waitFor([] { return clipboardAs(u"text/plain"_s) == "held"; }));
        // In the foreground the command must still be running while it serves; the end comes when
        // offer() takes the clipboard away.
        QCOMPARE(serving.state(), QProcess::Running);
        QVERIFY(offer(u"text/plain"_s, "taken"));
        QVERIFY(serving.waitForFinished(10000));
        QCOMPARE(serving.exitCode(), 0);

        QElapsedTimer clock;
        clock.start();
        const CliRun timed = ostrel({u"copy"_s, u"latest"_s, u"--foreground"_s, u"--timeout"_s, u"1"_s});
        QCOMPARE(timed.code, 0);
        // 900 ms instead of the full second leaves room for a coarse timer, while a command that
        // returned at once would still fail.
        QVERIFY(clock.elapsed() >= 900);
        QVERIFY(clipboardAs(u"text/plain"_s).isEmpty()); // nobody holds it any more
    }

    // Refused before anything reaches the clipboard.
    void copyRefuses_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("message");
        // Exit code 1 marks a request that was understood but could not be met, and 2 a command
        // line that was not, together with the usage text.
        QTest::newRow("unknown item") << QStringList{u"cccc"_s} << true << 1 << QByteArray("cccc");
        QTest::newRow("no item named") << QStringList{} << true << 2 << QByteArray("usage:");
        QTest::newRow("bad timeout") << QStringList{u"latest"_s, u"--timeout"_s, u"soon"_s} << true << 2
                                     << QByteArray("usage:");
        QTest::newRow("no display") << QStringList{u"latest"_s} << false << 1
                                    << QByteArray("needs the desktop's clipboard");
    }

    void copyRefuses() {
        QFETCH(QStringList, args);
        QFETCH(bool, display);
        QFETCH(int, code);
        QFETCH(QByteArray, message);
        TempStorage storage;
        storage.put(HistoryStore::historyFile,
                    OstrelItems::toJson({item(u"55555555-0000-4000-8000-000000000005"_s, u"kept"_s,
                                              std::nullopt, std::nullopt)}));
        // Known content goes on the clipboard first. Finding "before" there at the end shows that
        // the refused command did not take ownership, even briefly.
        QVERIFY(offer(u"text/plain"_s, "before"));
        if (!display)
            qunsetenv("DISPLAY");
        const CliRun r = ostrel(QStringList{u"copy"_s} + args);
        // Put back before the checks, because xclip needs DISPLAY to read the clipboard and a
        // check that fails leaves the function at once; later rows would otherwise run without it.
        qputenv("DISPLAY", m_x.display.toUtf8());
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), r.err.constData());
        QCOMPARE(clipboardAs(u"text/plain"_s), QByteArray("before"));
    }

    // What another program copied becomes an item as the panel's Paste would take it: the first rich
    // form that reads, else the text; a picture as PNG.
    void sendsTheClipboard_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rich");
        QTest::addColumn<bool>("image");
        QTest::newRow("plain text") << u"UTF8_STRING"_s << QByteArray("gr\xc3\xbc\xc3\x9f dich")
                                    << u"gr\u00fc\u00df dich"_s << true << false;
        // The numbers of an ordered list exist just as markup in the HTML; in the item's text they
        // are written out, so the first entry becomes "1. one".
        QTest::newRow("html from a browser")
            << u"text/html"_s << QByteArray("<h2>Title</h2><ol><li>one</li><li>two</li></ol>")
            << u"Title\n1. one\n2. two"_s << true << false;
        QTest::newRow("rtf from a word processor")
            << u"text/rtf"_s << QByteArray("{\\rtf1\\ansi {\\b strong} words\\par}") << u"strong words"_s
            << true << false;
        // A picture alone gives an item with empty text and no rich form.
        QTest::newRow("picture") << u"image/png"_s << png(10, 12) << QString() << false << true;
    }

    void sendsTheClipboard() {
        QFETCH(QString, target);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(bool, rich);
        QFETCH(bool, image);
        TempStorage storage;
        QVERIFY(offer(target, bytes));
        const CliRun r = ostrel({u"send"_s, u"--clipboard"_s});
        QCOMPARE(r.code, 1); // saved here; no service to upload to
        const QList<OstrelItem> items = HistoryStore::readHistory(storage.folder());
        QCOMPARE(items.size(), 1);
        // The command prints just the new item's id and a newline, so a script can pass it on to
        // another command.
        QCOMPARE(r.out, OstrelJson::uuidBytes(items.first().id) + '\n');
        QCOMPARE(items.first().text, text);
        QCOMPARE(items.first().richText.has_value(), rich);
        QCOMPARE(items.first().image.has_value(), image);
        if (image)
            QCOMPARE(QImage::fromData(*items.first().image, "PNG").size(), QSize(10, 12));
        // The rich form is decoded again and must read the same as the plain text, so the two
        // cannot drift apart.
        if (rich)
            QCOMPARE(RichText::plainText(*RichText::fromRtfd(*items.first().richText)), text);
    }

    void sendsNothingFromAnEmptyClipboard() {
        TempStorage storage;
        // A clipboard whose owner offers nothing a person could send.
        QVERIFY(offer(u"application/x-unknown"_s, "??"));
        // The unknown target is a real offer with a live owner, so this differs from a clipboard
        // nobody holds. The command must report it and leave the history empty.
        const CliRun r = ostrel({u"send"_s, u"--clipboard"_s});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("the clipboard holds no text and no picture"), r.err.constData());
        QVERIFY(HistoryStore::readHistory(storage.folder()).isEmpty());
    }

private:
    // Made together with the test object, so the server is already there when initTestCase()
    // checks it and takes its display name.
    XServer m_x{54};
    QTemporaryDir m_config;
};

QTEST_GUILESS_MAIN(TestCliClipboard)
#include "tst_cli_clipboard.moc"
