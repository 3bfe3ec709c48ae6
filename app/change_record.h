// The controller's record of the change in progress: begun once the user
// has confirmed (or a package file has been refused), ended once with its
// result, and handed to the history sink that the front end installed (none
// in the tests that do not ask for one).
#pragma once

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
class FileHistory : public HistorySink {
public:
    explicit FileHistory(std::string path) : path_(std::move(path)) {}
    void Record(const HistoryRecord& record) override;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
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
    // The open change's write begins: from here on the controller is being
    // changed. The record's storage marks the moment (a change cut after it
    // is one that may have left the controller half written).
    void WriteBegins();
    // Ends the open change (nothing happens when none is open).
    void End(const char* result, const std::string& message, const std::optional<std::string>& versionAfter);
    // A change refused before it began (a package file that did not pass).
    void Refused(const ChangeStart& start, const std::string& message);

private:
    void Emit(HistoryRecord record);

    std::mutex lock_;
    HistorySink* sink_ = nullptr;
    std::optional<ChangeStart> open_;
    bool writing_ = false;
    std::chrono::system_clock::time_point startedAt_;
    std::chrono::steady_clock::time_point started_;
};
