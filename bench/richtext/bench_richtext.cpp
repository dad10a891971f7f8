// Reading and writing a formatted document of about 1 MB with three pictures: our flat RTFD codec
// against Qt's own HTML round trip of the same document, measured in the same run. Both sides
// carry the pictures: ours inside the RTFD package, Qt's as PNG resources beside the HTML.

#include "richtext/richtext.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageReader>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>

namespace {

// Builds a long formatted document with three generated pictures and times how long it takes to
// write it out and read it back, as flat RTFD and as Qt HTML. makeDocument() also hands out the
// pictures, because the HTML side has to encode them to PNG itself. main() first checks that the
// RTFD round trip keeps the text, then passes both round trips to medianMs() and prints their
// ratio. Pictures depend only on size and seed, so every run works on the same document.
QImage picture(int w, int h, int seed) {
    QImage img(w, h, QImage::Format_ARGB32);
    quint32 x = 2463534242u + quint32(seed);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // Smooth gradients with some noise: compresses like a screenshot or a photo crop.
            img.setPixel(i, y,
                         qRgba((i + seed * 40) & 255, (y * 2) & 255, (i * y / 64 + (x & 15)) & 255, 255));
        }
    return img;
}

// The caller owns the document; images is replaced with the three pictures in the order they are
// inserted.
std::unique_ptr<QTextDocument> makeDocument(QList<QImage>& images) {
    auto doc = std::make_unique<QTextDocument>();
    QTextCursor c(doc.get());
    const QStringList words = {
        QStringLiteral("line"),     QStringLiteral("Grüße"),  QStringLiteral("formatted"),
        QStringLiteral("text"),     QStringLiteral("日本語"), QStringLiteral("with"),
        QStringLiteral("pictures"), QStringLiteral("and"),    QStringLiteral("links")};
    QTextCharFormat plain;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QTextCharFormat italicRed;
    italicRed.setFontItalic(true);
    italicRed.setForeground(QColor(200, 30, 30));
    QTextCharFormat big;
    big.setFontPointSize(18);
    big.setFontFamilies({QStringLiteral("DejaVu Serif")});
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(QStringLiteral("https://example.com/page"));
    const QTextCharFormat* formats[] = {&plain, &bold, &italicRed, &big, &link};
    images = {picture(400, 300, 1), picture(320, 240, 2), picture(256, 256, 3)};
    int n = 0;
    // A block has 12 runs of 6 words, about 430 characters, so the loop ends after some 970
    // blocks, well past the last picture at block 700.
    while (doc->characterCount() < 420000) {
        for (int run = 0; run < 12; ++run) {
            // Steps of 7 through 9 words never repeat a word within a run: block 0, run 0 takes
            // indexes 0, 7, 5, 3, 1, 8.
            QString s;
            for (int w = 0; w < 6; ++w)
                s += words[(n + w * 7 + run) % words.size()] + u' ';
            // Adding run to the index gives neighbouring runs different formats, so they cannot
            // merge into one long fragment.
            c.insertText(s, *formats[(n + run) % 5]);
        }
        // n is raised before the test, so the pictures follow blocks 100, 400 and 700; n / 300
        // turns these into indexes 0, 1 and 2.
        ++n;
        if (n == 100 || n == 400 || n == 700)
            RichText::insertPicture(c, images[n / 300], QStringLiteral("Picture %1.png").arg(n / 300 + 1));
        c.insertBlock();
    }
    return doc;
}

// Needs at least one run. Five sorted times give index 2, the true middle; an even count takes the
// upper of the two middle values.
template <typename F> double medianMs(int runs, F&& f) {
    QList<double> t;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        f();
        t.append(timer.nsecsElapsed() / 1e6);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // Lets the bench run without a display but respects a platform already chosen. It must come
    // before QGuiApplication, which reads the variable when constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QList<QImage> images;
    const auto doc = makeDocument(images);
    const QByteArray rtfd = RichText::toRtfd(*doc);
    const QString html = doc->toHtml();
    // Parsed only to count the attachments for the line printed below.
    const auto package = FlatRtfd::read(rtfd);
    std::printf("document: %d characters, %lld blocks, %lld pictures; flat RTFD %.2f MB, Qt HTML %.2f MB\n",
                doc->characterCount(), qlonglong(doc->blockCount()), qlonglong(package->attachments.size()),
                rtfd.size() / 1e6, html.toUtf8().size() / 1e6);

    // Correctness first: the measured round trips must give back the text.
    {
        const auto back = RichText::fromRtfd(rtfd);
        if (!back || RichText::plainText(*back) != RichText::plainText(*doc)) {
            std::fprintf(stderr, "bench_richtext: RTFD round trip lost text\n");
            return 1;
        }
    }

    const int runs = 5;
    // Adding up the character counts and printing the sum uses every result, so the compiler
    // cannot drop the work as unused.
    qsizetype sink = 0;
    const double ours = medianMs(runs, [&] {
        const QByteArray bytes = RichText::toRtfd(*doc);
        const auto back = RichText::fromRtfd(bytes);
        // Dereferenced without a test because the same document has already passed the round trip
        // above.
        sink += back->characterCount();
    });
    const double qt = medianMs(runs, [&] {
        // Going through UTF-8 bytes makes the HTML side produce and read a byte array, as the RTFD
        // side does.
        const QByteArray bytes = doc->toHtml().toUtf8();
        QList<QByteArray> pngs;
        for (const QImage& img : images)
            pngs.append(pngBytes(img));
        QTextDocument back;
        back.setHtml(QString::fromUtf8(bytes));
        // The names must match those given to insertPicture(): index 0 is "Picture 1.png".
        // Decoding the PNG here puts reading the pictures inside the timing too.
        for (int i = 0; i < pngs.size(); ++i)
            back.addResource(QTextDocument::ImageResource,
                             RichText::attachmentUrl(QStringLiteral("Picture %1.png").arg(i + 1)),
                             QImage::fromData(pngs[i], "PNG"));
        sink += back.characterCount();
    });
    std::printf("ours (flat RTFD write + read): %.1f ms median of %d\n", ours, runs);
    std::printf("Qt HTML (toHtml + setHtml, pictures as PNG): %.1f ms median of %d\n", qt, runs);
    std::printf("(checksum %lld)\n", qlonglong(sink));
    // Above 1 means the RTFD round trip is faster: 300 ms for HTML against 100 ms gives 3.00.
    std::printf("ratio richtext_roundtrip: %.2f\n", qt / ours);
    return 0;
}
