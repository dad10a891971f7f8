/*
 * Carries Unix signals into Qt's event loop through a non-blocking pipe. install() creates the
 * single instance and registers onSignal(), which writes the signal's number as one byte; the
 * notifier on the read end then runs readPipe(), which emits received() for each byte. The
 * instance's thread needs a running event loop for that last step.
 */
#include "platform/quitsignals.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcQuitSignals, "ostrel.platform")

namespace {
int pipeFds[2] = {-1, -1};

void onSignal(int number) {
    // write() may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // write() is async-signal-safe, unlike Qt calls or logging. With the pipe full it fails at
    // once instead of blocking inside the handler.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}
} // namespace

QuitSignals::QuitSignals() {
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcQuitSignals) << "cannot watch for quit signals:" << strerror(errno);
        return;
    }
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPipe);
}

QuitSignals* QuitSignals::install(std::initializer_list<int> signalNumbers) {
    static QuitSignals* instance = new QuitSignals;
    // Without a pipe no handler is installed, so the signals keep the effect they had instead of
    // being swallowed.
    if (pipeFds[1] < 0)
        return instance;
    for (const int number : signalNumbers) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (sigaction(number, &action, nullptr) != 0)
            qCWarning(lcQuitSignals) << "cannot watch signal" << number << strerror(errno);
    }
    return instance;
}

void QuitSignals::readPipe() {
    unsigned char byte = 0;
    // Several signals may have arrived before the notifier ran; the non-blocking read ends the
    // loop once the pipe is empty.
    while (::read(pipeFds[0], &byte, 1) == 1)
        Q_EMIT received(byte);
}

#include "moc_quitsignals.cpp" // in this object: a program takes only the classes it uses
