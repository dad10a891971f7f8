// Attachment names: the wanted name while it is free, then numbered, never one the document holds.

#include "richtext/attachmentnamer.h"
#include "richtext/richtext.h"

#include <QImage>
#include <QTest>
#include <QTextDocument>

// The rows of names() call take() in the given order on one namer, so a result depends on what the
// same row was given before it.
class TestAttachmentNamer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void names_data() {
        QTest::addColumn<QStringList>("inDocument"); // image resources the document holds
        QTest::addColumn<QStringList>("wanted");
        QTest::addColumn<QStringList>("given");
        QTest::newRow("free names stay") << QStringList{} << QStringList{u"a.png"_qs, u"b.png"_qs}
                                         << QStringList{u"a.png"_qs, u"b.png"_qs};
        QTest::newRow("same name numbered")
            << QStringList{} << QStringList{u"a.png"_qs, u"a.png"_qs, u"a.png"_qs}
            << QStringList{u"a.png"_qs, u"a-2.png"_qs, u"a-3.png"_qs};
        // Here a.png and a-2.png are both held by the document, so the first free number is 3. The
        // unrelated b.png stays as wanted.
        QTest::newRow("the document's names are taken")
            << QStringList{u"a.png"_qs, u"a-2.png"_qs} << QStringList{u"a.png"_qs, u"b.png"_qs}
            << QStringList{u"a-3.png"_qs, u"b.png"_qs};
        // The number a-2.png is used up by the first request, a.png is still free, and the second
        // a.png has to pass over 2 and become a-3.png.
        QTest::newRow("a numbered name wanted as such")
            << QStringList{} << QStringList{u"a-2.png"_qs, u"a.png"_qs, u"a.png"_qs}
            << QStringList{u"a-2.png"_qs, u"a.png"_qs, u"a-3.png"_qs};
        QTest::newRow("no extension")
            << QStringList{} << QStringList{u"scan"_qs, u"scan"_qs} << QStringList{u"scan"_qs, u"scan-2"_qs};
        QTest::newRow("no name") << QStringList{} << QStringList{QString(), QString()}
                                 << QStringList{u"Attachment.png"_qs, u"Attachment-2.png"_qs};
        QTest::newRow("only the last dot splits")
            << QStringList{} << QStringList{u"v1.2.tiff"_qs, u"v1.2.tiff"_qs}
            << QStringList{u"v1.2.tiff"_qs, u"v1.2-2.tiff"_qs};
    }
    void names() {
        QFETCH(QStringList, inDocument);
        QFETCH(QStringList, wanted);
        QFETCH(QStringList, given);
        QTextDocument doc;
        QImage pixel(1, 1, QImage::Format_RGB32);
        pixel.fill(Qt::red);
        // The pictures go in before the namer is given the document, under the same attachment
        // URLs the rest of the program uses.
        for (const QString& name : inDocument)
            doc.addResource(QTextDocument::ImageResource, RichText::attachmentUrl(name), pixel);
        AttachmentNamer namer(&doc);
        QStringList out;
        for (const QString& w : wanted)
            out << namer.take(w);
        QCOMPARE(out, given);
    }

    // Many pictures under one name: every one gets a name of its own.
    void manySameNamedPicturesStayApart() {
        AttachmentNamer namer;
        QSet<QString> seen;
        for (int i = 0; i < 5000; ++i)
            seen.insert(namer.take(u"Pasted Graphic.png"_qs));
        // The set drops duplicates, so 5000 entries mean 5000 different names. The first call gets
        // the name without a number and the second gets -2, so the last of 5000 calls ends in
        // -5000.
        QCOMPARE(seen.size(), 5000);
        QVERIFY(seen.contains(u"Pasted Graphic-5000.png"_qs));
    }
};

QTEST_MAIN(TestAttachmentNamer)
#include "tst_attachmentnamer.moc"
