// Apart from the centre itself: the widget, which only listens there, links this without Qt Network.

#include "platform/privatesocket.h"
#include "platform/widgetcenter.h"

QString WidgetCenter::serverPath(const QString& folder) {
    return PrivateSocket::path(QStringLiteral("widget"), folder);
}
