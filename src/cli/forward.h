#pragma once

#include <QStringList>
#include <QTextStream>
#include <optional>

// Hands the command `argv` to the running application over its local line and prints its answer.
// Nothing when no application runs (the command then runs here); else the exit status.
std::optional<int> forwardToRunningApp(const QStringList& argv, QTextStream& err);
