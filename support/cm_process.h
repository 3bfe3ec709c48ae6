// Process-wide protection of the secrets the tool holds while it runs, and
// a name for this process that outlives it.
#pragma once

#include <string>

// Keeps the process from leaving a core dump (which would hold the cloud
// password the client keeps for its logins) and, on Linux, from being read
// by another process of the same user through ptrace or /proc. On Windows:
// no Windows Error Reporting dump of a crash. 1 when done, 0 when the OS
// refused (the tool then runs all the same).
int CMDisableCoreDumps();

// This process as no other process of this machine is named, before or
// after it, across restarts: for a record that says which process writes it.
std::string CMProcessToken();
// Whether the process a token of CMProcessToken names still runs. False for
// a token of another machine or system, of an earlier start of this one, or
// that does not read as a token.
bool CMProcessRunning(const std::string& token);
