#pragma once

#include <QPoint>

class QWidget;

// Dialogs and menus of widgets that may be drawn in a graphics scene. The inbox window shows its
// composer scaled, through a scene: a widget there has no window of its own on screen, and a dialog
// or menu parented to it would be drawn inside the scene, scaled with the face. They belong to the
// window of the view that shows the scene instead.
namespace OstrelDialogs {

// The window that `widget`'s dialogs and menus belong to: its own window, or, in a scene, the window
// of the first view showing that scene.
QWidget* owner(QWidget* widget);

// `local` (in `widget`'s coordinates) on the screen, through the scene's view when there is one.
QPoint toGlobal(QWidget* widget, QPoint local);

} // namespace OstrelDialogs
