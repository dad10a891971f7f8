/*
 * Runs the scripts/service script to bring up a service in a temporary folder, then reads its
 * connection values back from the script's printed output. start() must come first: it puts the
 * folder into the environment that later script calls reuse, and it fills the settings map that
 * deviceSettings() and count() read. Call stop() while the object still lives, because the
 * destructor doesn't run the script and the folder goes with the object.
 */
#pragma once

// The real local service (Postgres behind the HTTPS gateway, scripts/service) in a state folder of
// the test's own, and the settings that point a device at it.

#include "core/settings.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

class LocalService {
public:
    bool start() {
        if (!m_state.isValid())
            return false;
        m_env.insert(QStringLiteral("OSTREL_SERVICE_STATE"), m_state.path());
        // The gateway path is fixed at compile time; when no file is there, the variable is left
        // as inherited.
        if (QFile::exists(QStringLiteral(OSTREL_GATEWAY)))
            m_env.insert(QStringLiteral("OSTREL_SERVICE_BIN"), QStringLiteral(OSTREL_GATEWAY));
        if (script(QStringLiteral("start")) != 0)
            return false;
        static const QRegularExpression line(QStringLiteral("^export (\\w+)='(.*)'$"));
        if (script(QStringLiteral("env")) != 0)
            return false;
        // Each script() call replaces m_lastOut, so this must follow "env" directly. A line export
        // A='b' stores A → b; lines of another shape are skipped.
        for (const QString& l : m_lastOut.split(u'\n', Qt::SkipEmptyParts)) {
            const auto m = line.match(l);
            if (m.hasMatch())
                settings.insert(m.captured(1), m.captured(2));
        }
        return settings.contains(QStringLiteral("OSTREL_SERVICE_URL"));
    }
    void stop() { script(QStringLiteral("stop")); }

    // Settings that point a device of this process at the service (its folder and label unset).
    OstrelSettings deviceSettings() const {
        OstrelSettings s;
        s.serviceURL = settings.value(QStringLiteral("OSTREL_SERVICE_URL"));
        s.publishableKey = settings.value(QStringLiteral("OSTREL_PUBLISHABLE_KEY"));
        // Falls back to the default OstrelSettings already holds; the other values become null
        // strings when absent.
        s.serviceDomain = settings.value(QStringLiteral("OSTREL_SERVICE_DOMAIN"), s.serviceDomain);
        s.caFile = settings.value(QStringLiteral("OSTREL_CA_FILE"));
        return s;
    }

    int script(const QString& command) {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(qEnvironmentVariable("OSTREL_SOURCE_DIR") + QStringLiteral("/scripts/service"), {command});
        p.waitForFinished(180000);
        m_lastOut = QString::fromUtf8(p.readAllStandardOutput());
        if (p.exitCode() != 0)
            qWarning("scripts/service %s: %s", qPrintable(command), p.readAllStandardError().constData());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // One number from the service's database.
    qint64 count(const QString& sql) const {
        QProcess p;
        // -X ignores the user's psqlrc and -tA prints bare values, so "42\n" parses to 42. Empty
        // or non-numeric output gives 0.
        p.start(QStringLiteral("psql"),
                {QStringLiteral("-X"), QStringLiteral("-tA"),
                 settings.value(QStringLiteral("OSTREL_DATABASE_URL")), QStringLiteral("-c"), sql});
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toLongLong();
    }

    QMap<QString, QString> settings;

private:
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
    QTemporaryDir m_state{QDir::tempPath() + QStringLiteral("/ostrel-service-test-XXXXXX")};
    QString m_lastOut;
};
