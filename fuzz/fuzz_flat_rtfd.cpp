// Flat RTFD as other devices send it in an item's richText.
#include "richtext/richtext.h"

#include <QGuiApplication>
#include <QTextDocument>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto package = FlatRtfd::read(bytes);
    if (!package)
        return 0;
    // Every entry lies inside the input.
    qsizetype total = package->rtf.size();
    for (const auto& a : package->attachments)
        total += a.second.size();
    if (total > bytes.size())
        std::abort();
    // The wrapper we write from it reads back to the same package.
    const auto again = FlatRtfd::read(FlatRtfd::write(*package));
    if (!again || again->rtf != package->rtf || again->attachments != package->attachments)
        std::abort();
    (void)RichText::fromRtf(package->rtf, &*package);
    return 0;
}
