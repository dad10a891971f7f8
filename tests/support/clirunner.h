#pragma once

// Runs the real `ostrel` binary as a person or a script would: arguments, standard input, and, for
// what only happens on a terminal (questions, progress lines), a pseudo-terminal on chosen streams.
// The test target defines OSTREL_CLI as the binary's path.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

struct CliRun {
    int code = -1; // -1: crashed or did not finish in time
    QByteArray out;
    QByteArray err;
    QByteArray terminal; // everything written to the pseudo-terminal, when there was one
};

// The streams a terminal run puts on the pseudo-terminal; the others stay pipes.
enum CliStream { cliStdin = 1, cliStdout = 2, cliStderr = 4 };

struct CliOptions {
    QByteArray input;        // standard input (a pipe, closed after it), or what is typed on the terminal
    int terminalStreams = 0; // CliStream bits; 0: no terminal
    QString workingDirectory;
    int timeoutMs = 60000;
};

#ifdef OSTREL_CLI
inline QString ostrelProgram() {
    return QStringLiteral(OSTREL_CLI);
}
#endif

namespace CliRunnerDetail {
inline void drain(int fd, QByteArray& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            into.append(buffer, n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // EAGAIN: nothing more now; EIO: the other side is closed
    }
}
} // namespace CliRunnerDetail

inline CliRun runCli(const QString& program, const QStringList& args, const CliOptions& options = {}) {
    CliRun run;
    QProcess p;
    if (!options.workingDirectory.isEmpty())
        p.setWorkingDirectory(options.workingDirectory);

    int master = -1;
    int slave = -1;
    if (options.terminalStreams) {
        // A terminal as a shell leaves it (canonical input, Ctrl-C, Ctrl-D), without echo: the transcript
        // is what the program wrote.
        struct termios mode {};
        mode.c_iflag = ICRNL | IXON;
        mode.c_oflag = OPOST | ONLCR;
        mode.c_cflag = CS8 | CREAD;
        mode.c_lflag = ICANON | ISIG | IEXTEN;
        mode.c_cc[VINTR] = 3;
        mode.c_cc[VQUIT] = 28;
        mode.c_cc[VERASE] = 127;
        mode.c_cc[VKILL] = 21;
        mode.c_cc[VEOF] = 4;
        mode.c_cc[VSUSP] = 26;
        mode.c_cc[VMIN] = 1;
        cfsetspeed(&mode, B38400);
        struct winsize size {};
        size.ws_col = 80;
        size.ws_row = 24;
        if (openpty(&master, &slave, nullptr, &mode, &size) != 0) {
            qWarning("openpty failed: %s", strerror(errno));
            return run;
        }
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        const int streams = options.terminalStreams;
        p.setChildProcessModifier([slave, streams] {
            ::setsid(); // a session of its own, so that the terminal can be its controlling one
            ::ioctl(slave, TIOCSCTTY, 0);
            if (streams & cliStdin)
                ::dup2(slave, STDIN_FILENO);
            if (streams & cliStdout)
                ::dup2(slave, STDOUT_FILENO);
            if (streams & cliStderr)
                ::dup2(slave, STDERR_FILENO);
        });
    }

    p.start(program, args);
    if (!p.waitForStarted(options.timeoutMs)) {
        if (master >= 0) {
            ::close(master);
            ::close(slave);
        }
        return run;
    }
    if (slave >= 0)
        ::close(slave);
    if (options.terminalStreams & cliStdin) {
        if (!options.input.isEmpty())
            (void)!::write(master, options.input.constData(), size_t(options.input.size()));
        p.closeWriteChannel();
    } else {
        p.write(options.input);
        p.closeWriteChannel();
    }

    QElapsedTimer clock;
    clock.start();
    bool finished = false;
    while (!(finished = p.waitForFinished(20)) && clock.elapsed() < options.timeoutMs)
        if (master >= 0)
            CliRunnerDetail::drain(master, run.terminal); // keep the terminal's buffer from filling
    if (!finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    if (master >= 0) {
        CliRunnerDetail::drain(master, run.terminal);
        ::close(master);
    }
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    run.code = finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

#ifdef OSTREL_CLI
// `ostrel ARGS` with `input` on a pipe as standard input.
inline CliRun ostrel(const QStringList& args, const QByteArray& input = {}) {
    CliOptions options;
    options.input = input;
    return runCli(ostrelProgram(), args, options);
}

// `ostrel ARGS` with standard input and error on a pseudo-terminal (standard output a pipe), `typed`
// already typed on it.
inline CliRun ostrelOnTerminal(const QStringList& args, const QByteArray& typed = {},
                               int streams = cliStdin | cliStderr) {
    CliOptions options;
    options.input = typed;
    options.terminalStreams = streams;
    return runCli(ostrelProgram(), args, options);
}
#endif
