#include "platform/guardian.h"

#include "platform/pulsevolume.h"
#include "platform/randrgamma.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcGuardian, "ostrel.platform.guardian")

std::unique_ptr<Guardian> Guardian::start(const QString& program, const QStringList& arguments) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        qCWarning(lcGuardian) << "no guardian:" << strerror(errno);
        return nullptr;
    }
    const QByteArray path = QFile::encodeName(program);
    QList<QByteArray> args{path};
    for (const QString& a : arguments)
        args << a.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Spawned, not forked: a fork copies the page tables of a process that has mapped all of Qt
    // (twice, with the double fork that detached it), a few milliseconds of every launch. The
    // guardian is our child then; in its own session, so that a terminal's Ctrl+C or the
    // session's signals to our group do not reach it. It normally outlives us (init takes it);
    // should it end first, send() reaps it.
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, fds[1], STDIN_FILENO); // dup2 clears close-on-exec
    // Nothing else of ours goes with it. A descriptor another thread has open without close-on-exec
    // at this moment would stay open for as long as the guardian lives: libdbus's pipe from the bus
    // it starts when no session bus is named was one, and the launch waited for its end for ever.
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = -1;
    const int failed = ::posix_spawn(&child, argv[0], &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    ::close(fds[1]);
    if (failed != 0) {
        qCWarning(lcGuardian) << "no guardian:" << strerror(failed);
        ::close(fds[0]);
        return nullptr;
    }
    return std::unique_ptr<Guardian>(new Guardian(fds[0], child));
}

void Guardian::reap() {
    if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
        m_pid = -1;
}

Guardian::~Guardian() {
    send("done\n");
    ::close(m_fd);
}

void Guardian::send(const QByteArray& line) {
    qsizetype sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(m_fd, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            qCWarning(lcGuardian) << "the guardian is gone:" << strerror(errno);
            reap();
            return;
        }
        sent += n;
    }
}

void Guardian::keepGamma(uint32_t crtc, const QList<uint16_t>& ramps) {
    const QByteArray bytes(reinterpret_cast<const char*>(ramps.constData()),
                           ramps.size() * qsizetype(sizeof(uint16_t)));
    send("gamma " + QByteArray::number(crtc) + ' ' + bytes.toHex() + '\n');
}

void Guardian::forgetGamma(uint32_t crtc) {
    send("gamma-restored " + QByteArray::number(crtc) + '\n');
}

void Guardian::volumePath(bool running) {
    send(running ? "volume on\n" : "volume off\n");
}

int Guardian::run(int fd) {
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        std::signal(s, SIG_IGN);
    QMap<uint32_t, QList<uint16_t>> gamma;
    bool volume = false;
    QByteArray buffer;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the application is gone
        buffer.append(chunk, n);
        qsizetype end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = buffer.left(end).split(' ');
            buffer.remove(0, end + 1);
            const QByteArray& what = words.value(0);
            if (what == "done")
                return 0;
            if (what == "gamma" && words.size() == 3) {
                const QByteArray bytes = QByteArray::fromHex(words[2]);
                QList<uint16_t> ramps(bytes.size() / qsizetype(sizeof(uint16_t)));
                std::memcpy(ramps.data(), bytes.constData(), size_t(ramps.size()) * sizeof(uint16_t));
                gamma.insert(words[1].toUInt(), ramps);
            } else if (what == "gamma-restored" && words.size() == 2) {
                gamma.remove(words[1].toUInt());
            } else if (what == "volume" && words.size() == 2) {
                volume = words[1] == "on";
            }
        }
    }
    if (!gamma.isEmpty()) {
        RandrGamma randr;
        for (auto it = gamma.cbegin(); it != gamma.cend(); ++it)
            randr.setRamps(it.key(), it.value());
    }
    if (volume) {
        // Our sink is stale now: a fresh path removes it and puts the default it replaced back.
        PulseSystemVolume path;
        path.stop();
    }
    return 0;
}
