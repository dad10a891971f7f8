#pragma once

#include "core/settings.h"

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <optional>

// `join`, `clear` and `reset` empty this device's history. They say what they discard and ask on a
// terminal before anything happens (in the `ostrel` process itself, also when the running
// application then carries the command out); scripts say `--yes`. The command itself runs only with
// `--yes`, which the question adds once answered.
namespace CliConfirm {

bool asksFirst(const QString& command);

// What running `command` would discard here, in a sentence or two (read from the history without
// the lock; the application may hold it).
QString whatItDiscards(const OstrelSettings& settings, const QString& command);

// For `argv` (the command's name first, without `--yes`): on a terminal, asks and returns nothing when
// the answer is yes; else the exit status to stop with, having said why on `err`.
std::optional<int> ask(const OstrelSettings& settings, const QStringList& argv, QTextStream& err);

} // namespace CliConfirm
