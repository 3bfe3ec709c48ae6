// Where the front ends send the tool's log (support/log.h): a file that
// lines are appended to, optionally bounded by rotation, and the one line
// format of every sink.
#pragma once

#include <chrono>
#include <cstddef>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "support/log.h"

// "2026-05-20T09:14:03.250Z V link: text": the time in UTC with
// milliseconds (the log of a bench and a service's log are read side by
// side), one letter for the level (E, I, V, T), then the line as logged.
std::string FormatLogLine(std::chrono::system_clock::time_point time, LogLevel level, const std::string& line);

// The window's log: $XDG_STATE_HOME/tarvel/tarvel.log (default
// ~/.local/state/tarvel/); on Windows %LOCALAPPDATA%\Tarvel\tarvel.log,
// beside the history. Empty when the history has no place either.
std::string WindowLogFilePath();

// Appends lines to a file, each flushed as it is written, so that the log
// of a run that crashed holds everything up to its end. With a bound, a line
// that would take the file past it first moves the file to "PATH.1" (and
// "PATH.1" to "PATH.2", up to `keep` old files; the oldest is dropped), so
// the log never takes more than (keep + 1) times the bound. Thread-safe.
class LogFile {
public:
    // maxBytes 0: never rotated.
    LogFile(std::string path, size_t maxBytes, int keep);
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens the file, creating its folders first with `makeFolders`; false
    // with *error when it cannot be opened.
    bool Open(bool makeFolders, std::string* error);
    void Write(const std::string& line);
    const std::string& Path() const { return path_; }

private:
    void Rotate();

    const std::string path_;
    const size_t maxBytes_;
    const int keep_;
    std::mutex lock_;
    std::ofstream out_;
    size_t size_ = 0;
};

// The window's log takes at most three of these: a field problem's last
// hours at the verbose level, in a size nobody has to clean up.
constexpr size_t kWindowLogBytes = 1024 * 1024;
constexpr int kWindowLogKept = 2;

// Sends the log to `file` at up to `level`. The sink holds the file: a line
// being written while the log is turned off still has it.
void LogToFile(std::shared_ptr<LogFile> file, LogLevel level);

// Turns the log off when it goes. A front end's start-up declares one
// before its window, so that the workers log to the end of their stop.
struct LogOffAtExit {
    LogOffAtExit() = default;
    LogOffAtExit(const LogOffAtExit&) = delete;
    LogOffAtExit& operator=(const LogOffAtExit&) = delete;
    ~LogOffAtExit() { LogSetSink(nullptr, LogLevel::Error); }
};

// Opens the window's log (its folder made as needed) and sends it the log
// at the verbose level: phases, decisions and retries, not every
// transaction, which would fill it within minutes. None when it cannot be
// opened: the window runs on without a log.
void StartWindowLog();
