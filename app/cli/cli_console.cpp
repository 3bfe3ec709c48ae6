#include "app/cli/cli_console.h"

#include <cctype>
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

bool IsYes(std::string answer) {
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
    for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return answer == "y" || answer == "yes" || answer == "ok" || answer == "是";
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

ConsoleAnswer ConsoleAsk(const std::string& question) {
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    std::string line;
    const bool read = ReadTerminalLine(&line);
    if (!read || !StdinIsTerminal()) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    if (!read) return ConsoleAnswer::None;
    return IsYes(line) ? ConsoleAnswer::Yes : ConsoleAnswer::No;
}

CliText DeclinedText(ConsoleAnswer answer) {
    // A "n" from a pipe was an answer: only silence from a script gets the
    // hint.
    return answer == ConsoleAnswer::None && !StdinIsTerminal() ? CliText::DeclinedNoTerminal : CliText::Declined;
}
