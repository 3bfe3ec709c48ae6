// The controller's record of the change in progress: begun once the user
// has confirmed (or a package file has been refused), written a first time
// when its write begins, ended once with its result, and handed to the
// history sink that the front end installed (none in the tests that do not
// ask for one).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "app/history.h"

class HistorySink {
public:
    virtual ~HistorySink() = default;
    // Called on the thread that ends the change, with no lock of the
    // controller held.
    virtual void Record(const HistoryRecord& record) = 0;
};

// Appends every record to a history file; a failed append goes to the log.
// An empty path (no place for the history is known) records nothing and
// says so once.
class FileHistory : public HistorySink {
public:
    explicit FileHistory(std::string path) : path_(std::move(path)) {}
    void Record(const HistoryRecord& record) override;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::atomic<bool> toldNoPlace_{false};
};

// What is known of a change when it begins.
struct ChangeStart {
    std::optional<unsigned> deviceType;
    std::optional<unsigned> hardwareVersion;
    std::optional<std::string> uid;
    std::optional<std::string> model;
    std::optional<std::string> versionBefore;
    std::optional<std::string> version;
    std::string source;
    std::optional<std::string> adapter;
};

class ChangeRecorder {
public:
    void SetSink(HistorySink* sink);
    // A change begins; one still open is ended as abandoned first (a second
    // question answered while the first package was still awaited).
    void Begin(const ChangeStart& start);
    bool Open();
    // The open change's write begins: its first line goes to the history
    // now, so that a change cut off before its end (SIGKILL, a crash, a
    // power loss) still leaves a record, read back as interrupted. Once per
    // change; nothing happens when none is open.
    void WriteBegins();
    // Ends the open change (nothing happens when none is open).
    void End(const char* result, const std::string& message, const std::optional<std::string>& versionAfter);
    // A change refused before it began (a package file that did not pass).
    void Refused(const ChangeStart& start, const std::string& message);

private:
    void Emit(HistoryRecord record);

    // Held from a line's making to its append, so that a change's end never
    // reaches the history before its first line.
    std::mutex order_;
    std::mutex lock_;
    HistorySink* sink_ = nullptr;
    std::optional<ChangeStart> open_;
    std::string change_;  // the open change's id, once its first line is written
    std::chrono::system_clock::time_point startedAt_;
    std::chrono::steady_clock::time_point started_;
};
