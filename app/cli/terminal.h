// What tarvel-cli needs of the terminal and the process signals.
#pragma once

#include <string>

// True when standard output is a terminal (a progress bar then, lines
// otherwise).
bool StdoutIsTerminal();
// True when standard input is a terminal (a person can answer the question).
bool StdinIsTerminal();
// One line typed on standard input; false at the end of input or when an
// interrupt cut the wait short.
bool ReadTerminalLine(std::string* line);
// From now on Ctrl+C and a termination request set the flag that
// InterruptSignal returns (the signal number, 0 while none came).
void InstallInterruptHandlers();
int InterruptSignal();
