#include "app/log_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/history.h"
#include "support/cm_file.h"
#include "support/utc_time.h"
#include "tarvel_version.h"

namespace {

// Goes through char8_t because Windows would read a path made from plain chars in its own code
// page, not as UTF-8.
std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

char LevelLetter(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return 'E';
        case LogLevel::Info: return 'I';
        case LogLevel::Verbose: return 'V';
        case LogLevel::Trace: return 'T';
    }
    return '?';
}

}  // namespace

std::string FormatLogLine(std::chrono::system_clock::time_point time, LogLevel level, const std::string& line) {
    std::string out = UtcTimeTextMs(time);
    out += ' ';
    out += LevelLetter(level);
    out += ' ';
    out += line;
    return out;
}

std::string WindowLogFilePath() {
    // The history's folder: the tool keeps its state in one place.
    const std::string history = HistoryFilePath();
    if (history.empty()) return "";
    const size_t slash = history.find_last_of("/\\");
    return (slash == std::string::npos ? std::string() : history.substr(0, slash + 1)) + "tarvel.log";
}

LogFile::LogFile(std::string path, size_t maxBytes, int keep)
    : path_(std::move(path)), maxBytes_(maxBytes), keep_(keep < 0 ? 0 : keep) {}

bool LogFile::Open(bool makeFolders, std::string* error) {
    std::lock_guard hold(lock_);
    const std::filesystem::path path = PathOf(path_);
    const std::filesystem::path folder = path.parent_path();
    if (makeFolders && !folder.empty()) {
        const std::u8string name = folder.u8string();
        if (!CMMakeDirectories(std::string(name.begin(), name.end()), error)) return false;
    }
    // A file that does not exist yet counts as empty. For an existing one the count starts at its
    // size, so the bound covers the lines of earlier runs too.
    std::error_code ignored;
    const auto size = std::filesystem::file_size(path, ignored);
    size_ = ignored ? 0 : static_cast<size_t>(size);
    out_.open(path, std::ios::binary | std::ios::app);
    if (!out_) {
        // Saved at once, since building the message may change errno.
        const int e = errno;
        if (error) *error = "cannot open " + path_ + " to append to it: " + std::strerror(e);
        return false;
    }
    return true;
}

void LogFile::Write(const std::string& line) {
    std::lock_guard hold(lock_);
    if (!out_.is_open()) return;
    // The 1 is the newline: with a bound of 100 and 90 bytes written, a line of 9 still fits and
    // one of 10 rotates. An empty file is not rotated, so a line longer than the bound is written
    // whole.
    if (maxBytes_ && size_ > 0 && size_ + line.size() + 1 > maxBytes_) Rotate();
    out_ << line << '\n';
    out_.flush();
    size_ += line.size() + 1;
}

// Write calls this with lock_ held; taking the lock here again would deadlock.
void LogFile::Rotate() {
    // Closed first: Windows renames no file that is open. A rename that
    // fails (another window holds the file) leaves the lines appended to
    // the file as it is; the log is never worth a lost line.
    out_.close();
    std::error_code ignored;
    const std::filesystem::path path = PathOf(path_);
    auto numbered = [&](int n) { return PathOf(path_ + "." + std::to_string(n)); };
    if (keep_ == 0) {
        std::filesystem::remove(path, ignored);
    } else {
        std::filesystem::remove(numbered(keep_), ignored);
        // From the highest number down, so that each target name is free: with keep_ 2, ".2" is
        // removed, ".1" becomes ".2", then the log becomes ".1".
        for (int n = keep_ - 1; n >= 1; --n) std::filesystem::rename(numbered(n), numbered(n + 1), ignored);
        std::filesystem::rename(path, numbered(1), ignored);
    }
    // Measured again rather than set to 0, because a failed rename leaves the old lines in place.
    const auto size = std::filesystem::file_size(path, ignored);
    size_ = ignored ? 0 : static_cast<size_t>(size);
    out_.open(path, std::ios::binary | std::ios::app);
}

void LogToFile(std::shared_ptr<LogFile> file, LogLevel level) {
    LogSetSink(
        [file](LogLevel l, const std::string& line) {
            file->Write(FormatLogLine(std::chrono::system_clock::now(), l, line));
        },
        level);
}

void StartWindowLog() {
    const std::string path = WindowLogFilePath();
    if (path.empty()) return;
    auto file = std::make_shared<LogFile>(path, kWindowLogBytes, kWindowLogKept);
    std::string error;
    if (!file->Open(true, &error)) return;
    LogToFile(std::move(file), LogLevel::Verbose);
    Log(LogLevel::Info, "window", "Tarvel " TARVEL_VERSION " started; this log is %s", path.c_str());
}
