#pragma once

#include <QString>

// The desktop's handler of ostrel:// URLs, as xdg-utils sees it: the desktop entry `xdg-mime query
// default x-scheme-handler/ostrel` names. An installed package (or `cmake --install`) registers one
// for every user; a program run from a build tree registers itself for the user at its first launch.
namespace UrlHandler {

inline constexpr char mimeType[] = "x-scheme-handler/ostrel";
inline constexpr char entryName[] = "ostrel.desktop";

// The desktop entry that opens ostrel:// URLs, or empty when none is registered, the entry it
// names is in no applications folder, or xdg-mime is missing.
QString registered();

// The text of a desktop entry that opens ostrel:// URLs with `program`, quoted as the desktop
// entry format asks.
QByteArray entryFor(const QString& program);

// Writes ostrel.desktop running `program` into `dataHome`/applications and makes it the user's
// handler of ostrel:// with `xdg-mime default`. False with the reason in `error` when it could not.
bool registerForUser(const QString& program, const QString& dataHome, QString* error);

// At a program's start: registers `program` for the user when no handler is registered; logs what
// it did (or why it could not) in ostrel.platform. Returns whether it registered one.
bool ensureRegistered(const QString& program, const QString& dataHome);

} // namespace UrlHandler
