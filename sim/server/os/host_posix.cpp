// Signals and standard input on POSIX.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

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

void BlockStopSignals() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitStopSignal() {
    const sigset_t set = StopSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    return sig;
}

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

}  // namespace srv
