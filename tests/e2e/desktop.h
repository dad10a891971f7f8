#pragma once

// One desktop of the run: an X server of its own, an OstrelMac on it with its own storage folder,
// settings, XDG folders and device label, real input through xdotool, screenshots through import,
// and the application's read-only automation answers over its local line.

#include "core/settings.h"
#include "endprocess.h"
#include "platform/localline.h"
#include "xserver.h"

#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

class Desktop {
public:
    // `label` names the desktop in messages; with `labelSetting` it is also the device label setting,
    // without it the application labels itself as a default install does (this computer's name).
    Desktop(const QString& label, int firstDisplay, const QString& screen = u"1280x800x24"_qs,
            bool labelSetting = true)
        : label(label), x(firstDisplay, screen), m_labelSetting(labelSetting) {}
    ~Desktop() {
        stopHelpers();
        stopWidget();
        quit();
    }

    bool start(const QMap<QString, QString>& service) {
        if (!x.running() || !m_home.isValid())
            return false;
        m_env = QProcessEnvironment::systemEnvironment();
        for (auto it = service.cbegin(); it != service.cend(); ++it)
            m_env.insert(it.key(), it.value());
        const QString home = m_home.path();
        for (const char* sub : {"group", "config", "data", "cache", "runtime"})
            QDir(home).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(home + u"/runtime"_qs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env.insert(u"OSTREL_GROUP_CONTAINER"_qs, home + u"/group"_qs);
        if (m_labelSetting)
            m_env.insert(u"OSTREL_DEVICE_LABEL"_qs, label);
        else
            m_env.remove(u"OSTREL_DEVICE_LABEL"_qs);
        m_env.insert(u"XDG_CONFIG_HOME"_qs, home + u"/config"_qs);
        m_env.insert(u"XDG_DATA_HOME"_qs, home + u"/data"_qs);
        m_env.insert(u"XDG_CACHE_HOME"_qs, home + u"/cache"_qs);
        m_env.insert(u"XDG_RUNTIME_DIR"_qs, home + u"/runtime"_qs);
        m_env.insert(u"DISPLAY"_qs, x.display);
        m_env.insert(u"QT_QPA_PLATFORM"_qs, u"xcb"_qs);
        m_env.insert(u"OSTREL_AUTOMATION"_qs, u"1"_qs);
        m_env.remove(u"DBUS_SESSION_BUS_ADDRESS"_qs); // no desktop portal: the hot key is grabbed on X
        m_app.setProcessEnvironment(m_env);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.setStandardOutputFile(home + u"/app.log"_qs);
        m_app.start(QStringLiteral(OSTREL_APP), {});
        return m_app.waitForStarted(10000);
    }

    void quit() {
        if (m_app.state() == QProcess::NotRunning)
            return;
        endProcess(m_app, 10000);
    }
    bool running() const { return m_app.state() == QProcess::Running; }
    // Whether the application ends by itself within `ms`, and how.
    bool waitForEnd(int ms) { return m_app.state() == QProcess::NotRunning || m_app.waitForFinished(ms); }
    int exitCode() const { return m_app.exitStatus() == QProcess::NormalExit ? m_app.exitCode() : -1; }

    // The application's answer to an automation request; nothing when it did not answer or refused.
    std::optional<QString> ask(const QStringList& request) {
        const LocalLine::Request r{LocalLine::Request::Command, QStringList{u"automation"_qs} + request,
                                   QDir::currentPath(), std::nullopt};
        // The line lives in this desktop's runtime folder, as for the programs of its session.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_home.path() + u"/runtime"_qs));
        const LocalLine::Answer answer = LocalLine::send(storage(), r);
        if (answer.status != LocalLine::Answer::Answered) {
            // Nobody listens yet while the application starts; a broken exchange or a gone process is news.
            if (answer.status != LocalLine::Answer::NoInstance || !running())
                qWarning("%s: no answer from the application (%s): %s", qPrintable(label),
                         running() ? "running" : "not running", qPrintable(answer.error));
            return std::nullopt;
        }
        if (answer.reply.exitCode != 0) // asked too early, say: the caller polls
            return std::nullopt;
        return QString::fromUtf8(answer.reply.out);
    }
    std::optional<QRect> geometry(const QString& name) {
        const auto answer = ask({u"geometry"_qs, name});
        if (!answer)
            return std::nullopt;
        const QStringList n = answer->split(u' ');
        if (n.size() != 4)
            return std::nullopt;
        return QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt());
    }
    std::optional<QRect> row(const QString& view, int n) {
        const auto answer = ask({u"row"_qs, view, QString::number(n)});
        const QStringList v = answer.value_or(QString()).split(u' ');
        if (v.size() != 4)
            return std::nullopt;
        return QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt());
    }
    QString property(const QString& name, const QString& prop) {
        return ask({u"property"_qs, name, prop}).value_or(QString());
    }
    QStringList texts(const QString& name) {
        return ask({u"texts"_qs, name}).value_or(QString()).split(u'\n', Qt::SkipEmptyParts);
    }
    QList<QJsonObject> rows(const QString& view) {
        QList<QJsonObject> out;
        for (const QString& line :
             ask({u"rows"_qs, view}).value_or(QString()).split(u'\n', Qt::SkipEmptyParts))
            out << QJsonDocument::fromJson(line.toUtf8()).object();
        return out;
    }

    // Real input on this desktop's X server.
    bool xdo(const QStringList& arguments) { return run(u"xdotool"_qs, arguments) == 0; }
    bool key(const QString& keys) { return xdo({u"key"_qs, u"--clearmodifiers"_qs, keys}); }
    bool type(const QString& text) { return xdo({u"type"_qs, u"--delay"_qs, u"20"_qs, text}); }
    bool clickAt(QPoint p) {
        return xdo({u"mousemove"_qs, QString::number(p.x()), QString::number(p.y()), u"click"_qs, u"1"_qs});
    }
    // Clicks the middle of the visible widget named `name` once it shows.
    bool click(const QString& name, int timeout = 20000) {
        std::optional<QRect> r;
        if (!QTest::qWaitFor([&] { return (r = geometry(name)).has_value(); }, timeout)) {
            qWarning("%s: no visible %s to click", qPrintable(label), qPrintable(name));
            return false;
        }
        return clickAt(r->center());
    }
    // Puts `bytes` on this desktop's clipboard as another program would: xclip keeps serving it.
    bool offerClipboard(const QString& mime, const QString& file) {
        auto* p = new QProcess;
        p->setProcessEnvironment(m_env);
        p->start(u"xclip"_qs, {u"-selection"_qs, u"clipboard"_qs, u"-t"_qs, mime, u"-i"_qs, file});
        m_helpers << p;
        return p->waitForStarted();
    }
    void stopHelpers() {
        for (QProcess* p : m_helpers) {
            p->kill();
            p->waitForFinished();
            delete p;
        }
        m_helpers.clear();
    }

    // This desktop's OstrelMacWidget on its screen, over the same storage folder, with its place in
    // its own settings; it says on standard error whenever it has read the history anew.
    bool startWidget(QPoint place) {
        QDir(home()).mkpath(u"config/Ostrel"_qs);
        QFile ini(home() + u"/config/Ostrel/OstrelMacWidget.ini"_qs);
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        ini.write(
            QStringLiteral("[General]\nposition=@Point(%1 %2)\n").arg(place.x()).arg(place.y()).toUtf8());
        ini.close();
        QProcessEnvironment env = m_env;
        env.insert(u"QT_LOGGING_RULES"_qs, u"ostrel.widget.debug=true"_qs);
        env.insert(u"QT_MESSAGE_PATTERN"_qs, u"%{category}: %{message}"_qs);
        m_widget.setProcessEnvironment(env);
        QObject::connect(&m_widget, &QProcess::readyReadStandardError, &m_widget,
                         [this] { m_widgetLog += m_widget.readAllStandardError(); });
        m_widget.start(QStringLiteral(OSTREL_WIDGET), {});
        return m_widget.waitForStarted(10000);
    }
    bool widgetRunning() const { return m_widget.state() == QProcess::Running; }
    // What the running tile said so far, one line each.
    QStringList widgetLog() const { return QString::fromUtf8(m_widgetLog).split(u'\n', Qt::SkipEmptyParts); }
    void stopWidget() {
        if (m_widget.state() == QProcess::NotRunning)
            return;
        endProcess(m_widget, 5000);
    }
    // The tile as `OstrelMacWidget --render` draws it for this desktop's history now.
    QImage renderWidget() {
        const QString file = home() + u"/widget-render.png"_qs;
        QFile::remove(file);
        if (run(QStringLiteral(OSTREL_WIDGET), {u"--render"_qs, file}) != 0)
            return {};
        return QImage(file);
    }
    // What the screen shows now.
    QImage grab() {
        const QString file = home() + u"/screen.png"_qs;
        QFile::remove(file);
        return screenshot(file) ? QImage(file) : QImage();
    }

    // The whole screen into `file` (PNG).
    bool screenshot(const QString& file) {
        return run(u"import"_qs, {u"-window"_qs, u"root"_qs, file}) == 0 && QFileInfo(file).size() > 0;
    }

    QString home() const { return m_home.path(); }
    QString storage() const { return m_home.path() + u"/group/Ostrel Public"_qs; }
    const QProcessEnvironment& environment() const { return m_env; }

    const QString label;
    XServer x;

private:
    int run(const QString& program, const QStringList& arguments) {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(program, arguments);
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            qWarning("%s %s: %s", qPrintable(program), qPrintable(arguments.join(u' ')),
                     p.readAllStandardError().constData());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    bool m_labelSetting = true;
    QTemporaryDir m_home{QDir::tempPath() + u"/ostrel-e2e-XXXXXX"_qs};
    QProcessEnvironment m_env;
    QProcess m_app;
    QProcess m_widget;
    QByteArray m_widgetLog;
    QList<QProcess*> m_helpers;
};
