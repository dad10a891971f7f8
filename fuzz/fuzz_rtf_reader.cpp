// RTF from the clipboard or inside a received item: reading must never crash or allocate without
// bound, and whatever it reads must survive being written and read again.
#include "richtext/richtext.h"

#include <QGuiApplication>
#include <QImage>
#include <QTextDocument>
#include <cstdlib>

namespace {
RtfdPackage* package = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    package = new RtfdPackage;
    QImage img(3, 2, QImage::Format_ARGB32);
    img.fill(qRgba(10, 20, 30, 200));
    package->attachments.append({QStringLiteral("a.png"), pngBytes(img)});
    package->attachments.append({QStringLiteral("bad.png"), QByteArray("not an image")});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto doc = RichText::fromRtf(bytes, package);
    if (!doc)
        return 0;
    const QString text = RichText::plainText(*doc);
    const QByteArray again = RichText::toRtfd(*doc);
    const auto back = RichText::fromRtfd(again);
    if (!back || RichText::plainText(*back) != text)
        std::abort(); // what we write, we must read back to the same text
    return 0;
}
