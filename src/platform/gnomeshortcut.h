#pragma once

#include <QString>
#include <optional>

// GNOME's own keyboard shortcuts, where Ostrel's hot key goes on GNOME: its desktop portal has no
// global shortcuts on Debian 12, so Control+Alt+Space becomes a custom shortcut of the settings
// daemon that runs `ostrel panel`. Read and written through GSettings (dconf in a session; tests
// give GSETTINGS_BACKEND=keyfile), never behind the user's back: the application asks first.
namespace GnomeShortcut {

inline constexpr char listSchema[] = "org.gnome.settings-daemon.plugins.media-keys";
inline constexpr char entrySchema[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
inline constexpr char entryPath[] =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/ostrel-quick-send/";
inline constexpr char keys[] = "<Control><Alt>space";
inline constexpr char name[] = "Ostrel Quick Send";

// Whether XDG_CURRENT_DESKTOP's value (a colon-separated list) names GNOME.
bool isGnome(const QString& currentDesktop);

// Whether GSettings knows GNOME's shortcut schemas here.
bool available();

// The shortcut's command line for the `ostrel` program at `program`: "PROGRAM panel", the path
// quoted as a shell would need it (GNOME splits the command as a shell does).
QString commandFor(const QString& program);

// Whether a custom shortcut already runs `command`, or the entry of ours exists; nothing (with the
// reason in `error`) when the schemas are missing.
std::optional<bool> bound(const QString& command, QString* error);

// Adds the entry of ours (name, `command`, Control+Alt+Space) to the custom shortcuts, keeping the
// others; an entry of ours is rewritten in place. False with the reason in `error`.
bool bind(const QString& command, QString* error);

} // namespace GnomeShortcut
