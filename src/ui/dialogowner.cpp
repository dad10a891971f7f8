/*
 * Climbs from a widget to the proxy that embeds it in a graphics scene, and takes the window and
 * screen position from the scene's first view; a widget outside a scene, or in one without a view,
 * uses its own.
 */
#include "ui/dialogowner.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QWidget>

namespace {
struct SceneHost {
    QWidget* embedded = nullptr; // the widget the proxy holds
    QGraphicsProxyWidget* proxy = nullptr;
    QGraphicsView* view = nullptr;
};

SceneHost sceneHost(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        QGraphicsProxyWidget* proxy = w->graphicsProxyWidget();
        // Only the directly embedded widget has a proxy, so its descendants climb until they reach
        // it.
        if (!proxy)
            continue;
        if (!proxy->scene() || proxy->scene()->views().isEmpty())
            return {};
        return {w, proxy, proxy->scene()->views().constFirst()};
    }
    return {};
}
} // namespace

namespace OstrelDialogs {

QWidget* owner(QWidget* widget) {
    const SceneHost host = sceneHost(widget);
    return host.view ? host.view->window() : widget->window();
}

QPoint toGlobal(QWidget* widget, QPoint local) {
    const SceneHost host = sceneHost(widget);
    if (!host.view)
        return widget->mapToGlobal(local);
    // The proxy's coordinates are those of the embedded widget.
    const QPointF inEmbedded =
        widget == host.embedded ? QPointF(local) : QPointF(widget->mapTo(host.embedded, local));
    const QPointF inScene = host.proxy->mapToScene(inEmbedded);
    return host.view->viewport()->mapToGlobal(host.view->mapFromScene(inScene));
}

} // namespace OstrelDialogs
