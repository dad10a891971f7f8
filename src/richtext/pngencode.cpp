/*
 * Turns a QImage into PNG bytes in memory through libpng's C interface. encodePng has layoutFor
 * choose a pixel format whose rows libpng can take, then sets the output function, compression,
 * header and row transforms in that order and hands over one pointer per row. Output collects in a
 * Sink on encodePng's stack. A libpng error jumps from onError back to the setjmp in encodePng,
 * which frees the libpng structures and returns an empty array.
 */
#include "richtext/pngencode.h"

#include <QLoggingCategory>
#include <csetjmp>
#include <png.h>
#include <vector>

Q_LOGGING_CATEGORY(lcPng, "ostrel.richtext.png")

namespace {
struct Sink {
    QByteArray out;
};

void writeData(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    sink->out.append(reinterpret_cast<const char*>(data), qsizetype(length));
}

void flushData(png_structp) {}

void onError(png_structp png, png_const_charp message) {
    qCWarning(lcPng) << "PNG encoder:" << message;
    // libpng does not allow an error handler to return, so control leaves by the jump.
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp message) {
    qCDebug(lcPng) << "PNG encoder warning:" << message;
}

// The layout libpng is given: one of a few pixel formats that map onto PNG colour types without
// a copy of their own, 8 or 16 bits per channel.
struct Layout {
    // The row pointers lead into these pixels, so the Layout has to outlive png_write_image.
    QImage pixels;
    int colourType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool bgr = false;    // B,G,R(,A) byte order in memory
    bool filler = false; // a fourth, unused channel to drop
    bool swap16 = false; // 16-bit samples in host order, PNG wants big-endian
};

Layout layoutFor(const QImage& image) {
    constexpr bool little = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    Layout l;
    const bool alpha = image.hasAlphaChannel();
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        l.pixels = image;
        l.colourType = PNG_COLOR_TYPE_GRAY;
        return l;
    case QImage::Format_Grayscale16:
        l.pixels = image;
        l.colourType = PNG_COLOR_TYPE_GRAY;
        l.bitDepth = 16;
        l.swap16 = little;
        return l;
    default:
        break;
    }
    // Depth alone is not enough: Format_RGB30 has depth 32 but 10 bits of red, and the 8-bit path
    // would drop two bits per channel.
    if (image.depth() == 64 || image.pixelFormat().redSize() > 8) {
        // Deep colour (16-bit PNG, high bit depth TIFF): keep every bit.
        l.pixels = image.convertToFormat(alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
        l.colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        l.bitDepth = 16;
        l.filler = !alpha;
        l.swap16 = little;
        return l;
    }
    // Indexed and monochrome images arrive here too and are expanded. The alpha formats chosen are
    // not premultiplied, because PNG stores colour independent of alpha.
    if (little) {
        // ARGB32 and RGB32 are B,G,R,A bytes on this machine: handed over as they are.
        l.pixels = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        l.bgr = true;
    } else {
        l.pixels = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    }
    l.colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    l.filler = !alpha;
    return l;
}
} // namespace

QByteArray encodePng(const QImage& image, const PngSettings& settings) {
    if (image.isNull())
        return {};
    const Layout layout = layoutFor(image);
    if (layout.pixels.isNull())
        return {};

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!png)
        return {};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    // The buffer and the row list are built before setjmp, so a jump back skips neither
    // constructor nor destructor.
    Sink sink;
    // A starting guess that append can outgrow: 4000 by 3000 pixels at 4 bytes are 48,000,000
    // bytes, so 24,000,000 are reserved.
    sink.out.reserve(qsizetype(layout.pixels.sizeInBytes() / 2));
    std::vector<png_bytep> rows(size_t(layout.pixels.height()));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &sink, writeData, flushData);
    png_set_compression_level(png, settings.zlibLevel);
    if (settings.zlibStrategy >= 0)
        png_set_compression_strategy(png, settings.zlibStrategy);
    if (settings.filters >= 0)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.filters);
    png_set_IHDR(png, info, png_uint_32(layout.pixels.width()), png_uint_32(layout.pixels.height()),
                 layout.bitDepth, layout.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // libpng expects these transforms after the header is written and before the first row.
    if (layout.bgr)
        png_set_bgr(png);
    if (layout.filler)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    if (layout.swap16)
        png_set_swap(png);
    // Scan lines may be padded, hence a pointer for each. libpng transforms a copy of the row, so
    // the cast does not let it alter the image.
    for (int y = 0; y < layout.pixels.height(); ++y)
        rows[size_t(y)] = const_cast<png_bytep>(layout.pixels.constScanLine(y));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(sink.out);
}
