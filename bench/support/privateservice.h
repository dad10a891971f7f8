#pragma once

// A private instance of the local service (scripts/service in a state folder of its own) for a
// benchmark run without one; its settings go into this process's environment. The benchmark defines
// OSTREL_SOURCE and OSTREL_GATEWAY.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

class PrivateService {
public:
    bool start() {
        env.insert(QStringLiteral("OSTREL_SERVICE_STATE"), state.path());
        if (QFile::exists(QStringLiteral(OSTREL_GATEWAY)))
            env.insert(QStringLiteral("OSTREL_SERVICE_BIN"), QStringLiteral(OSTREL_GATEWAY));
        if (script(QStringLiteral("start")).isNull())
            return false;
        static const QRegularExpression line(QStringLiteral("^export (\\w+)='(.*)'$"));
        for (const QString& l : script(QStringLiteral("env")).split(u'\n')) {
            const auto m = line.match(l);
            if (m.hasMatch())
                qputenv(m.captured(1).toUtf8().constData(), m.captured(2).toUtf8());
        }
        started = true;
        return true;
    }
    ~PrivateService() {
        if (started)
            script(QStringLiteral("stop"));
    }

private:
    QString script(const QString& command) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(OSTREL_SOURCE) + QStringLiteral("/scripts/service"), {command});
        p.waitForFinished(180000);
        if (p.exitCode() != 0)
            return {};
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QTemporaryDir state;
    bool started = false;
};
