// Linux: not dumpable, and no core at all.
#include <sys/prctl.h>
#include <sys/resource.h>

#include "support/cm_process.h"

int CMDisableCoreDumps() {
    // Not dumpable: no core file whatever the core size limit or the
    // kernel's core pattern (a pipe to a crash collector ignores the
    // limit), and /proc/<pid>/mem and ptrace closed to other processes of
    // the user.
    const bool notDumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    // And a core size of 0, which a later exec of a set-id program cannot
    // undo the way it resets the dumpable flag.
    const rlimit none{0, 0};
    const bool noCore = setrlimit(RLIMIT_CORE, &none) == 0;
    return notDumpable && noCore ? 1 : 0;
}
