// Linux: not dumpable, and no core at all; the process token from /proc.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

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

namespace {

// The kernel's id of this boot: a process id and its start time (in clock
// ticks since the boot) name one process only within one boot.
std::string BootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

// Field 22 of /proc/PID/stat (its start time); the name in field 2 may hold
// spaces and parentheses, so the fields are counted after its last ')'.
std::string StartTime(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return "";
    std::istringstream fields(stat.substr(name + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return field;
    return "";
}

constexpr const char* kTokenPrefix = "linux:";

}  // namespace

std::string CMProcessToken() {
    const std::string pid = std::to_string(getpid());
    return kTokenPrefix + BootId() + ":" + pid + ":" + StartTime(pid);
}

bool CMProcessRunning(const std::string& token) {
    // linux:BOOT:PID:START
    if (token.rfind(kTokenPrefix, 0) != 0) return false;
    const size_t pidAt = token.find(':', std::strlen(kTokenPrefix));
    const size_t startAt = pidAt == std::string::npos ? pidAt : token.find(':', pidAt + 1);
    if (startAt == std::string::npos) return false;
    const std::string boot = token.substr(std::strlen(kTokenPrefix), pidAt - std::strlen(kTokenPrefix));
    const std::string pid = token.substr(pidAt + 1, startAt - pidAt - 1);
    const std::string start = token.substr(startAt + 1);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || start.empty()) return false;
    return boot == BootId() && StartTime(pid) == start;
}
