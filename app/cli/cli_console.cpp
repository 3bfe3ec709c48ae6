#include "app/cli/cli_console.h"

#include <mutex>

#include "app/cli/terminal.h"
#include "app/text_width.h"

namespace {

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

// The bar on screen ("" when none).
std::string& Bar() {
    static std::string bar;
    return bar;
}

// Blanks over the bar rather than an erase sequence, which not every
// Windows console takes.
void ClearBar() {
    const std::string& bar = Bar();
    if (bar.empty()) return;
    std::fputc('\r', stdout);
    std::fputs(std::string(DisplayWidth(bar), ' ').c_str(), stdout);
    std::fputc('\r', stdout);
}

}  // namespace

bool ConsoleIsTerminal() {
    static const bool terminal = StdoutIsTerminal();
    return terminal;
}

void ConsoleLine(std::FILE* stream, const std::string& text) {
    std::lock_guard hold(Lock());
    const bool bar = !Bar().empty();
    if (bar) {
        ClearBar();
        std::fflush(stdout);
    }
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    if (bar) {
        std::fputs(Bar().c_str(), stdout);
        std::fflush(stdout);
    }
}

void ConsoleBar(const std::string& text) {
    if (!ConsoleIsTerminal()) return;
    std::lock_guard hold(Lock());
    // Drawn over the one before; a shorter bar blanks the rest of the
    // longer one.
    const size_t before = DisplayWidth(Bar());
    const size_t now = DisplayWidth(text);
    std::fputc('\r', stdout);
    std::fputs(text.c_str(), stdout);
    if (before > now) std::fputs(std::string(before - now, ' ').c_str(), stdout);
    std::fflush(stdout);
    Bar() = text;
}

void ConsoleEndBar() {
    std::lock_guard hold(Lock());
    if (Bar().empty()) return;
    std::fputc('\n', stdout);
    std::fflush(stdout);
    Bar().clear();
}
