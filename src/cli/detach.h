#pragma once

// A command whose work outlives the shell's wait for it (`ostrel copy`: the X clipboard is served by
// the process that owns it) runs in a child process of its own session. The first process waits
// only until the child reports: an exit status when the command failed, or that the work goes on in
// the background; it then exits with that status and the shell gets its prompt back.
namespace CliDetach {

// Forks. In the waiting parent it never returns: the process exits with the child's status (1 when
// the child died without one). In the child it returns once the child is on its own.
void begin();

// In the child: the command's status is known. 0 means that the work goes on: standard input,
// output and error then leave the terminal, so that `$(ostrel copy …)` ends at once. Does nothing
// after the first call or outside a child.
void report(int status);

} // namespace CliDetach
