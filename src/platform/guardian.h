#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <sys/types.h>

// What the application changed outside itself — display gamma ramps, the sound server's default
// output — is also told to a small second process, which puts it back when the application ends
// without doing so itself (a crash, SIGKILL): it holds one end of a socket and acts on its end of file.
// A clean quit restores everything first and then says so, and the guardian leaves without acting.
class Guardian {
public:
    // Starts `program` with `arguments` (a program that calls run() on its standard input) in a
    // session of its own; nothing when it cannot be started.
    static std::unique_ptr<Guardian> start(const QString& program, const QStringList& arguments);
    ~Guardian(); // says "done": a clean end

    Guardian(const Guardian&) = delete;
    Guardian& operator=(const Guardian&) = delete;

    // The CRTC's ramps before we changed them (red, green and blue one after the other).
    void keepGamma(uint32_t crtc, const QList<uint16_t>& ramps);
    void forgetGamma(uint32_t crtc);
    // Whether the volume path is in place (its sink remembers the default it replaced).
    void volumePath(bool running);

    // The guardian's side: reads the application's messages from `fd` until end of file, then puts
    // back what is still recorded; returns at once after "done". Signals that end a session (SIGTERM,
    // SIGINT, SIGHUP) are ignored, so that the guardian outlives the application it watches.
    static int run(int fd);

private:
    Guardian(int fd, pid_t pid) : m_fd(fd), m_pid(pid) {}
    void send(const QByteArray& line);
    void reap(); // the guardian's exit status, once it has ended before us
    int m_fd;
    pid_t m_pid;
};
