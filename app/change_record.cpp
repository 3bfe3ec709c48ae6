#include "app/change_record.h"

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

}  // namespace

void FileHistory::Record(const HistoryRecord& record) {
    std::string error;
    if (!AppendHistory(path_, record, &error)) Log(LogLevel::Error, "history", "not recorded: %s", error.c_str());
}

void ChangeRecorder::SetSink(HistorySink* sink) {
    std::lock_guard hold(lock_);
    sink_ = sink;
}

void ChangeRecorder::Begin(const ChangeStart& start) {
    End(kHistoryAbandoned, "", std::nullopt);
    std::lock_guard hold(lock_);
    open_ = start;
    writing_ = false;
    startedAt_ = std::chrono::system_clock::now();
    started_ = std::chrono::steady_clock::now();
}

bool ChangeRecorder::Open() {
    std::lock_guard hold(lock_);
    return open_.has_value();
}

void ChangeRecorder::WriteBegins() {
    std::lock_guard hold(lock_);
    if (open_) writing_ = true;
}

void ChangeRecorder::End(const char* result, const std::string& message,
                         const std::optional<std::string>& versionAfter) {
    HistoryRecord r;
    {
        std::lock_guard hold(lock_);
        if (!open_) return;
        r = RecordOf(*open_, startedAt_);
        open_.reset();
        writing_ = false;
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }
    r.result = result;
    r.message = message;
    r.versionAfter = versionAfter;
    Emit(std::move(r));
}

void ChangeRecorder::Refused(const ChangeStart& start, const std::string& message) {
    HistoryRecord r = RecordOf(start, std::chrono::system_clock::now());
    r.result = kHistoryRefused;
    r.message = message;
    Emit(std::move(r));
}

void ChangeRecorder::Emit(HistoryRecord record) {
    HistorySink* sink;
    {
        std::lock_guard hold(lock_);
        sink = sink_;
    }
    if (sink) sink->Record(record);
}
