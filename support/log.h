// The tool's log: phases, decisions and retries (verbose), and every link
// transaction and service frame header (trace). Nothing is written until a
// front end installs a sink: tarvel-cli sends it to standard error or a
// file, the window to a rotated file. Passwords and account secrets never
// reach it.
#pragma once

#include <functional>
#include <string>

enum class LogLevel { Error = 0, Info = 1, Verbose = 2, Trace = 3 };

// Receives each line (no trailing newline) with its level. Called on the
// thread that logs, with no lock of the caller's held by the log itself.
using LogSink = std::function<void(LogLevel level, const std::string& line)>;

// Installs the sink and the most detailed level it takes; an empty sink
// turns the log off. Meant for start-up and shutdown, but safe at any time.
void LogSetSink(LogSink sink, LogLevel maxLevel);

// True when a line of this level would reach a sink: callers that build an
// expensive line (a hex dump of a transaction) ask first.
bool LogEnabled(LogLevel level);

// One line, printf-style. `area` names the part of the tool ("link",
// "cloud", "firmware", ...) and is put in front of the text.
void Log(LogLevel level, const char* area, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
