/*
 * Splits the process in two, joined by a pipe: begin() leaves the parent blocked on a one-byte
 * read, and report() in the child writes that byte, the status the parent exits with. reportFd
 * holds the child's write end, and a negative value means that no report is owed.
 */
#include "cli/detach.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
int reportFd = -1;
}

namespace CliDetach {

void begin() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "ostrel: cannot start in the background: %s\n", std::strerror(errno));
        std::exit(1);
    }
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "ostrel: cannot start in the background: %s\n", std::strerror(errno));
        std::exit(1);
    }
    if (child == 0) {
        ::close(fds[0]);
        reportFd = fds[1];
        ::setsid(); // the terminal's Ctrl-C and hang-up are the waiting parent's, not ours
        return;
    }
    ::close(fds[1]);
    // With the parent's own write end closed, a child that dies makes the read return 0 instead of
    // blocking for good.
    unsigned char status = 1;
    ssize_t n;
    do
        n = ::read(fds[0], &status, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) {
        // The child ended without a word: its own exit status says what happened.
        int waited = 0;
        // A child that exits with 0 but never reported still counts as failed: 0 becomes 1.
        if (::waitpid(child, &waited, 0) == child && WIFEXITED(waited))
            std::_Exit(WEXITSTATUS(waited) ? WEXITSTATUS(waited) : 1);
        std::_Exit(1);
    }
    std::_Exit(status);
}

void report(int status) {
    if (reportFd < 0)
        return;
    std::fflush(nullptr);
    if (status == 0) {
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }
    const unsigned char byte = static_cast<unsigned char>(status);
    ssize_t n;
    do
        n = ::write(reportFd, &byte, 1);
    while (n < 0 && errno == EINTR);
    ::close(reportFd);
    reportFd = -1;
}

} // namespace CliDetach
