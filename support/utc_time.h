// Times as ISO 8601 text in UTC, for records that other tools read.
#pragma once

#include <chrono>
#include <string>

// "2026-05-20T09:14:03Z" (whole seconds).
std::string UtcTimeText(std::chrono::system_clock::time_point t);
// "2026-05-20T09:14:03.250Z": with milliseconds, for the log, whose lines
// come many a second.
std::string UtcTimeTextMs(std::chrono::system_clock::time_point t);
