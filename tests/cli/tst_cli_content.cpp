// Formatted text into the history from files and standard input, and Ctrl-C during a send, on the
// real `ostrel` binary. No service is set up here: every send saves on this device and then says
// that it could not upload (status 1), which is what these cases need.

#include "cli/progress.h"
#include "clirunner.h"
#include "core/historystore.h"
#include "core/inbox.h"
#include "richtext/richtext.h"
#include "testsupport.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// The one item the history holds after a command, read as the history stores it.
std::optional<OstrelItem> onlyItem(const TempStorage& storage) {
    const QList<OstrelItem> items = HistoryStore::readHistory(storage.folder());
    // An empty history and one with several items both give nullopt, so the callers' QVERIFY(item)
    // also fails when a command saved the same text twice.
    if (items.size() != 1)
        return std::nullopt;
    return items.first();
}

// A paragraph's shape: heading level, list style and indent ("h2", "disc/1", "decimal/1", "").
QStringList shapes(const QByteArray& rtfd) {
    QStringList out;
    const auto doc = RichText::fromRtfd(rtfd);
    // Data that cannot be read becomes one odd entry, so the caller's comparison fails and shows
    // why, with no empty document dereferenced.
    if (!doc)
        return {u"unreadable"_s};
    // Each paragraph adds one entry, an empty string for a plain one, so comparing the lists
    // checks the number and order of paragraphs as well as their kinds.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        QString shape;
        if (b.blockFormat().headingLevel() > 0)
            shape = u"h"_s + QString::number(b.blockFormat().headingLevel());
        // A list replaces a heading level found just before, so a heading inside a list item shows
        // as its list. Any list style but decimal counts as "disc", and the number is the list's
        // indent, 1 for an outermost list.
        if (const QTextList* list = b.textList())
            shape = (list->format().style() == QTextListFormat::ListDecimal ? u"decimal/"_s : u"disc/"_s) +
                    QString::number(list->format().indent());
        out << shape;
    }
    return out;
}

// A small picture of one colour, as PNG.
QByteArray redPng() {
    // The size 12 by 8 and the colour 200, 30, 30 are repeated in sendsThePicturesOfHtml, so the
    // two must change together. PNG loses nothing, which lets that test compare a pixel exactly.
    QImage image(12, 8, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    return pngBytes(image);
}

// The byte e9 is é in ISO-8859-1 but is malformed as UTF-8 when a space follows, so the expected
// "café" comes out only if the charset named in the page is honoured. The space also ends the C++
// hex escape, which would otherwise swallow a following hex digit.
QByteArray latin1Html() {
    return QByteArray(
        "<html><head><meta charset=\"iso-8859-1\"></head><body><p>caf\xe9 <b>fort</b></p></body></html>");
}

} // namespace

class TestCliContent : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first case. If the temporary folder cannot be made, the QVERIFY fails
    // and Qt Test runs none of the cases, so none of them can pick up the settings of the person
    // running the tests.
    void initTestCase() {
        QVERIFY(m_config.isValid());
        // No settings of the machine's own: this device has no service.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        // Values inherited from the developer's shell would give the command a service and turn
        // the expected status 1 into something else. interruptedSendKeepsTheItem sets the first
        // two again for its own process and removes them afterwards.
        for (const char* name : {"OSTREL_SERVICE_URL", "OSTREL_PUBLISHABLE_KEY", "OSTREL_CA_FILE"})
            qunsetenv(name);
        qputenv("OSTREL_DEVICE_LABEL", "Desk");
    }

    void sendsFormattedText_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("fromStdin");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shapes");

        const QByteArray html = "<h2>Plan</h2><ul><li>milk</li><li>eggs</li></ul><ol><li>first</li></ol>";
        // List marks become part of the plain text: a bullet and a space, or the number with a
        // full stop. The heading gets no mark. These four lines pair with the four entries of
        // htmlShapes.
        const QString htmlText = u"Plan\n\u2022 milk\n\u2022 eggs\n1. first"_s;
        const QStringList htmlShapes = {u"h2"_s, u"disc/1"_s, u"disc/1"_s, u"decimal/1"_s};
        QTest::newRow("html file") << u"--html"_s << false << html << htmlText << htmlShapes;
        QTest::newRow("html on standard input") << u"--html"_s << true << html << htmlText << htmlShapes;
        QTest::newRow("html in the charset it names")
            << u"--html"_s << false << latin1Html() << u"caf\u00e9 fort"_s << QStringList{QString()};

        // The second paragraph carries its bullet as literal text in the \listtext group, followed
        // by a tab. The expected text has one bullet and a space, and the shape is "disc/1", so
        // the reader must turn that group into a real list item and not keep it as words.
        const QByteArray rtf =
            "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0 {\\b Bold} and \\i slanted\\i0\\par"
            "\\pard\\li720\\fi-360{\\listtext\\'95\\tab}point\\par}";
        const QString rtfText = u"Bold and slanted\n\u2022 point"_s;
        QTest::newRow("rtf file") << u"--rtf"_s << false << rtf << rtfText
                                  << QStringList{QString(), u"disc/1"_s};
        QTest::newRow("rtf on standard input")
            << u"--rtf"_s << true << rtf << rtfText << QStringList{QString(), u"disc/1"_s};

        // These bytes come from RichText itself when the test runs, so the row follows the stored
        // format if it changes. It shows that --rtf takes flat RTFD as well as plain RTF.
        QTextDocument stored;
        stored.setHtml(u"<h1>Stored</h1>"_s);
        QTest::newRow("flat rtfd as the history keeps it")
            << u"--rtf"_s << false << RichText::toRtfd(stored) << u"Stored"_s << QStringList{u"h1"_s};
    }

    void sendsFormattedText() {
        QFETCH(QString, option);
        QFETCH(bool, fromStdin);
        QFETCH(QByteArray, content);
        QFETCH(QString, text);
        QFETCH(QStringList, shapes);
        TempStorage storage;
        QTemporaryDir files;
        // A lone hyphen makes the command read standard input; the other branch replaces it with a
        // file name.
        QString source = u"-"_s;
        CliOptions options;
        if (fromStdin) {
            options.input = content;
        } else {
            // A relative name, from the command's working folder.
            source = u"content.in"_s;
            // The file object lives in this block alone, so its destructor flushes and closes the
            // file before the command starts. Declared further out, it could still hold the bytes
            // in its buffer while the command reads.
            QFile f(files.filePath(source));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
            options.workingDirectory = files.path();
        }
        const CliRun r = runCli(ostrelProgram(), {u"send"_s, option, source}, options);
        // Saved here, then refused by the missing service: that is no success.
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("Saved items will retry"), r.err.constData());
        const std::optional<OstrelItem> item = onlyItem(storage);
        QVERIFY(item);
        // Standard output must be the item's id and a newline, nothing more, even though the
        // upload failed: a script can use it as it stands, and the complaint stays on standard
        // error.
        QCOMPARE(r.out, OstrelJson::uuidBytes(item->id) + '\n');
        QCOMPARE(item->text, text);
        QVERIFY(item->richText);
        // The fetched column hides the helper function of the same name, hence the leading colons.
        QCOMPARE(::shapes(*item->richText), shapes);
        QVERIFY(!item->image);
    }

    // Pictures the HTML shows from local files (relative to the HTML file's folder, not the
    // command's) or data: URLs go into the item's rich text; the network is never asked, and every
    // picture left out is named.
    void sendsThePicturesOfHtml_data() {
        QTest::addColumn<QString>("body"); // %1: the folder of the picture, absolute
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<QByteArray>("leftOut");
        const QString dataUrl = u"data:image/png;base64,"_s + QString::fromLatin1(redPng().toBase64());
        // U+FFFC in the expected text marks the place of each picture that was kept.
        QTest::newRow("relative to the file") << u"<p>Red <img src=\"pictures/red.png\"> square</p>"_s
                                              << u"Red \uFFFC square"_s << 1 << QByteArray();
        QTest::newRow("file URL") << u"<p>Red <img src=\"file://%1/red.png\"> square</p>"_s
                                  << u"Red \uFFFC square"_s << 1 << QByteArray();
        // The placeholder is filled right here, so the test function finds no %1 left in this body
        // and does not put the folder into it.
        QTest::newRow("data URL") << u"<p>Red <img src=\"%1\"> square</p>"_s.arg(dataUrl)
                                  << u"Red \uFFFC square"_s << 1 << QByteArray();
        QTest::newRow("the same picture twice")
            << u"<p><img src=\"pictures/red.png\"> and <img src=\"pictures/red.png\"></p>"_s
            << u"\uFFFC and \uFFFC"_s << 2 << QByteArray();
        QTest::newRow("a picture on the network")
            << u"<p>Red <img src=\"pictures/red.png\"> not <img src=\"https://example.org/blue.png\"></p>"_s
            << u"Red \uFFFC not "_s << 1
            << QByteArray("\"https://example.org/blue.png\" is left out: pictures on the network are not "
                          "fetched");
        // The spaces on both sides of the picture stay when it is dropped, which is why two stand
        // together in the expected text.
        QTest::newRow("a missing file")
            << u"<p>Red <img src=\"pictures/gone.png\"> square</p>"_s << u"Red  square"_s << 0
            << QByteArray("\"pictures/gone.png\" is left out: cannot read");
        // The name is that of the HTML file itself: it exists and can be read, so this reaches the
        // image check and not the "cannot read" answer of the row above.
        QTest::newRow("not a picture") << u"<p>Red <img src=\"page.html\"> square</p>"_s << u"Red  square"_s
                                       << 0 << QByteArray("\"page.html\" is left out: it is not an image");
    }

    void sendsThePicturesOfHtml() {
        QFETCH(QString, body);
        QFETCH(QString, text);
        QFETCH(int, pictures);
        QFETCH(QByteArray, leftOut);
        TempStorage storage;
        QTemporaryDir files;
        // The picture is at pages/pictures/red.png and the page at pages/page.html, while the
        // command runs one level higher. "pictures/red.png" therefore resolves against the page's
        // folder and would be missing from the working folder.
        QVERIFY(QDir(files.path()).mkpath(u"pages/pictures"_s));
        const QString pictureFolder = files.filePath(u"pages/pictures"_s);
        QFile png(pictureFolder + u"/red.png"_s);
        QVERIFY(png.open(QIODevice::WriteOnly));
        png.write(redPng());
        // Closed by hand, like the HTML file below, because both objects are still alive when the
        // command runs and unflushed bytes would be missing from what it reads.
        png.close();
        QFile html(files.filePath(u"pages/page.html"_s));
        QVERIFY(html.open(QIODevice::WriteOnly));
        // Just the file URL row still holds a %1 for the folder. Calling arg() on the other bodies
        // would make Qt warn about a missing placeholder.
        html.write(
            u"<html><body>%1</body></html>"_s.arg(body.contains(u"%1"_s) ? body.arg(pictureFolder) : body)
                .toUtf8());
        html.close();

        CliOptions options;
        options.workingDirectory = files.path(); // not the HTML file's folder
        const CliRun r = runCli(ostrelProgram(), {u"send"_s, u"--html"_s, u"pages/page.html"_s}, options);
        QCOMPARE(r.code, 1); // saved here; no service to upload to
        // With nothing to leave out, no such message may appear at all. Otherwise the full line is
        // built from the row, for example: ostrel: pages/page.html: the picture
        // "pictures/gone.png" is left out: cannot read. The page is named as it was given on the
        // command line.
        if (leftOut.isEmpty())
            QVERIFY2(!r.err.contains("left out"), r.err.constData());
        else
            QVERIFY2(r.err.contains(leftOut.prepend("ostrel: pages/page.html: the picture ")),
                     r.err.constData());
        const std::optional<OstrelItem> item = onlyItem(storage);
        QVERIFY(item);
        QCOMPARE(item->text, text);
        QVERIFY(item->richText);
        const auto doc = RichText::fromRtfd(*item->richText);
        QVERIFY(doc);
        int found = 0;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (!format.isImageFormat())
                    continue;
                const QImage image = RichText::pictureImage(*doc, format.toImageFormat());
                QCOMPARE(image.size(), QSize(12, 8));
                QCOMPARE(image.pixelColor(5, 5), QColor(200, 30, 30));
                // Neighbouring pictures of equal format can share one fragment, with one character
                // for each, so the fragment's length is added and not 1.
                found += it.fragment().length();
            }
        QCOMPARE(found, pictures);
        // Pictures inside formatted text belong to the rich text; the item's separate image stays
        // unset.
        QVERIFY(!item->image);
    }

    // Nothing is saved from input that is not what the option says, or says nothing.
    void refusesBadContent_data() {
        // Status 1 goes with input that was read, or could not be read, and was refused; status 2
        // goes with a command line that is wrong in itself.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("missing file") << QStringList{u"--html"_s, u"/nonexistent/page.html"_s} << QByteArray()
                                      << 1 << QByteArray("cannot read /nonexistent/page.html");
        QTest::newRow("not rtf") << QStringList{u"--rtf"_s, u"-"_s} << QByteArray("plain words") << 1
                                 << QByteArray("standard input is not RTF");
        // The opening is enough to pass as RTF, so this row gets past the check of the row above
        // and is refused for having no text.
        QTest::newRow("rtf cut short")
            << QStringList{u"--rtf"_s, u"-"_s} << QByteArray("{\\rtf") << 1 << QByteArray("nothing to send");
        QTest::newRow("blank html") << QStringList{u"--html"_s, u"-"_s} << QByteArray("<p> </p><br>") << 1
                                    << QByteArray("nothing to send");
        QTest::newRow("no file") << QStringList{u"--html"_s} << QByteArray() << 2 << QByteArray("usage:");
        QTest::newRow("two files") << QStringList{u"--rtf"_s, u"a"_s, u"b"_s} << QByteArray() << 2
                                   << QByteArray("usage:");
        QTest::newRow("clipboard with words")
            << QStringList{u"--clipboard"_s, u"x"_s} << QByteArray() << 2 << QByteArray("usage:");
    }

    void refusesBadContent() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, code);
        QFETCH(QByteArray, message);
        TempStorage storage;
        const CliRun r = ostrel(QStringList{u"send"_s} + args, input);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), r.err.constData());
        QVERIFY(r.out.isEmpty());
        // Checked apart from the status, since a command could save first and complain afterwards.
        QVERIFY(HistoryStore::readHistory(storage.folder()).isEmpty());
    }

    // Ctrl-C while the upload waits on a service that never answers: the item stays, and the
    // person is told that it does.
    void interruptedSendKeepsTheItem() {
        TempStorage storage;
        // The system completes the connection from the listening queue, though no code here
        // accepts it. The client's TLS greeting then gets no answer, and the upload hangs for as
        // long as the test needs.
        QTcpServer silent; // accepts connections and never speaks TLS
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // The address as a host under the service's domain, without a name to resolve.
        qputenv("OSTREL_SERVICE_URL", "https://127.0.0.1:" + QByteArray::number(silent.serverPort()));
        qputenv("OSTREL_PUBLISHABLE_KEY", "sb_publishable_test");
        qputenv("OSTREL_SERVICE_DOMAIN", "0.0.1");
        QProcess p;
        p.start(ostrelProgram(), {u"send"_s, u"stays"_s, u"here"_s});
        // Waits up to 200 times 100 ms, about 20 seconds, for a whole line and not just some
        // bytes. The id is printed before the upload ends, which is what makes it possible to
        // interrupt at the right moment.
        for (int i = 0; i < 200 && !p.canReadLine(); ++i)
            p.waitForReadyRead(100);
        const QByteArray idLine = p.readLine().trimmed();
        // The process took its copy of the environment at its start, so this does not affect it.
        // It comes before the first check because a failing QCOMPARE leaves the function, and the
        // following cases would then run with this service set.
        qunsetenv("OSTREL_SERVICE_URL");
        qunsetenv("OSTREL_PUBLISHABLE_KEY");
        qunsetenv("OSTREL_SERVICE_DOMAIN");
        // A UUID without braces is 32 digits and 4 hyphens. If the wait above ran out, the line is
        // empty and the test stops here.
        QCOMPARE(idLine.size(), 36);
        // This has to come before the signal: processId() is 0 for a process that is not running,
        // and kill() with 0 would signal the test's own process group.
        QCOMPARE(p.state(), QProcess::Running); // still waiting for the service
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(10000));
        // A normal exit shows that the command handled the signal and ended by itself; the default
        // action of SIGINT would be reported as a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(
            err.contains("interrupted: the item is saved on this device and will upload on the next pass"),
            err.constData());
        const CliRun list = ostrel({u"list"_s});
        QVERIFY2(list.out.startsWith(QByteArray(idLine + '\t')), list.out.constData());
        // The two words given to send as separate arguments are stored joined by a space.
        QVERIFY(list.out.contains("stays here"));
    }

    // The numbers of a progress line, as people read them.
    void progressNumbers_data() {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<bool>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("few") << qint64(412) << false << u"412"_s;
        QTest::newRow("thousands") << qint64(1800) << false << u"1,800"_s;
        QTest::newRow("millions") << qint64(1234567) << false << u"1,234,567"_s;
        QTest::newRow("bytes") << qint64(80) << true << u"80 bytes"_s;
        // Units count in thousands: 180054 bytes are 180 KB, where steps of 1024 would give about
        // 176. In the same way 2400000 bytes are 2.4 MB in the next row.
        QTest::newRow("kilobytes") << qint64(180054) << true << u"180 KB"_s;
        QTest::newRow("megabytes") << qint64(2400000) << true << u"2.4 MB"_s;
    }
    void progressNumbers() {
        QFETCH(qint64, n);
        QFETCH(bool, bytes);
        // The flag picks the formatter, size() with a unit or count() with grouped digits, and
        // QTEST compares the result with the row's "shown" column.
        QTEST(bytes ? CliProgress::size(n) : CliProgress::count(n), "shown");
    }

private:
    // A member, so that the folder XDG_CONFIG_HOME points to exists until the last case has run.
    QTemporaryDir m_config;
};

QTEST_GUILESS_MAIN(TestCliContent)
#include "tst_cli_content.moc"
