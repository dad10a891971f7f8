#pragma once

// A real X server of the test's own: Xvfb on the first free display from `first`, so that tests
// running side by side never share a keyboard grab, a pointer or a clipboard. It never resets when
// its last client leaves (-noreset): a program connecting during a reset is refused, and a test's
// programs come and go.

#include "endprocess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QtGlobal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class XServer {
public:
    explicit XServer(int first = 60, const QString& geometry = QStringLiteral("1280x800x24")) {
        for (int n = first; n < first + 200; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
                QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            process.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                                                   QStringLiteral("0"), geometry, QStringLiteral("-nolisten"),
                                                   QStringLiteral("tcp"), QStringLiteral("-noreset")});
            if (!process.waitForStarted(5000))
                return;
            // Ready once its socket takes connections (it exists a moment before); a lost race
            // for the number ends the process.
            for (int i = 0; i < 100 && process.state() == QProcess::Running; ++i) {
                if (accepts(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) {
                    display = QStringLiteral(":%1").arg(n);
                    return;
                }
                QThread::msleep(50);
            }
            process.kill();
            process.waitForFinished();
        }
    }
    ~XServer() {
        if (process.state() != QProcess::NotRunning) {
            endProcess(process, 3000);
        }
    }
    bool running() const { return !display.isEmpty(); }

    QString display;

private:
    static bool accepts(const QString& socketPath) {
        const QByteArray path = QFile::encodeName(socketPath);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= qsizetype(sizeof address.sun_path))
            return false;
        std::memcpy(address.sun_path, path.constData(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    QProcess process;
};
