// The clipboard on a real X server: what other processes (xclip) read from what we put there, and
// what we read from what they offer.

#include "core/settings.h"
#include "platform/clipboard.h"
#include "richtext/richtext.h"
#include "xclip.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// The channels stay in range (4 * 50 = 200, 3 * 60 = 180) and no two pixels are alike. Width and
// height differ, so a swapped size would show up in the size checks.
QImage sampleImage() {
    QImage img(5, 4, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            img.setPixel(x, y, qRgba(x * 50, y * 60, 100, 255));
    return img;
}

// The buffer writes straight into out, and the writer is a temporary that is finished before out
// is returned.
QByteArray encoded(const QImage& img, const char* format) {
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    QImageWriter(&b, format).write(img);
    return out;
}

// A document with a link, a bold word and a picture, as flat RTFD.
QByteArray sampleRtfd() {
    // Its plain text is "Hello bold and a link " followed by U+FFFC, the character that stands for
    // the picture. Several tests compare with exactly that string, so a change here has to be made
    // there as well.
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(u"https://example.com/x"_s);
    c.insertText(u"Hello "_s);
    c.insertText(u"bold"_s, bold);
    c.insertText(u" and "_s);
    c.insertText(u"a link"_s, link);
    c.insertText(u" "_s);
    RichText::insertPicture(c, sampleImage(), u"pic.png"_s);
    return RichText::toRtfd(doc);
}

} // namespace

// The tests use the one clipboard of the X server in both directions: either SystemClipboard
// writes and xclip reads, or another process offers and SystemClipboard reads. Qt Test calls
// cleanup() after each test and each data row, which ends the offering process before the next one
// begins.
class TestClipboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void otherProcessReadsEveryForm();
    void plainItemPutsOnlyText();
    void inboxCopyUsesTheClipboard();
    void readsWhatXclipOffers_data();
    void readsWhatXclipOffers();
    void readsBestOfSeveralForms();
    void cleanup();

private:
    // Another process takes the clipboard and offers `types` (type -> bytes) until stopped.
    bool offer(const QList<std::pair<QString, QByteArray>>& types);

    QTemporaryDir m_dir;
    ClipboardOwner m_owner;
};

// When a check fails here, Qt Test runs none of the tests, so a missing X server or xclip gives
// one clear message instead of a row of odd failures.
void TestClipboard::initTestCase() {
    QVERIFY2(QGuiApplication::platformName() == u"xcb", "needs the X server that scripts/test starts");
    QVERIFY2(!QStandardPaths::findExecutable(u"xclip"_s).isEmpty(), "xclip is not installed");
    QVERIFY(m_dir.isValid());
}

// Without this, the process of an earlier offer would still hold the clipboard when the next test
// starts.
void TestClipboard::cleanup() {
    m_owner.stop();
}

// A single type goes to the owner directly. Several need a client that can serve them together,
// which is this binary run again with --serve. The list must not be empty, since its first type is
// used on both paths. False means the offer could not be made.
bool TestClipboard::offer(const QList<std::pair<QString, QByteArray>>& types) {
    if (types.size() == 1)
        return m_owner.offer(types.first().first, types.first().second);
    // Several types at once: this test binary in its serving mode, a separate X client.
    QStringList args{u"--serve"_s};
    // Each form travels as a file and is named on the command line as type=path, which keeps
    // binary data with zero bytes out of the arguments. main() takes the pairs apart again.
    for (qsizetype i = 0; i < types.size(); ++i) {
        const QString file = m_owner.store(u"offer"_s + QString::number(i), types[i].second);
        if (file.isEmpty())
            return false;
        args << types[i].first + u'=' + file;
    }
    return m_owner.start(QCoreApplication::applicationFilePath(), args, types.first().first);
}

void TestClipboard::otherProcessReadsEveryForm() {
    const QByteArray png = encoded(sampleImage(), "png");
    const QByteArray rtfd = sampleRtfd();
    // The ending " – plain" is not in the rich text. It shows further down that the string form
    // comes from this text, and that the RTF is made from the rich text.
    const QString text = u"Hello bold and a link \uFFFC – plain"_s;
    SystemClipboard().write(PasteboardContent{png, rtfd, text});

    // TARGETS is the X selection's own list of the types on offer. The list has to name every
    // form, because other programs choose from it before they ask for data.
    const ServedRun targets = xclipRead(u"TARGETS"_s);
    QCOMPARE(targets.exitCode, 0);
    for (const char* t :
         {"image/png", "com.apple.flat-rtfd", "text/rtf", "application/rtf", "text/html", "UTF8_STRING"})
        QVERIFY2(targets.out.contains(t), t);

    // PNG and flat RTFD have to come out byte for byte as they went in, not encoded anew.
    QCOMPARE(xclipRead(u"image/png"_s).out, png);
    QCOMPARE(xclipRead(u"com.apple.flat-rtfd"_s).out, rtfd);
    QCOMPARE(QString::fromUtf8(xclipRead(u"UTF8_STRING"_s).out), text);

    // The RTF form stands on its own: text, the link and the picture embedded.
    const QByteArray rtf = xclipRead(u"text/rtf"_s).out;
    QVERIFY(rtf.startsWith("{\\rtf1"));
    const auto doc = RichText::fromRtf(rtf);
    QVERIFY(doc);
    QCOMPARE(RichText::plainText(*doc), u"Hello bold and a link \uFFFC"_s);
    QVERIFY(rtf.contains("HYPERLINK \"https://example.com/x\""));
    QVERIFY(rtf.contains("\\pngblip"));

    // The picture is carried in the page as a data URL, since the receiving program has no file to
    // look it up in.
    const QString html = QString::fromUtf8(xclipRead(u"text/html"_s).out);
    QVERIFY(html.contains(u"href=\"https://example.com/x\""_s));
    QVERIFY(html.contains(u"src=\"data:image/png;base64,"_s));
    QVERIFY(html.contains(u"bold"_s));
}

void TestClipboard::plainItemPutsOnlyText() {
    // With neither image nor rich text, no richer form may be made up from the string. A program
    // that prefers HTML would otherwise pick a copy that adds nothing.
    SystemClipboard().write(PasteboardContent{std::nullopt, std::nullopt, u"just text"_s});
    const ServedRun targets = xclipRead(u"TARGETS"_s);
    QCOMPARE(targets.exitCode, 0);
    for (const char* t : {"image/png", "com.apple.flat-rtfd", "text/rtf", "text/html"})
        QVERIFY2(!targets.out.contains(t), t);
    QCOMPARE(xclipRead(u"UTF8_STRING"_s).out, QByteArray("just text"));
}

void TestClipboard::inboxCopyUsesTheClipboard() {
    OstrelSettings settings;
    // Keeps the files of this inbox inside the temporary directory, which goes away with the test
    // object.
    settings.groupContainer = m_dir.filePath(u"group"_s);
    Inbox inbox(settings, false, Transport{});
    SystemClipboard clipboard;
    // The inbox does not touch the clipboard itself; it emits copyRequested and this connection
    // does the writing. Both objects live in one thread, so the slot runs during the emit and the
    // clipboard can be read straight after copy().
    connect(&inbox, &Inbox::copyRequested, &clipboard, &SystemClipboard::write);
    OstrelItem item;
    item.id = QUuid::createUuid();
    item.text = u"copied text"_s;
    item.richText = sampleRtfd();
    item.image = encoded(sampleImage(), "png");
    inbox.copy(item);
    QCOMPARE(xclipRead(u"com.apple.flat-rtfd"_s).out, *item.richText);
    QCOMPARE(xclipRead(u"image/png"_s).out, *item.image);
    QCOMPARE(xclipRead(u"UTF8_STRING"_s).out, QByteArray("copied text"));
}

void TestClipboard::readsWhatXclipOffers_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("rich"); // plain text of the rich form; null: none
    QTest::addColumn<bool>("image");
    QTest::addColumn<QString>("text"); // null: none
    // Only one type is offered in each row, and a rich form does not also produce a text: the last
    // column stays null.
    QTest::newRow("flat RTFD") << QString(RichText::flatRtfdMime) << sampleRtfd()
                               << u"Hello bold and a link \uFFFC"_s << false << QString();
    QTest::newRow("RTF") << u"text/rtf"_s << QByteArray("{\\rtf1 {\\b Fett} und gr\\u252?n}")
                         << u"Fett und grün"_s << false << QString();
    QTest::newRow("RTF as application/rtf")
        << u"application/rtf"_s << QByteArray("{\\rtf1 office}") << u"office"_s << false << QString();
    QTest::newRow("HTML") << u"text/html"_s << QByteArray("<p>from <b>a browser</b></p>")
                          << u"from a browser"_s << false << QString();
    // A picture the page only points to is not fetched and leaves no empty place; one it carries is kept.
    QTest::newRow("HTML with pictures")
        << u"text/html"_s
        << QByteArray("<p>a<img src=\"https://example.org/x.png\">b<img src=\"data:image/png;base64,") +
               encoded(sampleImage(), "png").toBase64() + QByteArray("\">c</p>")
        << u"ab\uFFFCc"_s << false << QString();
    // Data that cannot be parsed counts as no rich form, and its raw bytes are not passed off as
    // text either.
    QTest::newRow("unreadable RTF") << u"text/rtf"_s << QByteArray("not rtf at all") << QString() << false
                                    << QString();
    QTest::newRow("PNG only") << u"image/png"_s << encoded(sampleImage(), "png") << QString() << true
                              << QString();
    QTest::newRow("JPEG only") << u"image/jpeg"_s << encoded(sampleImage(), "jpeg") << QString() << true
                               << QString();
    // Starts with the PNG signature but holds no picture, so recognising the signature is not
    // enough to report an image.
    QTest::newRow("broken image") << u"image/png"_s << QByteArray("\x89PNG broken") << QString() << false
                                  << QString();
    QTest::newRow("plain string") << u"UTF8_STRING"_s << QByteArray("plain ünïcode") << QString() << false
                                  << u"plain ünïcode"_s;
}

void TestClipboard::readsWhatXclipOffers() {
    QFETCH(QString, type);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, rich);
    QFETCH(bool, image);
    QFETCH(QString, text);
    QVERIFY(offer({{type, bytes}}));
    const ClipboardContent c = SystemClipboard().read();
    QCOMPARE(c.rich ? RichText::plainText(*c.rich) : QString(), rich);
    QCOMPARE(c.image.has_value(), image);
    if (image) {
        // An image is handed on as PNG whatever was offered, the JPEG included. JPEG loses detail,
        // so only the size is compared and not the pixels.
        QVERIFY(c.image->startsWith("\x89PNG"));
        QCOMPARE(QImage::fromData(*c.image).size(), sampleImage().size());
    }
    QCOMPARE(c.text.value_or(QString()), text);
    // Checked apart from the value, because value_or() makes a missing text look like an empty
    // one.
    QCOMPARE(c.text.has_value(), !text.isNull());
}

void TestClipboard::readsBestOfSeveralForms() {
    // RTF, HTML and a string: the rich form comes from the RTF, the text from the string.
    QVERIFY(offer({{u"text/rtf"_s, "{\\rtf1 from {\\i rtf}}"},
                   {u"text/html"_s, "<p>from html</p>"},
                   {u"text/plain"_s, "from string"}}));
    ClipboardContent c = SystemClipboard().read();
    QVERIFY(c.rich);
    QCOMPARE(RichText::plainText(*c.rich), u"from rtf"_s);
    QCOMPARE(c.text, std::optional<QString>(u"from string"_s));
    QVERIFY(!c.image);
    // Qt Test calls cleanup() only between tests, so each offer within this one has to be ended by
    // hand before the next.
    cleanup();

    // Flat RTFD wins over RTF; a broken RTFD falls through to the next form.
    QVERIFY(offer({{u"com.apple.flat-rtfd"_s, QByteArray("rtfd\0\0\0\0garbage", 15)},
                   {u"text/rtf"_s, "{\\rtf1 second}"}}));
    c = SystemClipboard().read();
    QVERIFY(c.rich);
    QCOMPARE(RichText::plainText(*c.rich), u"second"_s);
    cleanup();

    // The image does not compete with the rich forms: RTFD is chosen over RTF, and the PNG is
    // still returned beside it.
    QVERIFY(offer({{u"com.apple.flat-rtfd"_s, sampleRtfd()},
                   {u"text/rtf"_s, "{\\rtf1 second}"},
                   {u"image/png"_s, encoded(sampleImage(), "png")}}));
    c = SystemClipboard().read();
    QVERIFY(c.rich);
    QCOMPARE(RichText::plainText(*c.rich), u"Hello bold and a link \uFFFC"_s);
    QVERIFY(c.image);
}

// One binary with two roles. Started normally it runs the tests; started by offer() with --serve
// it is a second X client that holds the clipboard.
int main(int argc, char** argv) {
    // Has to come before the application object, which picks its platform plugin while it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args[1] == u"--serve") {
        auto* data = new QMimeData;
        for (const QString& a : args.mid(2)) {
            // Splits at the first equals sign, so a path may contain more of them while a type may
            // not.
            const qsizetype eq = a.indexOf(u'=');
            QFile f(a.mid(eq + 1));
            if (!f.open(QIODevice::ReadOnly))
                return 2;
            data->setData(a.left(eq), f.readAll());
        }
        // The clipboard takes ownership of the data, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
        // Under X11 the owner of the clipboard answers each request itself, so the process has to
        // keep its event loop running until it is stopped.
        return app.exec();
    }
    TestClipboard t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_clipboard.moc"
