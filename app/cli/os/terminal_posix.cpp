/*
 * Reads the user's typed answer one byte at a time and keeps the last SIGINT or SIGTERM in a flag,
 * so that a signal ends a pending read and can be asked for afterwards.
 */
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "app/cli/terminal.h"

namespace {

volatile std::sig_atomic_t gSignal = 0;

void OnSignal(int signal) { gSignal = signal; }

}  // namespace

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool ReadTerminalLine(std::string* line) {
    line->clear();
    char c;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            if (c == '\n') return true;
            line->push_back(c);
            continue;
        }
        // EINTR means a handled signal arrived before any byte did; reading again would leave the
        // question waiting after Ctrl+C.
        if (n < 0 && errno == EINTR) return false;
        return n == 0 && !line->empty();
    }
}

void InstallInterruptHandlers() {
    // No SA_RESTART: a question waiting for the terminal is cut short too.
    struct sigaction action = {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal() { return gSignal; }
