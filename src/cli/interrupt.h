#pragma once

#include <QMetaObject>
#include <functional>

// Ctrl-C (SIGINT) and SIGTERM for the span of a command that has something to say or to finish
// when interrupted: while a CliInterrupt lives, the signals call `handler` on the event loop; before
// and after, they end the process as usual. Only in `ostrel`'s own process (enable()): a command the
// running application carries out leaves the application's signals alone.
class CliInterrupt {
public:
    static void enable();

    explicit CliInterrupt(std::function<void()> handler);
    ~CliInterrupt();
    CliInterrupt(const CliInterrupt&) = delete;
    CliInterrupt& operator=(const CliInterrupt&) = delete;

private:
    bool m_active = false;
    std::function<void()> m_handler;
    QMetaObject::Connection m_connection;
};
