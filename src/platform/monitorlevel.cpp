#include "platform/monitorlevel.h"

#include <QSettings>
#include <algorithm>
#include <cmath>

MonitorLevel::MonitorLevel(QString key, Apply apply, QObject* parent)
    : QObject(parent), m_key(std::move(key)), m_apply(std::move(apply)) {}

double MonitorLevel::stored(const QString& key) {
    bool ok = false;
    const double level =
        QSettings(QStringLiteral("Ostrel"), QStringLiteral("Ostrel")).value(key, 100.0).toDouble(&ok);
    if (!ok || !std::isfinite(level))
        return 100;
    return std::clamp(level, 0.0, 100.0);
}

double MonitorLevel::level() const {
    if (!m_level)
        m_level = stored(m_key);
    return *m_level;
}

void MonitorLevel::setLevel(double level) {
    level = std::isfinite(level) ? std::clamp(level, 0.0, 100.0) : 100.0;
    m_level = level;
    QSettings(QStringLiteral("Ostrel"), QStringLiteral("Ostrel")).setValue(m_key, level);
    if (m_apply)
        m_apply(level);
    Q_EMIT levelChanged(level);
}

#include "moc_monitorlevel.cpp" // in this object: a program takes only the classes it uses
