// The Qt Network side of the private sockets: kept apart so that a program that listens with a plain
// descriptor does not load Qt Network for it.

#include "platform/log.h"
#include "platform/privatesocket.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <unistd.h>

namespace PrivateSocket {

bool admit(QLocalSocket& socket, const char* what) {
    if (admit(socket.socketDescriptor(), what))
        return true;
    socket.abort();
    socket.deleteLater();
    return false;
}

Listen listen(QLocalServer& server, const QString& path, QString* error) {
    if (const Listen outcome = claim(path, error); outcome != Listen::Listening)
        return outcome;
    server.setSocketOptions(QLocalServer::NoOptions);
    if (!server.listen(path)) {
        if (error)
            *error = server.errorString();
        return Listen::Failed;
    }
    narrow(path);
    return Listen::Listening;
}

} // namespace PrivateSocket
