#pragma once

#include <future>
#include <thread>

// Fontconfig's setup (its configuration files, the caches of every font folder) and Qt's list of
// installed families are the first text's cost, and both may be made on another thread: made at the
// start of main() on a thread of their own, they overlap the application's connection to the display
// and the launch's other work instead of coming before the window's first layout.
class FontWarmer {
public:
    FontWarmer();  // starts fontconfig at once
    ~FontWarmer(); // waits for the thread
    FontWarmer(const FontWarmer&) = delete;
    FontWarmer& operator=(const FontWarmer&) = delete;

    // Call once the QGuiApplication exists: the family list (and the display face chosen from it,
    // OstrelStyle::displayFamily()) follow on the thread.
    void applicationReady();
    // Waits until that is done, before the application that the thread uses can go.
    void finish();

private:
    std::promise<bool> m_ready;
    bool m_told = false;
    std::thread m_thread;
};
