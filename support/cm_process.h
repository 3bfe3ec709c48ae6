// Process-wide protection of the secrets the tool holds while it runs.
#pragma once

// Keeps the process from leaving a core dump (which would hold the cloud
// password the client keeps for its logins) and, on Linux, from being read
// by another process of the same user through ptrace or /proc. On Windows:
// no Windows Error Reporting dump of a crash. 1 when done, 0 when the OS
// refused (the tool then runs all the same).
int CMDisableCoreDumps();
