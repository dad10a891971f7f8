#pragma once

#include <QObject>
#include <csignal>
#include <initializer_list>

class QSocketNotifier;

// Turns SIGTERM (the session's logout), SIGINT and SIGHUP into a Qt signal on the main thread, so
// that the application can put the system back as it was (the volume path, for one) before it quits.
// The handler only writes the signal's number to a pipe.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers once per process and returns the one instance.
    static QuitSignals* install(std::initializer_list<int> signalNumbers = {SIGTERM, SIGINT, SIGHUP});

Q_SIGNALS:
    void received(int signalNumber);

private:
    QuitSignals();
    void readPipe();
    QSocketNotifier* m_notifier = nullptr;
};
