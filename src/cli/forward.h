#pragma once

#include <QStringList>
#include <QTextStream>
#include <optional>

// Hands the command `argv` to the application running on the storage folder `folder` over its
// local line and prints its answer.
// Nothing when no application runs (the command then runs here); else the exit status.
// Standard input, when the command reads it, is read once into `input`: a command that then runs
// here takes it from there, since standard input cannot be read twice.
std::optional<int> forwardToRunningApp(const QString& folder, const QStringList& argv, QTextStream& err,
                                       std::optional<QByteArray>& input);
