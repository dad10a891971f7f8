// The RTF we write, opened by a word processor nobody here wrote (LibreOffice, headless), and the
// RTF that word processor writes, read by us.

#include "richtext/richtext.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>

using namespace Qt::StringLiterals;

namespace {

// One test document with its expected link targets. The name becomes the base of every input and
// output file name and also picks the extra checks by comparison, so a renamed sample silently
// loses those checks. The links must stand in document order, because the list is compared whole
// with what hrefs() returns.
struct Sample {
    QString name;
    std::shared_ptr<QTextDocument> doc;
    QStringList links; // href values
};

// Opaque and of one colour, and the same on each call, so the read-back test can compare a decoded
// picture with a fresh one. The unequal sides make a swap of width and height show.
QImage picture() {
    QImage img(24, 16, QImage::Format_RGB32);
    img.fill(qRgb(20, 120, 220));
    return img;
}

QList<Sample> samples() {
    QList<Sample> out;
    {
        auto doc = std::make_unique<QTextDocument>();
        doc->setPlainText(
            u"First paragraph.\nSecond one with Grüße, 日本語 and “quotes”.\n\nAfter an empty one."_s);
        out.append({u"plain"_s, std::move(doc), {}});
    }
    {
        auto doc = std::make_unique<QTextDocument>();
        // Later checks address this text by position: "Bold" fills 0 to 3, " and " 4 to 8, and
        // "big red" starts at 9. Changing these words means changing the positions in
        // weReadWhatOfficeWrites().
        QTextCursor c(doc.get());
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        QTextCharFormat big;
        big.setFontPointSize(20);
        big.setForeground(QColor(200, 0, 0));
        QTextCharFormat link;
        link.setAnchor(true);
        // The ampersand is there on purpose: it has to come back unchanged from RTF and in escaped
        // form from HTML.
        link.setAnchorHref(u"https://example.com/path?a=1&b=2"_s);
        QTextCharFormat link2;
        link2.setAnchor(true);
        link2.setAnchorHref(u"http://www.example.org/"_s);
        c.insertText(u"Bold"_s, bold);
        // An empty format is passed explicitly, since insertText() without one goes on with the
        // format at the cursor and would make this text bold too.
        c.insertText(u" and "_s, QTextCharFormat());
        c.insertText(u"big red"_s, big);
        c.insertBlock();
        c.insertText(u"Visit "_s, QTextCharFormat());
        c.insertText(u"the site"_s, link);
        c.insertText(u" or "_s, QTextCharFormat());
        c.insertText(u"www.example.org"_s, link2);
        c.insertText(u"."_s, QTextCharFormat());
        out.append({u"formatted"_s, std::move(doc), {link.anchorHref(), link2.anchorHref()}});
    }
    {
        auto doc = std::make_unique<QTextDocument>();
        QTextCursor c(doc.get());
        c.insertText(u"Before the picture "_s);
        RichText::insertPicture(c, picture(), u"pic.png"_s);
        c.insertText(u" after it."_s);
        out.append({u"picture"_s, std::move(doc), {}});
    }
    {
        auto doc = std::make_unique<QTextDocument>();
        // Five items in three lists: milk and eggs, brown nested below eggs, then first and
        // second. The counts in both tests depend on this.
        doc->setHtml(u"<h2>Plan</h2><ul><li>milk</li><li>eggs<ul><li>brown</li></ul></li></ul>"
                     "<ol><li>first</li><li>second</li></ol><p>end</p>"_s);
        out.append({u"structure"_s, std::move(doc), {}});
    }
    return out;
}

// Without pictures, and list items without the indent a text export puts before them and with one
// bullet for any (a reader picks its own for nested levels).
QString withoutPictures(QString s) {
    static const QRegularExpression indent(u"^[ \t]+"_s, QRegularExpression::MultilineOption);
    static const QRegularExpression bullet(u"^[\u2022\u25E6\u25AA\u2023] "_s,
                                           QRegularExpression::MultilineOption);
    // The indent has to go before the bullets are replaced, because the bullet pattern matches
    // only at a line start: "  ◦ brown" becomes "◦ brown" and then "• brown". Both sides of a
    // comparison pass through here, so a lost nesting level does not show in the text.
    return s.remove(QChar::ObjectReplacementCharacter).remove(indent).replace(bullet, u"\u2022 "_s);
}

// "disc/1 milk": each list item's style and indent.
QStringList listItems(const QTextDocument& doc) {
    // Only decimal is told apart and any other style counts as a bullet, so the items read
    // "bullet/1 milk" or "decimal/1 first". A writer that picks another bullet shape still
    // compares equal.
    QStringList out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        if (const QTextList* list = b.textList())
            out << (list->format().style() == QTextListFormat::ListDecimal ? u"decimal/"_s : u"bullet/"_s) +
                       QString::number(list->format().indent()) + u' ' + b.text();
    return out;
}

// Each target once, in order of first appearance. A link whose text is split into several
// fragments by formatting therefore still counts as one.
QStringList hrefs(const QTextDocument& doc) {
    QStringList out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor() &&
                !out.contains(it.fragment().charFormat().anchorHref()))
                out << it.fragment().charFormat().anchorHref();
    return out;
}

} // namespace

// initTestCase() runs first and writes each sample as RTF into the temporary folder. Each test
// then has convert() pass the whole batch through soffice into a folder of its own and compares
// the results with the documents still held in m_samples. The two tests do not need each other's
// output.
class TestRichTextOffice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void officeReadsWhatWeWrite();
    void weReadWhatOfficeWrites();

private:
    // One soffice run converting every sample; returns the output folder.
    QString convert(const QString& filter, const QString& outName);

    // Holds the inputs, the soffice profile and the output folders, and is removed together with
    // the test object.
    QTemporaryDir m_dir;
    QString m_soffice;
    QStringList m_inputs;
    QList<Sample> m_samples;
};

// A failed check here makes Qt Test skip both tests, so they can rely on a found program and a
// full list of inputs.
void TestRichTextOffice::initTestCase() {
    m_soffice = QStandardPaths::findExecutable(u"soffice"_s);
    QVERIFY2(!m_soffice.isEmpty(),
             "soffice is not installed (scripts/setup installs libreoffice-writer-nogui)");
    QVERIFY(m_dir.isValid());
    m_samples = samples();
    for (const Sample& s : m_samples) {
        const QString path = m_dir.filePath(s.name + u".rtf"_s);
        // The file object goes out of scope at the end of each round, which flushes and closes it
        // before soffice opens the path.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(RichText::toRtf(*s.doc, RichText::Pictures::Embedded));
        m_inputs << path;
    }
}

// An empty result means that the run did not finish. A non-zero exit code only prints the output
// and still returns the folder; a file missing from it then fails the caller's open check.
QString TestRichTextOffice::convert(const QString& filter, const QString& outName) {
    const QString outDir = m_dir.filePath(outName);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{u"-env:UserInstallation=file://"_s + m_dir.filePath(u"profile"_s),
                     u"--headless"_s,
                     u"--norestore"_s,
                     u"--convert-to"_s,
                     filter,
                     u"--outdir"_s,
                     outDir};
    args += m_inputs;
    p.start(m_soffice, args);
    // Milliseconds, so 6 minutes and 40 seconds for the whole batch. The call also returns false
    // when the process could not be started.
    if (!p.waitForFinished(400000)) {
        p.kill();
        // Waits for the killed process to end, as a QProcess must not be destroyed while its
        // process is running.
        p.waitForFinished();
        qWarning() << "soffice did not finish";
        return {};
    }
    if (p.exitCode() != 0)
        qWarning() << "soffice:" << p.readAll();
    return outDir;
}

void TestRichTextOffice::officeReadsWhatWeWrite() {
    const QString txtDir = convert(u"txt:Text (encoded):UTF8"_s, u"txt"_s);
    const QString htmlDir = convert(u"html:XHTML Writer File:UTF8"_s, u"html"_s);
    QVERIFY(!txtDir.isEmpty() && !htmlDir.isEmpty());
    for (const Sample& s : m_samples) {
        QFile txt(QDir(txtDir).filePath(s.name + u".txt"_s));
        QVERIFY2(txt.open(QIODevice::ReadOnly), qPrintable(txt.fileName()));
        QString text = QString::fromUtf8(txt.readAll());
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        text.replace(u"\r\n"_s, u"\n"_s);
        // Takes off one line end only, so an extra empty paragraph at the end would still fail the
        // comparison.
        if (text.endsWith(u'\n'))
            text.chop(1);
        QCOMPARE(withoutPictures(text), withoutPictures(RichText::plainText(*s.doc)));

        QFile html(QDir(htmlDir).filePath(s.name + u".html"_s));
        QVERIFY2(html.open(QIODevice::ReadOnly), qPrintable(html.fileName()));
        const QString h = QString::fromUtf8(html.readAll());
        for (const QString& href : s.links) {
            QString escaped = href;
            // In an HTML attribute the ampersand is written as an entity, so "a=1&b=2" is looked
            // for as "a=1&amp;b=2".
            escaped.replace(u"&"_s, u"&amp;"_s);
            QVERIFY2(h.contains(u"href=\""_s + escaped + u'"'), qPrintable(s.name + u": "_s + href));
        }
        // Links only: a heading may carry a bookmark anchor of its own.
        static const QRegularExpression link(u"<a [^>]*href="_s);
        // Two for "formatted" and zero for the other samples. A link broken into two elements
        // would fail here although its target is found above.
        QCOMPARE(h.count(link), s.links.size());
        if (s.name == u"picture")
            QVERIFY2(h.contains(u"<img"_s), "the embedded picture did not arrive");
        if (s.name == u"structure") {
            // The heading's level, the lists and their nesting.
            QVERIFY2(h.contains(u"<h2"_s), qPrintable(h));
            QVERIFY(h.count(u"<ul"_s) >= 2); // nested, in whatever wrapping the writer chooses
            QCOMPARE(h.count(u"<ol"_s), 1);
            // The character after "li" keeps "<link" elements in the page head out of the count.
            QVERIFY(h.count(QRegularExpression(u"<li[ >]"_s)) >= 5); // nesting may add a wrapping item
        }
        if (s.name == u"formatted") {
            // The link text is what the reader shows for the link.
            static const QRegularExpression a(u"<a [^>]*href=\"https://example.com[^\"]*\"[^>]*>(.*?)</a>"_s,
                                              QRegularExpression::DotMatchesEverythingOption);
            const auto m = a.match(h);
            QVERIFY(m.hasMatch());
            QString inner = m.captured(1);
            // The writer may wrap the link text in elements of its own, so the tags are dropped
            // and only the visible text is compared.
            inner.remove(QRegularExpression(u"<[^>]*>"_s));
            QCOMPARE(inner, u"the site"_s);
        }
    }
}

void TestRichTextOffice::weReadWhatOfficeWrites() {
    const QString rtfDir = convert(u"rtf"_s, u"rtf"_s);
    QVERIFY(!rtfDir.isEmpty());
    for (const Sample& s : m_samples) {
        QFile f(QDir(rtfDir).filePath(s.name + u".rtf"_s));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        QString error;
        const auto doc = RichText::fromRtf(f.readAll(), nullptr, &error);
        QVERIFY2(doc, qPrintable(error));
        // Compared without withoutPictures(), so here the picture's placeholder, the list markers
        // and their indents must match exactly.
        QCOMPARE(RichText::plainText(*doc), RichText::plainText(*s.doc));
        QCOMPARE(hrefs(*doc), s.links);
        if (s.name == u"formatted") {
            QTextCursor c(doc.get());
            // A cursor reports the format of the character before it: position 1 looks at the "B"
            // of "Bold", and position 10 at the "b" of "big red", which has index 9.
            c.setPosition(1);
            QVERIFY(c.charFormat().fontWeight() >= QFont::Bold);
            c.setPosition(10);
            QCOMPARE(c.charFormat().fontPointSize(), 20.0);
            QCOMPARE(c.charFormat().foreground().color(), QColor(200, 0, 0));
        }
        if (s.name == u"structure") {
            QCOMPARE(listItems(*doc), listItems(*s.doc));
            // Guards the comparison above, which two empty lists would also pass.
            QCOMPARE(listItems(*doc).size(), 5);
        }
        if (s.name == u"picture") {
            const qsizetype at = RichText::plainText(*doc).indexOf(QChar::ObjectReplacementCharacter);
            QTextCursor c(doc.get());
            // One past the placeholder, because the image format is that of the character before
            // the cursor.
            c.setPosition(int(at + 1));
            const QImage img = RichText::pictureImage(*doc, c.charFormat().toImageFormat());
            // Brought to the format picture() uses, so that only the pixels decide and not the
            // format the decoder chose.
            QCOMPARE(img.convertToFormat(QImage::Format_RGB32), picture());
        }
    }
}

QTEST_MAIN(TestRichTextOffice)
#include "tst_richtext_office.moc"
