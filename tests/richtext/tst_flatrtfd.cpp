// The flat RTFD wrapper: the form it writes, the other forms it reads, and what it refuses.

#include "flatrtfdbuilder.h"
#include "richtext/richtext.h"

#include <QTest>
#include <QTextDocument>

using namespace Qt::StringLiterals;

// Each rejecting or reading test takes its rows from the slot of the same name ending in _data.
// The fixture holds no fields, so the tests share no state and can run in any order.
class TestFlatRtfd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wrapperWritesMinimalForm();
    void wrapperReadsOtherForms_data();
    void wrapperReadsOtherForms();
    void wrapperRejectsMalformed_data();
    void wrapperRejectsMalformed();
    void wrapperRejectsEveryTruncation();
};

// The expected bytes come from the separate builder, not from FlatRtfd, so a mistake that the
// writer and the reader share cannot cancel itself out. The text entry comes first, the
// attachments follow in list order, and no preferred-name entries are written.
void TestFlatRtfd::wrapperWritesMinimalForm() {
    RtfdPackage p;
    p.rtf = "{\\rtf1 x}";
    p.attachments.append({u"a.png"_s, "PNG!"});
    const QByteArray expected =
        flat(folderRecord({{"TXT.rtf", bytesRecord(p.rtf)}, {"a.png", bytesRecord("PNG!")}}));
    QCOMPARE(FlatRtfd::write(p), expected);
    const auto back = FlatRtfd::read(expected);
    QVERIFY(back);
    QCOMPARE(back->rtf, p.rtf);
    QCOMPARE(back->attachments, p.attachments);
}

// The column "names" lists the attachments the reader must report. Preferred-name entries are
// metadata, so rows that hold only those and the text expect an empty list.
void TestFlatRtfd::wrapperReadsOtherForms_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QStringList>("names");
    const QByteArray rtf = "{\\rtf1 hello}";
    const QByteArray preferred = bytesRecord("Test1");
    QTest::newRow("preferred names around the text")
        << flat(folderRecord({{"__@PreferredName@__", preferred},
                              {"__@UTF8PreferredName@__", preferred},
                              {"TXT.rtf", bytesRecord(rtf)}}))
        << rtf << QStringList{};
    // An attachment written as a wrapper of its own: a folder whose ".." entry holds the bytes.
    QTest::newRow("wrapped attachment")
        << flat(folderRecord({{"TXT.rtf", bytesRecord(rtf)},
                              {"pic.png", folderRecord({{"__@PreferredName@__", bytesRecord("pic.png")},
                                                        {"..", bytesRecord("IMG")}})}}))
        << rtf << QStringList{u"pic.png"_s};
    QTest::newRow("wrapped text") << flat(folderRecord(
                                         {{"TXT.rtf", folderRecord({{"..", bytesRecord(rtf)}})}}))
                                  << rtf << QStringList{};
    // In the long form the length field holds the marker 0x80000000. The real length (13 here), a
    // padding count (3) and that many padding bytes follow before the data.
    QTest::newRow("long-form length")
        << flat(folderRecord({{"TXT.rtf", u32(1) + u32(0x80000000u) + u32(quint32(rtf.size())) + u32(3) +
                                              QByteArray(3, '\0') + rtf}}))
        << rtf << QStringList{};
    // A folder without a ".." entry has no bytes of its own, so it yields no attachment, and it
    // does not make the package unreadable either.
    QTest::newRow("unused sub-folder skipped")
        << flat(folderRecord(
               {{"TXT.rtf", bytesRecord(rtf)}, {"misc", folderRecord({{"x", bytesRecord("y")}})}}))
        << rtf << QStringList{};
    QTest::newRow("bare RTF") << rtf << rtf << QStringList{};
    // The mark stays in the returned text: bare input is handed on byte for byte.
    QTest::newRow("bare RTF after a BOM")
        << QByteArray("\xEF\xBB\xBF" + rtf) << QByteArray("\xEF\xBB\xBF" + rtf) << QStringList{};
}

void TestFlatRtfd::wrapperReadsOtherForms() {
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, rtf);
    QFETCH(QStringList, names);
    const auto p = FlatRtfd::read(data);
    QVERIFY(p);
    QCOMPARE(p->rtf, rtf);
    QStringList got;
    for (const auto& a : p->attachments)
        got << a.first;
    QCOMPARE(got, names);
}

void TestFlatRtfd::wrapperRejectsMalformed_data() {
    QTest::addColumn<QByteArray>("data");
    const QByteArray rtf = "{\\rtf1 x}";
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("plain text") << QByteArray("hello");
    // The package is well formed, but without a TXT.rtf entry there is nothing to return.
    QTest::newRow("worked example: empty folder, no text") << flat(folderRecord(
        {{"__@PreferredName@__", bytesRecord("Test1")}, {"__@UTF8PreferredName@__", bytesRecord("Test1")}}));
    QTest::newRow("wrong magic") << QByteArray("rtfe" + u32(0) +
                                               folderRecord({{"TXT.rtf", bytesRecord(rtf)}}));
    QTest::newRow("unknown kind") << flat(u32(7) + u32(0));
    QTest::newRow("count beyond the buffer") << flat(u32(3) + u32(0xFFFFFFFFu));
    QTest::newRow("name length beyond the buffer") << flat(u32(3) + u32(1) + u32(0x7FFFFFFFu) + "TXT.rtf");
    QTest::newRow("entry size beyond the buffer")
        << flat(u32(3) + u32(1) + u32(7) + "TXT.rtf" + u32(1000) + bytesRecord(rtf));
    // The folder's size table is right here (8 + 9 = 17 bytes); only the length inside the record
    // is too large, so the check has to be made at this level too.
    QTest::newRow("bytes length beyond the entry")
        << flat(folderRecord({{"TXT.rtf", u32(1) + u32(1000) + rtf}}));
    // The four header fields take 16 bytes, and 16 + 0xFFFFFFF0 is exactly 2^32. A sum kept in 32
    // bits would wrap to 0 and pass the bounds check.
    QTest::newRow("long-form padding beyond the buffer")
        << flat(folderRecord({{"TXT.rtf", u32(1) + u32(0x80000000u) + u32(1) + u32(0xFFFFFFF0u) + "x"}}));
    QTest::newRow("two texts") << flat(
        folderRecord({{"TXT.rtf", bytesRecord(rtf)}, {"TXT.rtf", bytesRecord(rtf)}}));
    // One wrapping level is accepted by the row "wrapped text"; these 20 must pass the reader's
    // limit, although each level is valid by itself.
    QByteArray deep = bytesRecord(rtf);
    for (int i = 0; i < 20; ++i)
        deep = folderRecord({{"..", deep}});
    QTest::newRow("wrapped text nested too deeply") << flat(folderRecord({{"TXT.rtf", deep}}));
}

// Both entry points must refuse: fromRtfd may not turn a package that FlatRtfd rejects into a
// document.
void TestFlatRtfd::wrapperRejectsMalformed() {
    QFETCH(QByteArray, data);
    QVERIFY(!FlatRtfd::read(data));
    QVERIFY(!RichText::fromRtfd(data));
}

void TestFlatRtfd::wrapperRejectsEveryTruncation() {
    RtfdPackage p;
    p.rtf = "{\\rtf1 some text}";
    p.attachments.append({u"a.png"_s, QByteArray(40, 'x')});
    const QByteArray full = FlatRtfd::write(p);
    // Covers each proper prefix, from no bytes to one byte short. The last attachment ends the
    // file, so losing a single byte of it must be noticed as well. The message gives the failing
    // length.
    for (qsizetype n = 0; n < full.size(); ++n)
        QVERIFY2(!FlatRtfd::read(full.left(n)), qPrintable(QString::number(n)));
    // The whole package reads, so the refusals above come from the cut alone.
    QVERIFY(FlatRtfd::read(full));
}

// No application object is created: the package code works on byte arrays, and fromRtfd is called
// here just with data it must refuse.
QTEST_APPLESS_MAIN(TestFlatRtfd)
#include "tst_flatrtfd.moc"
