// Renders an SVG to a PNG of the given side, for the icon theme's fixed-size folders, or to raw
// premultiplied RGBA bytes (a name ending in .rgba), which the application compiles in and shows
// without an image decoder (built and run at build time; not installed).
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: ostrel-iconrender SVG SIDE PNG|RGBA\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    const int side = QByteArray(argv[2]).toInt();
    if (!svg.isValid() || side <= 0) {
        std::fprintf(stderr, "ostrel-iconrender: cannot read %s at %s\n", argv[1], argv[2]);
        return 1;
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    svg.render(&p);
    p.end();
    const QString out = QString::fromLocal8Bit(argv[3]);
    bool written = false;
    if (out.endsWith(u".rgba")) {
        const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        QFile file(out);
        written = file.open(QIODevice::WriteOnly) &&
                  file.write(reinterpret_cast<const char*>(rgba.constBits()), rgba.sizeInBytes()) ==
                      rgba.sizeInBytes();
    } else {
        written = image.save(out);
    }
    if (!written) {
        std::fprintf(stderr, "ostrel-iconrender: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
