#pragma once

#include "cli/commands.h"
#include "core/error.h"
#include "core/inbox.h"

// What a line command prints after its operation, and the exit status it leaves.
namespace CliReport {

// 4 when this device must pair again or the service refused the key, 1 for any other error, else 0.
int exitStatus(const Inbox& inbox);
int exitStatus(const OstrelError& e);

// The status on the first line of standard output, the error (when there is one) on the second.
int printState(const Inbox& inbox, CliIo io);
// For commands whose standard output is data: status (when asked) and error on standard error.
int reportOnStderr(const Inbox& inbox, CliIo io, bool withStatus);
// An error of an operation that ran without an Inbox, on standard error.
int reportError(const OstrelError& e, CliIo io);

} // namespace CliReport
