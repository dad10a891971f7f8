// A stranger on the local sockets, for tests that run it as another user (setpriv):
//   peer connect PATH FRAME_FILE  connects, sends the file's bytes, prints how many bytes came back;
//                                 exit 0 when it connected, 2 (with the error) when it could not
//   peer listen PATH RECORD_FILE  takes PATH first, prints "ready", answers every connection with a
//                                 reply of its own (status 0, "FAKE-CODE") and records what it got
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
sockaddr_un address(const char* path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
    return a;
}

int connectTo(const char* path, const char* frameFile) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = address(path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::printf("refused: %s\n", std::strerror(errno));
        return 2;
    }
    const int in = ::open(frameFile, O_RDONLY);
    char buffer[65536];
    ssize_t n;
    while (in >= 0 && (n = ::read(in, buffer, sizeof buffer)) > 0)
        if (::send(fd, buffer, size_t(n), MSG_NOSIGNAL) != n)
            break;
    ::shutdown(fd, SHUT_WR);
    long received = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        received += n;
    std::printf("received %ld\n", received);
    return 0;
}

int listenOn(const char* path, const char* recordFile) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = address(path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        std::printf("cannot listen: %s\n", std::strerror(errno));
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0)
            continue;
        // Whatever arrives within a moment is recorded; then the fake answer goes back.
        timeval wait{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const int record = ::open(recordFile, O_WRONLY | O_APPEND | O_CREAT, 0666);
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(c, buffer, sizeof buffer)) > 0)
            if (::write(record, buffer, size_t(n)) != n)
                break;
        ::close(record);
        // A QDataStream reply: status 0, out "FAKE-CODE\n", err empty.
        const unsigned char reply[] = {0,   0,   0,   22,  0,   0,   0,   0,   0,    0, 0, 10, 'F',
                                       'A', 'K', 'E', '-', 'C', 'O', 'D', 'E', '\n', 0, 0, 0,  0};
        ::send(c, reply, sizeof reply, MSG_NOSIGNAL);
        ::close(c);
    }
}
} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "connect")
        return connectTo(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "listen")
        return listenOn(argv[2], argv[3]);
    std::fprintf(stderr, "usage: peer connect|listen PATH FILE\n");
    return 64;
}
