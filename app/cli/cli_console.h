// The one way tarvel-cli's lines reach the terminal. On a terminal the
// progress bar is one line drawn again in place; every other line (a
// message on standard output, an error or a log line on standard error)
// clears the bar first and draws it again below itself, so that no line
// lands in the middle of the bar. Safe from any thread.
#pragma once

#include <cstdio>
#include <string>

// Writes `text` and a newline to `stream` (stdout or stderr), flushed.
void ConsoleLine(std::FILE* stream, const std::string& text);
// Draws the bar line (only on a terminal): `text` replaces the bar shown.
void ConsoleBar(const std::string& text);
// The bar stays on screen as it is; the next line goes below it.
void ConsoleEndBar();
// Whether standard output is a terminal (checked once).
bool ConsoleIsTerminal();
