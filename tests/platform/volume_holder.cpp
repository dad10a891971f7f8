// Runs the volume path at the level given on the command line until SIGTERM (or SIGINT/SIGHUP),
// then restores the output and exits, as the application does at logout. Prints "running" once the
// path is up.

#include "platform/pulsevolume.h"
#include "platform/quitsignals.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    PulseSystemVolume volume;
    QObject::connect(QuitSignals::install(), &QuitSignals::received, &app, [&app, &volume] {
        volume.stop();
        app.quit();
    });
    volume.applyLevel(QString::fromUtf8(argv[1]).toDouble());
    std::printf("%s\n", volume.isRunning() ? "running" : "idle");
    std::fflush(stdout);
    return app.exec();
}
