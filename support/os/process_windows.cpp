// Windows: a crash is not handed to Windows Error Reporting, which would
// write the process's memory into a dump (LocalDumps) or send it away;
// the process token from its id and creation time.
#include <windows.h>

#include <cstring>
#include <string>

#include "support/cm_process.h"

int CMDisableCoreDumps() {
    // SEM_NOGPFAULTERRORBOX: the system does not invoke Windows Error
    // Reporting for this process. The other modes are kept.
    SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
    return 1;
}

namespace {

// A process id and its creation time (100 ns units since 1601) name one
// process only, across restarts.
constexpr const char* kTokenPrefix = "windows:";

bool CreationTime(HANDLE process, unsigned long long* out) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
    *out = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return true;
}

}  // namespace

std::string CMProcessToken() {
    unsigned long long created = 0;
    CreationTime(GetCurrentProcess(), &created);
    return kTokenPrefix + std::to_string(GetCurrentProcessId()) + ":" + std::to_string(created);
}

bool CMProcessRunning(const std::string& token) {
    // windows:PID:CREATED
    const size_t prefix = std::strlen(kTokenPrefix);
    if (token.rfind(kTokenPrefix, 0) != 0) return false;
    const size_t at = token.find(':', prefix);
    if (at == std::string::npos) return false;
    const std::string pid = token.substr(prefix, at - prefix);
    const std::string created = token.substr(at + 1);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || created.empty() ||
        created.find_first_not_of("0123456789") != std::string::npos || pid.size() > 10 || created.size() > 20)
        return false;
    const unsigned long long id = std::stoull(pid);
    if (id > MAXDWORD) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (!process) return false;
    unsigned long long now = 0;
    DWORD exitCode = 0;
    const bool same = CreationTime(process, &now) && std::to_string(now) == created &&
                      GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    CloseHandle(process);
    return same;
}
