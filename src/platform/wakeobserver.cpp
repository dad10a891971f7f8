#include "platform/wakeobserver.h"

#include <QDBusConnection>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWake, "ostrel.platform.wake")

WakeObserver::WakeObserver(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qCInfo(lcWake) << "no system bus: wake from sleep is not observed";
        return;
    }
    // QtDBus offers only this form of connecting to a bus signal.
    m_watching =
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                    SLOT(prepareForSleep(bool)));
}

void WakeObserver::prepareForSleep(bool sleeping) {
    if (!sleeping)
        Q_EMIT woke();
}

#include "moc_wakeobserver.cpp" // in this object: a program takes only the classes it uses
