/*
 * Writes one line to both syslog and a Qt logging category, opening syslog on the first call.
 */
#include "platform/systemlog.h"

#include <QLoggingCategory>
#include <syslog.h>

Q_LOGGING_CATEGORY(lcSystemLog, "ostrel.syslog", QtInfoMsg)

void systemLog(const QString& line) {
    static const bool opened = [] {
        openlog("Ostrel", LOG_PID, LOG_USER);
        return true;
    }();
    Q_UNUSED(opened);
    const QByteArray bytes = line.toUtf8();
    // The fixed format keeps a % in the line from being read as a conversion.
    syslog(LOG_NOTICE, "%s", bytes.constData());
    qCInfo(lcSystemLog).noquote() << line;
}
