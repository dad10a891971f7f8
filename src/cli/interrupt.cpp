/*
 * Turns SIGINT and SIGTERM into handler calls while an object lives, provided enable() ran before
 * its construction; m_active keeps that choice, so the destructor undoes only what the constructor
 * set up.
 */
#include "cli/interrupt.h"

#include "platform/quitsignals.h"

#include <csignal>

namespace {
bool enabled = false;
}

void CliInterrupt::enable() {
    enabled = true;
}

CliInterrupt::CliInterrupt(std::function<void()> handler) : m_active(enabled), m_handler(std::move(handler)) {
    if (!m_active)
        return;
    QuitSignals* quit = QuitSignals::install({SIGINT, SIGTERM});
    m_connection = QObject::connect(quit, &QuitSignals::received, quit, [this](int) {
        if (m_handler)
            m_handler();
    });
}

CliInterrupt::~CliInterrupt() {
    if (!m_active)
        return;
    QObject::disconnect(m_connection);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}
