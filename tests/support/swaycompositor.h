#pragma once

// A real Wayland compositor of the test's own: sway with wlroots' headless backend (one output, no
// input devices; wtype brings a virtual keyboard), drawing in software. sway refuses to run as
// root, so under root it runs as nobody in a folder of its own, and the test's programs (root)
// reach its socket by its full path. Its IPC socket tells what it shows: windows, their places
// and which has the focus.

#include "endprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <optional>
#include <pwd.h>
#include <unistd.h>

class SwayCompositor {
public:
    explicit SwayCompositor(const QString& resolution = QStringLiteral("1280x800")) {
        if (!m_dir.isValid())
            return;
        const QString top = m_dir.path();
        const QString run = top + QStringLiteral("/run");
        QDir().mkpath(run);
        QFile config(top + QStringLiteral("/config"));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(QStringLiteral("output HEADLESS-1 resolution %1 position 0 0\n"
                                    "default_border none\n"
                                    "default_floating_border none\n"
                                    "focus_on_window_activation focus\n"
                                    "xwayland disable\n")
                         .arg(resolution)
                         .toUtf8());
        config.close();
        QStringList command{QStringLiteral("sway"), QStringLiteral("-c"), config.fileName()};
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody)
                return;
            // The folder lets nobody in; its runtime folder is nobody's alone, as a session's is.
            QFile::setPermissions(top, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                           QFile::ExeGroup);
            if (::chown(QFile::encodeName(run).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
                return;
            command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                                  QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                                  QStringLiteral("--clear-groups")} +
                      command;
        }
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), top);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        m_process.setProcessEnvironment(env);
        // One handle for both streams: two opened apart would write over each other.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(top + QStringLiteral("/sway.log"));
        m_process.start(command.takeFirst(), command);
        if (!m_process.waitForStarted(5000))
            return;
        for (int i = 0; i < 200 && m_process.state() == QProcess::Running; ++i) {
            const QDir dir(run);
            const QStringList wayland = dir.entryList({QStringLiteral("wayland-*")}, QDir::System);
            const QStringList ipc = dir.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
            for (const QString& name : wayland)
                if (!name.endsWith(u".lock"))
                    m_socket = dir.filePath(name);
            if (!m_socket.isEmpty() && !ipc.isEmpty()) {
                m_ipc = dir.filePath(ipc.first());
                if (tree().contains(QStringLiteral("nodes")))
                    return;
            }
            QThread::msleep(50);
        }
        m_socket.clear();
    }
    ~SwayCompositor() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        endProcess(m_process, 5000);
    }

    bool running() const { return !m_socket.isEmpty() && m_process.state() == QProcess::Running; }
    // WAYLAND_DISPLAY for the programs of the test: the socket's full path.
    const QString& socket() const { return m_socket; }
    QString log() const {
        QFile f(m_dir.path() + QStringLiteral("/sway.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // `base` made a Wayland session's: this compositor, Qt's Wayland platform, no X display.
    QProcessEnvironment session(QProcessEnvironment base) const {
        base.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
        base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        base.remove(QStringLiteral("DISPLAY"));
        return base;
    }

    // What swaymsg says, as JSON; an empty object when it did not answer.
    QJsonObject tree() const {
        return QJsonDocument::fromJson(swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")})).object();
    }
    QByteArray swaymsg(const QStringList& arguments) const {
        QProcess p;
        p.start(QStringLiteral("swaymsg"), QStringList{QStringLiteral("-s"), m_ipc} + arguments);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        return p.readAllStandardOutput();
    }

    // The windows the compositor shows (tiled and floating), each as sway describes it: "name"
    // (the title), "app_id", "rect" (where it is on the screen), "focused", "type".
    QList<QJsonObject> windows() const {
        QList<QJsonObject> out;
        std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
            if (node.contains(QStringLiteral("app_id")) && !node.value(QStringLiteral("app_id")).isNull())
                out << node;
            for (const char* key : {"nodes", "floating_nodes"})
                for (const QJsonValue& child : node.value(QLatin1StringView(key)).toArray())
                    walk(child.toObject());
        };
        walk(tree());
        return out;
    }
    std::optional<QJsonObject> window(const QString& title) const {
        for (const QJsonObject& w : windows())
            if (w.value(QStringLiteral("name")).toString() == title)
                return w;
        return std::nullopt;
    }
    static QRect rectOf(const QJsonObject& node) {
        const QJsonObject r = node.value(QStringLiteral("rect")).toObject();
        return QRect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                     r.value(QStringLiteral("width")).toInt(), r.value(QStringLiteral("height")).toInt());
    }
    // The one output's place and size.
    QRect output() const {
        const QJsonArray outputs =
            QJsonDocument::fromJson(swaymsg({QStringLiteral("-t"), QStringLiteral("get_outputs")})).array();
        return outputs.isEmpty() ? QRect() : rectOf(outputs.first().toObject());
    }

    // The whole output into `file` (PNG), as grim reads it through the screen-copy protocol.
    bool screenshot(const QString& file) const { return client(QStringLiteral("grim"), {file}) == 0; }
    // Real typing through the virtual-keyboard protocol: text, or `-k Return`, `-M ctrl v -m ctrl`.
    // Each wtype is a new keyboard with its keymap; the pause lets the focused client take the
    // keymap before the first key, which it would otherwise read with no keymap and lose.
    bool wtype(const QStringList& arguments) const {
        return client(QStringLiteral("wtype"),
                      QStringList{QStringLiteral("-s"), QStringLiteral("200")} + arguments) == 0;
    }

    // A client program of the session, run to its end; its exit status, -1 when it did not end.
    int client(const QString& program, const QStringList& arguments, QByteArray* out = nullptr) const {
        QProcess p;
        p.setProcessEnvironment(session(QProcessEnvironment::systemEnvironment()));
        p.start(program, arguments);
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        if (out)
            *out = p.readAllStandardOutput();
        if (p.exitStatus() != QProcess::NormalExit)
            return -1;
        if (p.exitCode() != 0)
            qWarning("%s %s: %s", qPrintable(program), qPrintable(arguments.join(u' ')),
                     p.readAllStandardError().constData());
        return p.exitCode();
    }

private:
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/ostrel-sway-XXXXXX")};
    QProcess m_process;
    QString m_socket;
    QString m_ipc;
};
