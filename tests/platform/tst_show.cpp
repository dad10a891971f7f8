/*
 * Runs the command line program's show command as a separate process and checks its exit code,
 * output and error text. initTestCase() writes four items into a temporary history file, and
 * show() starts the program with an environment that leads it to that storage. The tests then ask
 * for items by id and format, and compare the output with the same items kept in memory.
 */
#include "core/files.h"
#include "core/historystore.h"
#include "core/item.h"
#include "core/settings.h"
#include "richtext/richtext.h"
#include "testsupport.h"

#include <QBuffer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace {
QImage picture() {
    QImage img(4, 3, QImage::Format_RGB32);
    img.fill(qRgb(10, 200, 30));
    return img;
}

// The code starts at -1, which is what a run that never finished returns. The tests expect 0, 1 or
// 2, so a timeout cannot pass for a result.
struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};
} // namespace

class TestShow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void formats_data();
    void formats();
    void failures_data();
    void failures();
    void missingForms();

private:
    Run show(const QStringList& args);

    // Filled once for all tests. The four items below are the copies that the output is compared
    // with.
    TempStorage m_storage;
    OstrelItem m_rich;
    OstrelItem m_plain;
    OstrelItem m_broken;
    OstrelItem m_jpeg;
};

void TestShow::initTestCase() {

    QTextDocument doc;
    QTextCursor c(&doc);
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(u"https://example.com/"_s);
    c.insertText(u"Grüße "_s);
    c.insertText(u"link"_s, link);
    RichText::insertPicture(c, picture(), u"p.png"_s);

    m_rich.id = QUuid::createUuid();
    m_rich.text = u"Grüße link"_s;
    m_rich.richText = RichText::toRtfd(doc);
    m_rich.image = pngBytes(picture());
    m_rich.created = 800000000;
    m_rich.device = u"Phone"_s;
    // The variants start as copies and drop or replace single forms. Each needs an id of its own,
    // because the command finds an item by nothing else.
    m_plain = m_rich;
    m_plain.id = QUuid::createUuid();
    m_plain.text = u"only <plain> text"_s;
    m_plain.richText.reset();
    m_plain.image.reset();
    m_broken = m_plain;
    m_broken.id = QUuid::createUuid();
    m_broken.text = u"fallback text"_s;
    // Begins like flat RTFD but cannot be read. The length keeps the zero bytes: 4 + 4 + 6 = 14.
    m_broken.richText = QByteArray("rtfd\0\0\0\0broken", 14);
    // Copied from the plain item, so it has an image in JPEG and no rich text.
    m_jpeg = m_plain;
    m_jpeg.id = QUuid::createUuid();
    QByteArray jpeg;
    QBuffer b(&jpeg);
    b.open(QIODevice::WriteOnly);
    picture().save(&b, "JPEG");
    m_jpeg.image = jpeg;
    OstrelFiles::write(m_storage.folder(), OstrelItems::toJson({m_rich, m_plain, m_broken, m_jpeg}),
                       HistoryStore::historyFile);
}

Run TestShow::show(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(m_storage.environment());
    p.start(QStringLiteral(OSTREL_CLI), QStringList{u"show"_s} + args);
    if (!p.waitForFinished(60000))
        return {};
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

void TestShow::formats_data() {
    // 0 is the rich item, 1 the plain one, 2 the one with broken rich text and 3 the one with a
    // JPEG. formats() turns the number into the item.
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("format");
    QTest::newRow("text") << 0 << u"text"_s;
    // A null format leaves the option off the command line altogether.
    QTest::newRow("default is text") << 0 << QString();
    QTest::newRow("html") << 0 << u"html"_s;
    QTest::newRow("rtf") << 0 << u"rtf"_s;
    QTest::newRow("rtfd") << 0 << u"rtfd"_s;
    QTest::newRow("png") << 0 << u"png"_s;
    // The text contains <plain>, which survives the way through HTML only if the export escapes
    // it.
    QTest::newRow("plain item as html") << 1 << u"html"_s;
    QTest::newRow("plain item as rtf") << 1 << u"rtf"_s;
    QTest::newRow("unreadable rich text falls back") << 2 << u"html"_s;
    QTest::newRow("other image formats export as png") << 3 << u"png"_s;
}

void TestShow::formats() {
    QFETCH(int, which);
    QFETCH(QString, format);
    const OstrelItem& item = which == 0 ? m_rich : which == 1 ? m_plain : which == 2 ? m_broken : m_jpeg;
    QStringList args{item.id.toString(QUuid::WithoutBraces)};
    if (!format.isNull())
        args << u"--format"_s << format;
    const Run r = show(args);
    QVERIFY2(r.code == 0, r.err.constData());
    if (format.isNull() || format == u"text") {
        QCOMPARE(QString::fromUtf8(r.out), item.text);
    } else if (format == u"html") {
        QTextDocument doc;
        doc.setHtml(QString::fromUtf8(r.out));
        // The picture reads back as U+FFFC, which the item's text does not have, so it is removed
        // before comparing.
        QCOMPARE(doc.toPlainText().remove(QChar::ObjectReplacementCharacter), item.text);
        if (which == 0) {
            QVERIFY(r.out.contains("href=\"https://example.com/\""));
            QVERIFY(r.out.contains("data:image/png;base64,"));
        }
        // The fallback still ends with exit code 0; the only sign of it is this message on the
        // error stream.
        if (which == 2)
            QVERIFY(r.err.contains("cannot be read"));
    } else if (format == u"rtf") {
        QVERIFY(r.out.startsWith("{\\rtf1"));
        const auto doc = RichText::fromRtf(r.out);
        QVERIFY(doc);
        QCOMPARE(RichText::plainText(*doc).remove(QChar::ObjectReplacementCharacter), item.text);
        if (which == 0)
            QVERIFY(r.out.contains("\\pngblip"));
    } else if (format == u"rtfd") {
        QCOMPARE(r.out, *item.richText);
    } else if (format == u"png") {
        QVERIFY(r.out.startsWith("\x89PNG"));
        QCOMPARE(QImage::fromData(r.out).size(), picture().size());
        // An image that is PNG already is passed on unchanged. The JPEG is converted, so for that
        // one only signature and size are checked.
        if (which == 0)
            QCOMPARE(r.out, *item.image);
    }
}

// Exit code 2 stands for a command line that makes no sense, 1 for a proper request that cannot be
// met.
void TestShow::failures_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("no id") << QStringList{} << 2 << u"usage"_s;
    QTest::newRow("bad id") << QStringList{u"nope"_s} << 2 << u"usage"_s;
    QTest::newRow("bad format") << QStringList{QUuid::createUuid().toString(), u"--format"_s, u"pdf"_s} << 2
                                << u"usage"_s;
    QTest::newRow("unknown item") << QStringList{QUuid::createUuid().toString()} << 1 << u"no item"_s;
}

void TestShow::failures() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    const Run r = show(args);
    QCOMPARE(r.code, code);
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    // Nothing may reach standard output on failure, or a caller that redirects it would take the
    // remains for content.
    QVERIFY(r.out.isEmpty());
}

void TestShow::missingForms() {
    // Asking for a form the item does not have.
    const Run noImage = show({m_plain.id.toString(), u"--format=png"_s});
    // The id is passed with braces here and without them in formats(), and the format is joined
    // with an equals sign. The message shows that the item was found and only the form is absent.
    QCOMPARE(noImage.code, 1);
    QVERIFY(noImage.err.contains("no image"));
    const Run noRich = show({m_plain.id.toString(), u"--format=rtfd"_s});
    QCOMPARE(noRich.code, 1);
    QVERIFY(noRich.err.contains("no rich text"));
}

QTEST_MAIN(TestShow)
#include "tst_show.moc"
