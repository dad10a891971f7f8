#pragma once

#include <QString>
#include <optional>

struct xcb_connection_t;

// The desktop's display, looked at before the application object is made: Qt's X11 plugin aborts
// the whole process (and leaves a core dump) when it cannot open the display, so a program asks
// here first and says what is wrong in one line instead.
//
// The connection it opens stays open until close() or the end of the object: kept until the
// application object has connected, it never leaves an X server without clients in between (the
// server then resets itself, and a program connecting meanwhile is refused).
class DisplayCheck {
public:
    DisplayCheck();
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck&) = delete;
    DisplayCheck& operator=(const DisplayCheck&) = delete;

    // Why the display the platform plugin will open cannot be reached; nothing when it can, or
    // when a platform other than X11 is in use (Wayland, off-screen), which opens its display its
    // own way.
    const std::optional<QString>& problem() const { return m_problem; }
    void close();

private:
    std::optional<QString> m_problem;
    xcb_connection_t* m_connection = nullptr;
};
