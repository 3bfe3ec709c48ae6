// Windows: a crash is not handed to Windows Error Reporting, which would
// write the process's memory into a dump (LocalDumps) or send it away.
#include <windows.h>

#include "support/cm_process.h"

int CMDisableCoreDumps() {
    // SEM_NOGPFAULTERRORBOX: the system does not invoke Windows Error
    // Reporting for this process. The other modes are kept.
    SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
    return 1;
}
