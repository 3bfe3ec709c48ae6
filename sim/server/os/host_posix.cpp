// Signals and standard input on POSIX.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/server/host.h"
#include "support/cm_wait.h"

namespace srv {

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

// Call this before any other thread starts: a new thread inherits the signal mask, and a thread
// without it could take a stop signal by its default action, which ends the process before
// WaitStopSignal sees it.
void BlockStopSignals() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitStopSignal() {
    const sigset_t set = StopSignals();
    int sig = 0;
    // sigwait returns an error number instead of setting errno; after a failed wait sig holds
    // nothing useful, so the wait is repeated.
    while (sigwait(&set, &sig) != 0) {
    }
    return sig;
}

// Bytes after a newline stay in pending_ for the next call: a read that brings "a\nb\n" serves two
// calls.
bool ConsoleReader::ReadLine(std::string* line) {
    for (;;) {
        if (const size_t end = pending_.find('\n'); end != std::string::npos) {
            *line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        if (CMWaitReadable(STDIN_FILENO, -1) != CMWaitReady) return false;
        char chunk[512];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending_.append(chunk, static_cast<size_t>(n));
    }
}

bool CheckPrivateFile(const std::string& path, std::string* error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        *error = path + ": cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    // Any group or other bit refuses the file: 0640 leaves 0040, while 0600 leaves 0 and passes.
    const mode_t open = st.st_mode & (S_IRWXG | S_IRWXO);
    if (open == 0) return true;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *error = path + ": permissions " + mode +
             " let other users read or change its passwords; only its owner may (chmod 600 " + path + ")";
    return false;
}

}  // namespace srv
