/*
 * Turns what is known of a change into history records and passes them to the installed sink.
 * Begin keeps the start data, WriteBegins sends a first record under a fresh id, and End sends the
 * closing record with that same id, so a reader can pair the two. Where both mutexes are needed,
 * order_ is taken before lock_, and lock_ is released before the sink runs.
 */
#include "app/change_record.h"

#include <cstdio>
#include <random>

#include "support/cm_process.h"
#include "support/log.h"
#include "support/utc_time.h"

namespace {

HistoryRecord RecordOf(const ChangeStart& s, std::chrono::system_clock::time_point at) {
    HistoryRecord r;
    r.time = UtcTimeText(at);
    r.deviceType = s.deviceType;
    r.hardwareVersion = s.hardwareVersion;
    r.uid = s.uid;
    r.model = s.model;
    r.versionBefore = s.versionBefore;
    r.version = s.version;
    r.source = s.source;
    r.adapter = s.adapter;
    return r;
}

// 64 random bits as 16 hex digits: unique among the changes of one history
// without any coordination between the processes that write it.
std::string NewChangeId() {
    std::random_device random;
    const uint64_t bits = (uint64_t(random()) << 32) ^ random();
    // Sixteen digits and the terminating null; the zero padding keeps the length fixed even when
    // the high bits are zero.
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(bits));
    return id;
}

// This process, named once: it names the writer of every change it begins.
const std::string& ThisProcess() {
    static const std::string token = CMProcessToken();
    return token;
}

}  // namespace

void FileHistory::Record(const HistoryRecord& record) {
    if (path_.empty()) {
        // exchange returns the old value, so just one caller logs this, even when two threads
        // arrive together.
        if (!toldNoPlace_.exchange(true))
            Log(LogLevel::Error, "history", "not recorded: no home folder is known, so the history has no place");
        return;
    }
    std::string error;
    if (!AppendHistory(path_, record, &error)) Log(LogLevel::Error, "history", "not recorded: %s", error.c_str());
}

void ChangeRecorder::SetSink(HistorySink* sink) {
    std::lock_guard hold(lock_);
    sink_ = sink;
}

void ChangeRecorder::Begin(const ChangeStart& start) {
    // Must come before lock_ is taken here: End locks it too, and std::mutex is not recursive.
    End(kHistoryAbandoned, "", std::nullopt);
    std::lock_guard hold(lock_);
    open_ = start;
    change_.clear();
    startedAt_ = std::chrono::system_clock::now();
    // The steady clock measures the duration, so setting the system time during a change does not
    // distort the seconds.
    started_ = std::chrono::steady_clock::now();
}

bool ChangeRecorder::Open() {
    std::lock_guard hold(lock_);
    return open_.has_value();
}

void ChangeRecorder::WriteBegins() {
    std::lock_guard ordered(order_);
    HistoryRecord r;
    {
        std::lock_guard hold(lock_);
        // A non-empty id means the first record was already made, so a repeated call adds no
        // second one.
        if (!open_ || !change_.empty()) return;
        change_ = NewChangeId();
        r = RecordOf(*open_, startedAt_);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        r.change = change_;
    }
    r.result = kHistoryStarted;
    r.writer = ThisProcess();
    Emit(std::move(r));
}

void ChangeRecorder::End(const char* result, const std::string& message,
                         const std::optional<std::string>& versionAfter) {
    std::lock_guard ordered(order_);
    HistoryRecord r;
    {
        std::lock_guard hold(lock_);
        if (!open_) return;
        r = RecordOf(*open_, startedAt_);
        // Empty when the change ends before its write began; such a change has this one record
        // alone.
        r.change = change_;
        change_.clear();
        open_.reset();
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }
    r.result = result;
    r.message = message;
    r.versionAfter = versionAfter;
    Emit(std::move(r));
}

void ChangeRecorder::Refused(const ChangeStart& start, const std::string& message) {
    // Leaves an open change untouched and carries no id, since no other record belongs to it.
    HistoryRecord r = RecordOf(start, std::chrono::system_clock::now());
    r.result = kHistoryRefused;
    r.message = message;
    Emit(std::move(r));
}

void ChangeRecorder::Emit(HistoryRecord record) {
    HistorySink* sink;
    {
        // Just the pointer is read under the lock; a sink being replaced may still be inside
        // Record, so it must outlive that call.
        std::lock_guard hold(lock_);
        sink = sink_;
    }
    if (sink) sink->Record(record);
}
