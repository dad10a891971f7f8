#pragma once

#include <QObject>

// The computer woke from sleep: logind's PrepareForSleep(false) on the system bus. Without a system
// bus (containers, tests) nothing is ever reported.
class WakeObserver : public QObject {
    Q_OBJECT

public:
    explicit WakeObserver(QObject* parent = nullptr);
    bool watching() const { return m_watching; }

Q_SIGNALS:
    void woke();

private Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    bool m_watching = false;
};
