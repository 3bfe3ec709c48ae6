#include <windows.h>

#include <atomic>
#include <cstdio>
#include <io.h>

#include "app/cli/terminal.h"

namespace {

std::atomic<int> gSignal{0};

// Ctrl+C and Ctrl+Break count as SIGINT (2), closing the console or ending
// the session as SIGTERM (15), the numbers the POSIX build reports.
BOOL WINAPI OnConsoleEvent(DWORD type) {
    gSignal = (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) ? 2 : 15;
    return TRUE;
}

}  // namespace

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

bool StdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

bool ReadTerminalLine(std::string* line) {
    line->clear();
    for (;;) {
        const int c = std::fgetc(stdin);
        if (gSignal) return false;
        if (c == EOF) return !line->empty();
        if (c == '\n') return true;
        line->push_back(static_cast<char>(c));
    }
}

void InstallInterruptHandlers() { SetConsoleCtrlHandler(&OnConsoleEvent, TRUE); }

int InterruptSignal() { return gSignal; }
