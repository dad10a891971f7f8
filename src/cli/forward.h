#pragma once

#include "platform/localline.h"

#include <QStringList>
#include <QTextStream>
#include <optional>

// Hands the command `argv` to the application running on the storage folder `folder` over its
// local line and prints its answer. `content` is what `send` saves, already read by this process
// (cliReadSend): the application is handed those bytes, never the names of files or our input.
// Nothing when no application runs (the command then runs here); else the exit status. A line that
// another user holds is refused with a message and status 1: nothing is sent to it.
std::optional<int> forwardToRunningApp(const QString& folder, const QStringList& argv, QTextStream& err,
                                       const std::optional<LocalLine::Content>& content);
