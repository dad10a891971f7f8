#pragma once

#include <QString>

class QWidget;

// On GNOME under Wayland the application cannot take Control+Alt+Space itself. Once, it asks
// whether to add the key to GNOME's own shortcuts (running `ostrel panel`); the question is not
// asked again whatever the answer, and not at all when such a shortcut exists.
namespace GnomeShortcutOffer {

// The settings key that remembers the question was asked.
inline constexpr char offeredKey[] = "gnomeShortcutOffered";

// The `ostrel` program beside this one (installed), in the build tree's folder for it, else the
// name alone for the PATH.
QString ostrelProgram();

// Asks, window-modal to `parent`, when the desktop is GNOME on Wayland, the hot key could not be
// registered, GNOME's schemas exist, nothing runs `ostrel panel` yet and it was never asked.
void offerIfUseful(QWidget* parent);

} // namespace GnomeShortcutOffer
