#pragma once

// An Xorg server of the test's own with the dummy video driver: unlike Xvfb it keeps real RandR
// CRTC gamma ramps. It runs on the first free display from :43 on. Xorg needs root here (CI runs as
// root); without it the server does not start and the tests that need it fail saying so.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

class XorgDummy {
public:
    XorgDummy() {
        QFile conf(dir.path() + QStringLiteral("/dummy.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return;
        conf.write(R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 32000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1280x720"
  EndSubSection
EndSection
)");
        conf.close();
        for (int n = 43; n < 90; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
                QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                continue;
            display = QStringLiteral(":%1").arg(n);
            break;
        }
        server.setStandardOutputFile(QProcess::nullDevice());
        server.setStandardErrorFile(dir.path() + QStringLiteral("/stderr"));
        server.start(QStringLiteral("Xorg"),
                     {display, QStringLiteral("-config"), conf.fileName(), QStringLiteral("-noreset"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-logfile"),
                      dir.path() + QStringLiteral("/xorg.log")});
        if (!server.waitForStarted())
            return;
        const QString socket = QStringLiteral("/tmp/.X11-unix/X") + display.mid(1);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && server.state() == QProcess::Running) {
            if (QFile::exists(socket)) {
                ready = true;
                return;
            }
            QThread::msleep(50);
        }
    }
    ~XorgDummy() {
        server.terminate();
        server.waitForFinished(5000);
    }
    QString failure() const {
        QFile f(dir.path() + QStringLiteral("/stderr"));
        f.open(QIODevice::ReadOnly);
        return QStringLiteral("Xorg with the dummy driver did not start on %1 (it needs root): %2")
            .arg(display, QString::fromUtf8(f.readAll().right(400)));
    }

    QTemporaryDir dir;
    QProcess server;
    QString display;
    bool ready = false;
};
