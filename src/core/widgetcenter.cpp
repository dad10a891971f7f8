#include "core/widgetcenter.h"

#include "core/files.h"

#include <QCryptographicHash>
#include <QLocalSocket>
#include <unistd.h>

namespace WidgetCenter {
QString serverName() {
    // One name per user and storage folder, so that two folders (tests, two devices on one desktop)
    // never reach each other's widgets.
    const QByteArray folderHash =
        QCryptographicHash::hash(OstrelFiles::folder().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("ostrel-widget-%1-%2").arg(::getuid()).arg(QString::fromLatin1(folderHash));
}

void reloadAllTimelines() {
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(serverName(), QIODevice::WriteOnly);
    // A missing widget refuses at once; a running one answers within a few milliseconds.
    if (!socket.waitForConnected(200))
        return;
    socket.write("reload\n");
    socket.waitForBytesWritten(200);
    socket.disconnectFromServer();
}
} // namespace WidgetCenter
