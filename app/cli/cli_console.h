// The one way tarvel-cli's lines reach the terminal. On a terminal the
// progress bar is one line drawn again in place; every other line (a
// message on standard output, an error or a log line on standard error)
// clears the bar first and draws it again below itself, so that no line
// lands in the middle of the bar. Safe from any thread.
#pragma once

#include <cstdio>
#include <string>

#include "app/cli/cli_texts.h"

// Writes `text` and a newline to `stream` (stdout or stderr), flushed.
void ConsoleLine(std::FILE* stream, const std::string& text);
// Draws the bar line (only on a terminal): `text` replaces the bar shown.
void ConsoleBar(const std::string& text);
// The bar stays on screen as it is; the next line goes below it.
void ConsoleEndBar();
// Whether standard output is a terminal (checked once).
bool ConsoleIsTerminal();

// The answer to a yes/no question.
enum class ConsoleAnswer {
    Yes,
    No,    // a line was read that is no yes (an empty one too)
    None,  // no line at all: the end of input, or an interrupt
};
// Asks `question` on standard error (so that --json output stays clean)
// and reads one line of standard input; no line, or one that came from no
// terminal (and so was not echoed), ends the question's line.
ConsoleAnswer ConsoleAsk(const std::string& question);
// What a change that was not confirmed says: declined, or, when input that
// is no terminal gave no answer at all, how a script confirms it (--yes).
CliText DeclinedText(ConsoleAnswer answer);
