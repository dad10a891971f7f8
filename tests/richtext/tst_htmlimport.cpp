// HTML from outside into a document that holds its own pictures: which pictures are read, which are
// left out and why, and what the text keeps of them.

#include "richtext/richtext.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

using namespace Qt::StringLiterals;

namespace {
// One flat colour per picture is enough to tell later which file an attachment was read from, by
// looking at a single pixel.
QByteArray png(QColor colour) {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(colour);
    return pngBytes(image);
}

// The attachment names of the document's pictures, in the order of the text, each with the colour
// of its first pixel ("name #rrggbb").
QStringList pictures(const QTextDocument& doc) {
    QStringList out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (!f.isImageFormat())
                continue;
            const QUrl url(f.toImageFormat().name());
            const QImage image = RichText::pictureImage(doc, f.toImageFormat());
            // Neighbouring characters of equal format share one fragment, so one picture shown
            // twice in a row is a fragment of length 2. Counting its characters gives one entry
            // for each picture shown.
            for (int i = 0; i < it.fragment().length(); ++i)
                out << (RichText::isAttachmentUrl(url) ? url.path() : u"not an attachment"_s) + u' ' +
                           (image.isNull() ? u"no image"_s : image.pixelColor(0, 0).name());
        }
    return out;
}
} // namespace

class TestHtmlImport : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    // Runs once before the tests, which then only read the folder. The files red.png and
    // sub/red.png share a file name but differ in colour, so a mix-up of the two shows in the
    // results.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(u"folder.png"_s)); // a folder with a picture's name
        QVERIFY(QDir(m_dir.path()).mkpath(u"sub"_s));
        for (const auto& [name, bytes] :
             {std::pair{u"red.png"_s, png(Qt::red)}, std::pair{u"sub/red.png"_s, png(Qt::green)},
              std::pair{u"blue picture.png"_s, png(Qt::blue)},
              std::pair{u"notes.txt"_s, QByteArray("just words")}}) {
            // The file is closed when it goes out of scope at the end of each pass, so its bytes
            // are on disk before a test reads them.
            QFile f(m_dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
    }

    void picturesReadAndLeftOut_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pictures");
        QTest::addColumn<QStringList>("leftOut"); // "source: reason" (the reason's start)
        const QString redData = u"data:image/png;base64,"_s + QString::fromLatin1(png(Qt::red).toBase64());

        QTest::newRow("relative, percent-encoded")
            << u"<img src=\"blue%20picture.png\">"_s << u"\uFFFC"_s
            << QStringList{u"blue picture.png #0000ff"_s} << QStringList{};
        // The %1 is left in the row and picturesReadAndLeftOut() puts the temporary folder's path
        // in its place.
        QTest::newRow("absolute path") << u"<img src=\"%1/red.png\">"_s << u"\uFFFC"_s
                                       << QStringList{u"red.png #ff0000"_s} << QStringList{};
        QTest::newRow("data URL") << u"<img src=\"%1\">"_s.arg(redData) << u"\uFFFC"_s
                                  << QStringList{u"Pasted Graphic.png #ff0000"_s} << QStringList{};
        QTest::newRow("one file shown twice is one attachment")
            << u"<img src=\"red.png\"><img src=\"red.png\">"_s << u"\uFFFC\uFFFC"_s
            << QStringList{u"red.png #ff0000"_s, u"red.png #ff0000"_s} << QStringList{};
        // The second picture comes from sub/red.png, whose name is taken by then, so it is stored
        // as red-2.png. The green pixel proves that it did not reuse the first picture's bytes.
        QTest::newRow("two files of one name stay apart")
            << u"<img src=\"red.png\"><img src=\"sub/red.png\">"_s << u"\uFFFC\uFFFC"_s
            << QStringList{u"red.png #ff0000"_s, u"red-2.png #00ff00"_s} << QStringList{};
        // Three pictures give only two entries, because the repeated x.png is reported at its
        // first place alone.
        QTest::newRow("network, each named once, in the order of the text")
            << u"a<img src=\"https://example.org/x.png\">b<img src=\"//cdn.example.org/y.png\">c"
               u"<img src=\"https://example.org/x.png\">"_s
            << u"abc"_s << QStringList{}
            << QStringList{u"https://example.org/x.png: pictures on the network are not fetched"_s,
                           u"//cdn.example.org/y.png: pictures on the network are not fetched"_s};
        QTest::newRow("another scheme")
            << u"<img src=\"cid:part1@mail\">x"_s << u"x"_s << QStringList{}
            << QStringList{u"cid:part1@mail: a cid: address is not a local file"_s};
        QTest::newRow("a folder") << u"<img src=\"folder.png\">x"_s << u"x"_s << QStringList{}
                                  << QStringList{u"folder.png: %1/folder.png is not a file"_s};
        QTest::newRow("not an image") << u"<img src=\"notes.txt\">x"_s << u"x"_s << QStringList{}
                                      << QStringList{u"notes.txt: it is not an image that can be read"_s};
        QTest::newRow("Base64 that does not decode")
            << u"<img src=\"data:image/png;base64,@@@\">x"_s << u"x"_s << QStringList{}
            << QStringList{u"data:image/png;base64,@@@: the data: URL's Base64 does not decode"_s};
        // The source is empty, so the expected line begins with the colon that the test puts
        // between source and reason.
        QTest::newRow("no source") << u"<img>x"_s << u"x"_s << QStringList{}
                                   << QStringList{u": the picture names no source"_s};
    }

    void picturesReadAndLeftOut() {
        QFETCH(QString, body);
        QFETCH(QString, text);
        QFETCH(QStringList, pictures);
        QFETCH(QStringList, leftOut);
        // The check for %1 is needed because arg() replaces the lowest-numbered marker it finds.
        // In "blue%20picture.png" it would take %20 for a marker and write the folder's path into
        // the file name.
        const QString html = body.contains(u"%1"_s) ? body.arg(m_dir.path()) : body;
        QList<RichText::LeftOutPicture> left;
        const auto doc = RichText::fromHtml(u"<p>"_s + html + u"</p>"_s, m_dir.path(), &left);
        QVERIFY(doc);
        QCOMPARE(RichText::plainText(*doc), text);
        // The leading :: reaches the helper function, because QFETCH has just declared a local
        // variable of the same name.
        QCOMPARE(::pictures(*doc), pictures);
        // A differing count ends the test here, so the loop below can index both lists with one
        // counter.
        QCOMPARE(left.size(), leftOut.size());
        for (qsizetype i = 0; i < left.size(); ++i) {
            const QString expected = leftOut[i].contains(u"%1"_s) ? leftOut[i].arg(m_dir.path()) : leftOut[i];
            const QString got = left[i].source + u": "_s + left[i].reason;
            // Only the start is compared, so a reason may go on with details that the row does not
            // list.
            QVERIFY2(got.startsWith(expected), qPrintable(got));
        }
    }

    // HTML from the clipboard has no folder: only the pictures it carries itself are read.
    void withoutFolderOnlyDataUrls_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("pictures");
        QTest::addColumn<QString>("leftOut"); // the reason's start; empty: none
        // One reason serves absolute paths, file URLs and relative paths alike: without a folder,
        // none of them is read from disk.
        const QString only = u"only pictures carried in the HTML itself"_s;
        QTest::newRow("data URL") << u"<img src=\"data:image/png;base64,%1\">"_s.arg(
                                         QString::fromLatin1(png(Qt::red).toBase64()))
                                  << QStringList{u"Pasted Graphic.png #ff0000"_s} << QString();
        QTest::newRow("absolute path") << u"<img src=\"%1/red.png\">"_s << QStringList{} << only;
        QTest::newRow("file URL") << u"<img src=\"file://%1/red.png\">"_s << QStringList{} << only;
        QTest::newRow("relative path") << u"<img src=\"red.png\">"_s << QStringList{} << only;
        QTest::newRow("network") << u"<img src=\"https://example.org/x.png\">"_s << QStringList{}
                                 << u"pictures on the network are not fetched"_s;
    }

    void withoutFolderOnlyDataUrls() {
        QFETCH(QString, body);
        QFETCH(QStringList, pictures);
        QFETCH(QString, leftOut);
        // Relative paths must not be taken from the working folder either.
        const QString cwd = QDir::currentPath();
        // The working folder now holds a real red.png, so the "relative path" row would find a
        // picture if the import fell back on it.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        QList<RichText::LeftOutPicture> left;
        const auto doc = RichText::fromHtml(
            u"<p>a"_s + (body.contains(u"%1"_s) ? body.arg(m_dir.path()) : body) + u"b</p>"_s, QString(),
            &left);
        // The old folder is restored before the other checks, since a failing check returns from
        // the function at once and would leave later rows in the temporary folder.
        QVERIFY(QDir::setCurrent(cwd));
        QVERIFY(doc);
        QCOMPARE(::pictures(*doc), pictures);
        // The letters a and b enclose the picture, so the text shows that a kept one leaves a
        // single U+FFFC between them and a left-out one leaves nothing.
        QCOMPARE(RichText::plainText(*doc), pictures.isEmpty() ? u"ab"_s : u"a\uFFFCb"_s);
        QCOMPARE(left.size(), leftOut.isEmpty() ? 0 : 1);
        if (!leftOut.isEmpty())
            QVERIFY2(left[0].reason.startsWith(leftOut), qPrintable(left[0].reason));
    }
};

QTEST_MAIN(TestHtmlImport)
#include "tst_htmlimport.moc"
