// Normalising a 12-megapixel JPEG photograph to PNG: ours (Qt's JPEG reader, then libpng with the
// settings in richtext/pngencode.h) against ImageMagick's `convert IN -strip OUT.png` in the same run.
// Both sides decode the JPEG and write a PNG without metadata. CPU time is the primary measure (the
// machine is shared); wall time and sizes are printed beside it.
//
// `bench_png --explore` prints the encoder's time and size for a grid of zlib levels, strategies and
// row filters on the same photograph: the measurement behind the chosen settings.

#include "richtext/pngencode.h"
#include "richtext/richtext.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {
// Generates a 4000 x 3000 photograph, saves it as a JPEG and measures what it costs to turn that
// into a PNG, once through normalizedImage() and once through an external convert process. ours()
// works inside this process and takes the difference of two readings of this clock, which covers
// all threads of the process; imagemagick() forks and gets its CPU time from wait4(). Both keep
// the best of three runs, and main() prints the ratios. With --explore only the encoder is run,
// over a grid of settings, and convert is not needed.
double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A small repeatable generator: the same seed gives the same photograph in every run, so results
// can be compared. From x = 1 the three steps give 8193, 8193 and 270369. The state must not start
// at 0, which would stay 0 forever.
struct Xorshift {
    quint32 x;
    quint32 next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};

// Smooth value noise at a few scales plus a little sensor grain: compresses like a photograph
// (a JPEG of about 0.2 bytes and a PNG of about 1 byte per pixel), not like flat art or pure noise.
QImage photograph(int w, int h) {
    // cell is the distance between grid points in pixels, amplitude the largest change in 8-bit
    // brightness levels. Large cells make broad shapes, small ones fine texture.
    struct Octave {
        int cell;
        float amplitude;
    };
    const Octave octaves[] = {{700, 70.f}, {180, 35.f}, {45, 16.f}, {11, 7.f}};
    // Sums are kept as floats and rounded once at the end. luma starts at a mid grey of 110; warm
    // is added to red and taken from blue.
    std::vector<float> luma(size_t(w) * size_t(h), 110.f);
    std::vector<float> warm(size_t(w) * size_t(h), 0.f);
    Xorshift rng{2463534242u};
    for (const auto& [cell, amplitude] : octaves) {
        // One extra point covers the rounded-down division and one the right-hand neighbour: for w
        // = 4000 and cell = 700 there are 7 columns, and x = 3999 falls in column 5 and reads
        // column 6, the last.
        const int gw = w / cell + 2;
        const int gh = h / cell + 2;
        std::vector<float> grid(size_t(gw) * size_t(gh));
        std::vector<float> tint(grid.size());
        for (size_t i = 0; i < grid.size(); ++i) {
            // The remainder runs from 0 to 2000, which maps to -1 to 1 before scaling. The tint
            // gets 40% of the amplitude, so colour varies less than brightness.
            grid[i] = (float(rng.next() % 2001) / 1000.f - 1.f) * amplitude;
            tint[i] = (float(rng.next() % 2001) / 1000.f - 1.f) * amplitude * 0.4f;
        }
        for (int y = 0; y < h; ++y) {
            const float fy = float(y) / float(cell);
            const int gy = int(fy);
            const float ty = fy - float(gy);
            for (int x = 0; x < w; ++x) {
                const float fx = float(x) / float(cell);
                const int gx = int(fx);
                const float tx = fx - float(gx);
                const size_t i00 = size_t(gy) * size_t(gw) + size_t(gx);
                // Blends the four surrounding grid points, first along x, then along y. Corners 0
                // and 10 above 20 and 30, with tx = ty = 0.5, give 5 and 25, then 15.
                const auto lerp2 = [&](const std::vector<float>& g) {
                    const float top = g[i00] + (g[i00 + 1] - g[i00]) * tx;
                    const float bottom =
                        g[i00 + size_t(gw)] + (g[i00 + size_t(gw) + 1] - g[i00 + size_t(gw)]) * tx;
                    return top + (bottom - top) * ty;
                };
                luma[size_t(y) * size_t(w) + size_t(x)] += lerp2(grid);
                warm[size_t(y) * size_t(w) + size_t(x)] += lerp2(tint);
            }
        }
    }
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            // One value from -5 to 5 is shared by the three channels, so the grain is mostly
            // brightness; green gets 80% of it.
            const float grain = float(int(rng.next() % 11) - 5);
            // The octaves can add up to 110 + 128 + 51.2 + 5 = 294.2 in red, and qRgb() keeps only
            // the low 8 bits, so without the clamp a highlight of 294 would turn into a dark 38.
            const auto channel = [](float v) { return std::clamp(int(std::lround(v)), 0, 255); };
            line[x] = qRgb(channel(luma[i] + warm[i] + grain), channel(luma[i] + grain * 0.8f),
                           channel(luma[i] - warm[i] + grain));
        }
    }
    return img;
}

// The huge starting times let the first run win each std::min. bytes is simply overwritten and
// holds the size from the last run.
struct Run {
    double cpu = 1e18;
    double wall = 1e18;
    qint64 bytes = 0;
};

Run ours(const QByteArray& jpeg) {
    Run best;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer wall;
        wall.start();
        const double c0 = cpuMs();
        const auto png = normalizedImage(jpeg);
        // Read before the result is checked, so that only the conversion is counted.
        const double cpu = cpuMs() - c0;
        if (!png) {
            std::fprintf(stderr, "normalizedImage failed\n");
            std::exit(1);
        }
        best.cpu = std::min(best.cpu, cpu);
        best.wall = std::min(best.wall, double(wall.nsecsElapsed()) / 1e6);
        best.bytes = png->size();
    }
    return best;
}

Run imagemagick(const QString& convert, const QString& in, const QString& out) {
    Run best;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer wall;
        wall.start();
        const pid_t pid = fork();
        if (pid == 0) {
            const QByteArray prog = convert.toLocal8Bit(), a = in.toLocal8Bit(), b = out.toLocal8Bit();
            // execl() does not search PATH, so convert has to be a full path, as main() provides.
            // -strip drops the metadata.
            execl(prog.constData(), prog.constData(), a.constData(), "-strip", b.constData(), nullptr);
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        // The usage covers the whole convert process, so program start and file access are part of
        // its CPU time.
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "convert failed\n");
            std::exit(1);
        }
        const double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
        best.cpu = std::min(best.cpu, cpu);
        best.wall = std::min(best.wall, double(wall.nsecsElapsed()) / 1e6);
        best.bytes = QFileInfo(out).size();
    }
    return best;
}

void explore(const QImage& image) {
    struct Named {
        const char* name;
        int value;
    };
    const Named filters[] = {{"none", PNG_FILTER_NONE},
                             {"sub", PNG_FILTER_SUB},
                             {"up", PNG_FILTER_UP},
                             {"paeth", PNG_FILTER_PAETH},
                             {"adaptive", PNG_ALL_FILTERS}};
    const Named strategies[] = {{"default", -1}, {"rle", Z_RLE}, {"filtered", Z_FILTERED}};
    // Five levels, three strategies and five filters make 75 combinations; run-length matching is
    // tried at level 1 only, which leaves 55 output lines.
    for (int level : {1, 2, 3, 6, 9})
        for (const auto& s : strategies)
            for (const auto& f : filters) {
                if (s.value == Z_RLE && level != 1)
                    continue; // run-length matching ignores the level
                const double c0 = cpuMs();
                const QByteArray png = encodePng(image, PngSettings{level, f.value, s.value});
                std::printf("level %d %-8s %-8s cpu %6.0f ms  %6.2f MB\n", level, s.name, f.name,
                            cpuMs() - c0, double(png.size()) / 1e6);
                std::fflush(stdout);
            }
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QImage photo = photograph(4000, 3000);
    QByteArray jpeg;
    {
        // The inner scope ends the writer and the buffer before jpeg is read below.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(90);
        writer.write(photo);
    }
    if (argc > 1 && QByteArrayView(argv[1]) == "--explore") {
        explore(QImage::fromData(jpeg, "JPEG")); // what the encoder gets from a JPEG, artefacts and all
        return 0;
    }
    QString convert = QStringLiteral("/usr/bin/convert");
    // The usual location is tried first, then PATH; an empty result means that neither has it.
    if (!QFileInfo(convert).isExecutable())
        convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty()) {
        std::fprintf(stderr, "ImageMagick's convert is not installed\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("photo.jpg"));
    const QString out = dir.filePath(QStringLiteral("photo.png"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size())
        return 1;
    // Closing flushes QFile's buffer; convert opens the file by name and could otherwise find it
    // incomplete.
    file.close();

    const Run im = imagemagick(convert, in, out);
    const Run we = ours(jpeg);
    std::printf("png_12mp: JPEG %.2f MB, 4000 x 3000\n", double(jpeg.size()) / 1e6);
    std::printf("  ours         cpu %7.0f ms   wall %7.0f ms   PNG %6.2f MB\n", we.cpu, we.wall,
                double(we.bytes) / 1e6);
    std::printf("  imagemagick  cpu %7.0f ms   wall %7.0f ms   PNG %6.2f MB\n", im.cpu, im.wall,
                double(im.bytes) / 1e6);
    std::printf("  size ours / imagemagick: %.2f\n", double(we.bytes) / double(im.bytes));
    std::printf("  wall imagemagick / ours: %.2f\n", im.wall / we.wall);
    // Above 1 means ours uses less CPU time: 1200 ms against 400 ms prints 3.00.
    std::printf("ratio png-12mp-vs-imagemagick: %.2f\n", im.cpu / we.cpu);
    return 0;
}
