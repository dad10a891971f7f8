#pragma once

// PNG written straight through libpng: pixels only (no text, time, resolution or profile chunks),
// with compression settings chosen for photographs pasted or imported by the user.

#include <QByteArray>
#include <QImage>

// Defaults measured on a 12-megapixel photograph (bench_png --explore): zlib level 2 with libpng's
// adaptive row filters writes it in about a sixth of the time of level 6 for a file about 14% larger;
// levels above 3 cost several times the time for a few per cent.
struct PngSettings {
    int zlibLevel = 2;
    int filters = -1;      // a PNG_FILTER_* mask; -1: libpng's own choice for the colour type
    int zlibStrategy = -1; // a Z_* strategy; -1: libpng's own choice
};

// The image's pixels as PNG; 16-bit images stay 16-bit. Empty on failure (a null image, or libpng
// refusing the data).
QByteArray encodePng(const QImage& image, const PngSettings& settings = {});
