// What a keystroke costs in the composer, which rewrites its draft file (atomically, synced to disk)
// on every change: the median time from a key event to the event handled, against the bare editor
// measured in the same run, and against one frame at 60 Hz (16.7 ms), with and without an attached
// picture (whose Base64 is rewritten with every keystroke).
// Prints the medians and "ratio <name>: <peer ÷ ours>".

#include "core/activities.h"
#include "core/error.h"
#include "core/inbox.h"
#include "core/settings.h"
#include "fakeplatform.h"
#include "offlinetransport.h"
#include "platform/clipboard.h"
#include "richtext/richtext.h"
#include "ui/composer/radialcomposer.h"
#include "ui/richeditor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {
constexpr int keystrokes = 200;
constexpr double frameMs = 1000.0 / 60.0;

// No display server to ask in a benchmark: no external displays.
double medianKeystrokeMs(QWidget* target) {
    QList<double> times;
    const QString letters = QStringLiteral("the quick brown fox jumps over the lazy dog ");
    for (int i = 0; i < keystrokes; ++i) {
        const QString ch(letters.at(i % letters.size()));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, ch);
        QElapsedTimer t;
        t.start();
        QApplication::sendEvent(target, &press);
        times << t.nsecsElapsed() / 1e6;
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

// A photo-like picture: noise does not compress, so the PNG is about as large as a camera's.
QByteArray picture() {
    QImage img(1200, 900, QImage::Format_RGB32);
    auto* rng = QRandomGenerator::global();
    for (int y = 0; y < img.height(); ++y)
        rng->fillRange(reinterpret_cast<quint32*>(img.scanLine(y)), img.width());
    return pngBytes(img);
}
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    OstrelSettings settings;
    settings.groupContainer = dir.path();
    FakeMonitors monitors; // no displays to dim

    RichEditor bare;
    const double bareMs = medianKeystrokeMs(&bare);

    Inbox inbox(settings, false, offlineTransport());
    SystemClipboard clipboard; // never read: nothing pastes here
    OstrelActivities activities(inbox.folder());
    RadialComposer composer(inbox, monitors.platform(clipboard), activities, false);
    const double textMs = medianKeystrokeMs(composer.editor());

    const QByteArray png = picture();
    composer.setImage(png);
    const double imageMs = medianKeystrokeMs(composer.editor());

    std::printf("keystroke, median of %d: bare editor %.3f ms, composer %.3f ms, composer with a %.1f MB "
                "picture %.3f ms\n",
                keystrokes, bareMs, textMs, png.size() / 1e6, imageMs);
    std::printf("ratio composer-keystroke-vs-bare-editor: %.3f\n", bareMs / textMs);
    std::printf("ratio composer-keystroke-vs-frame: %.3f\n", frameMs / textMs);
    std::printf("ratio composer-keystroke-with-picture-vs-frame: %.3f\n", frameMs / imageMs);
    return 0;
}
