// Reading the history as a stream, so that memory follows what is shown and
// not the file: a year of a busy line is hundreds of megabytes. With a
// limit, lines are read from the end until the newest records are found;
// without one, the file is read twice from its start: first to find the
// changes whose write began and that have no end (a few ids), then to hand
// on every record in its place.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/history.h"
#include "support/cm_file.h"
#include "support/cm_process.h"

namespace {

// A record is a few hundred bytes; a longer line is no record of ours, and
// is passed over without being held whole.
constexpr size_t kMaxLineBytes = 64 * 1024;
constexpr size_t kChunkBytes = 64 * 1024;

constexpr std::string_view kStartedText = "\"result\":\"started\"";
constexpr std::string_view kChangeKey = "\"change\":\"";

enum class LineKind { Record, Begin, Passed, NotRecord };

// Empty lines and mended cut lines are passed over without a word.
LineKind Classify(std::string_view line, HistoryRecord* r) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return LineKind::Passed;
    if (!DecodeHistoryLine(line, r)) return IsMendedCutLine(line) ? LineKind::Passed : LineKind::NotRecord;
    return r->result == kHistoryStarted && !r->change.empty() ? LineKind::Begin : LineKind::Record;
}

// The id of a line's `change` field, taken from its text without parsing
// it: in a JSON object of one line the characters "change":" with these
// quotes can only begin that field (a quote inside a string is escaped).
// Empty when the line has none written so (it is then parsed to be sure).
std::string_view ChangeIdText(std::string_view line) {
    const size_t at = line.find(kChangeKey);
    if (at == std::string_view::npos) return {};
    const size_t from = at + kChangeKey.size();
    const size_t end = line.find('"', from);
    return end == std::string_view::npos ? std::string_view() : line.substr(from, end - from);
}

// A change with no end: interrupted, unless the program writing it still runs.
void MarkOpen(HistoryRecord* r) {
    r->result = CMProcessRunning(r->writer) ? kHistoryRunning : kHistoryInterrupted;
}

bool Kept(const HistoryQuery& q, const HistoryRecord& r) { return !q.keep || q.keep(r); }

// The lines of the file from its start, each without its newline; the last
// one, when the file does not end in a newline, is a cut line. A line
// longer than kMaxLineBytes comes as `overlong`, without its text.
class ForwardLines {
public:
    explicit ForwardLines(CMFileReader& file) : file_(file) {}

    bool Next(std::string_view* line, bool* overlong) {
        for (;;) {
            const size_t newline = buffer_.find('\n', begin_);
            const bool atEnd = newline == std::string::npos && end_;
            if (newline != std::string::npos || (atEnd && (begin_ < buffer_.size() || overlong_))) {
                const size_t stop = newline == std::string::npos ? buffer_.size() : newline;
                *overlong = overlong_;
                *line = overlong_ ? std::string_view() : std::string_view(buffer_).substr(begin_, stop - begin_);
                overlong_ = false;
                begin_ = newline == std::string::npos ? buffer_.size() : newline + 1;
                return true;
            }
            if (atEnd || !Fill()) return false;
        }
    }
    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }

private:
    bool Fill() {
        buffer_.erase(0, begin_);
        begin_ = 0;
        if (buffer_.size() > kMaxLineBytes) {
            overlong_ = true;
            buffer_.clear();
        }
        const uint64_t left = file_.Size() - offset_;
        const size_t want = left < kChunkBytes ? static_cast<size_t>(left) : kChunkBytes;
        const size_t held = buffer_.size();
        buffer_.resize(held + want);
        const long long got = want ? file_.ReadAt(offset_, buffer_.data() + held, want, &error_) : 0;
        if (got < 0) {
            failed_ = true;
            return false;
        }
        buffer_.resize(held + static_cast<size_t>(got));
        offset_ += static_cast<uint64_t>(got);
        // The end as it was at the opening, or earlier if it shrank.
        end_ = offset_ >= file_.Size() || got == 0;
        return true;
    }

    CMFileReader& file_;
    std::string buffer_;
    size_t begin_ = 0;
    uint64_t offset_ = 0;
    bool end_ = false;
    bool overlong_ = false;
    bool failed_ = false;
    std::string error_;
};

// The lines of the file from its end, each without its newline: the first
// is what follows the last newline (empty when the file ends in one).
class BackwardLines {
public:
    explicit BackwardLines(CMFileReader& file) : file_(file), start_(file.Size()) {}

    bool Next(std::string_view* line, bool* overlong) {
        if (done_) return false;
        for (;;) {
            const size_t newline = buffer_.rfind('\n');
            if (newline != std::string::npos || start_ == 0) {
                const size_t from = newline == std::string::npos ? 0 : newline + 1;
                *overlong = overlong_;
                line_.assign(overlong_ ? std::string_view() : std::string_view(buffer_).substr(from));
                *line = line_;
                overlong_ = false;
                buffer_.resize(newline == std::string::npos ? 0 : newline);
                done_ = newline == std::string::npos;
                return true;
            }
            if (!Fill()) return false;
        }
    }
    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }

private:
    bool Fill() {
        if (buffer_.size() > kMaxLineBytes) {
            overlong_ = true;
            buffer_.clear();
        }
        const size_t want = start_ < kChunkBytes ? static_cast<size_t>(start_) : kChunkBytes;
        std::string chunk(want, '\0');
        const long long got = file_.ReadAt(start_ - want, chunk.data(), want, &error_);
        if (got < 0 || static_cast<size_t>(got) != want) {
            // Shorter than at the opening: cut off by someone meanwhile.
            if (got >= 0) error_ = "the file became shorter while it was read";
            failed_ = true;
            return false;
        }
        start_ -= want;
        buffer_.insert(0, chunk);
        return true;
    }

    CMFileReader& file_;
    uint64_t start_;      // the file's bytes before this are not read yet
    std::string buffer_;  // the bytes from start_ up to the lines handed out
    std::string line_;
    bool overlong_ = false;
    bool done_ = false;
    bool failed_ = false;
    std::string error_;
};

template <typename Lines>
bool Failed(const Lines& lines, HistoryScan* scan) {
    if (!lines.Failed()) return false;
    scan->status = HistoryScan::Status::Unreadable;
    scan->error = lines.Error();
    return true;
}

// Newest first, until `limit` records are kept. A change's end is read
// before its begin line, which is then passed over.
void ScanFromEnd(CMFileReader& file, const HistoryQuery& query,
                 const std::function<void(const HistoryRecord&)>& each, HistoryScan* scan) {
    std::set<std::string, std::less<>> ended;
    std::vector<HistoryRecord> newest;
    BackwardLines lines(file);
    std::string_view text;
    bool overlong = false;
    while (newest.size() < query.limit && lines.Next(&text, &overlong)) {
        if (overlong) {
            ++scan->skipped;
            continue;
        }
        if (text.find(kStartedText) != std::string_view::npos) {
            const auto it = ended.find(ChangeIdText(text));
            if (it != ended.end()) {
                ended.erase(it);
                continue;
            }
        }
        HistoryRecord r;
        switch (Classify(text, &r)) {
            case LineKind::Passed: continue;
            case LineKind::NotRecord: ++scan->skipped; continue;
            case LineKind::Record:
                if (!r.change.empty()) ended.insert(r.change);
                break;
            case LineKind::Begin:
                if (ended.erase(r.change)) continue;
                MarkOpen(&r);
                break;
        }
        ++scan->records;
        if (Kept(query, r)) newest.push_back(std::move(r));
    }
    if (Failed(lines, scan)) return;
    for (auto it = newest.rbegin(); it != newest.rend(); ++it) each(*it);
    scan->shown = newest.size();
}

// The ids of the changes whose write began and that have no end.
std::set<std::string, std::less<>> OpenChanges(CMFileReader& file, HistoryScan* scan) {
    std::set<std::string, std::less<>> open;
    ForwardLines lines(file);
    std::string_view text;
    bool overlong = false;
    while (lines.Next(&text, &overlong)) {
        if (overlong) continue;
        HistoryRecord r;
        if (text.find(kHistoryStarted) != std::string_view::npos && Classify(text, &r) == LineKind::Begin) {
            open.insert(r.change);
            continue;
        }
        if (open.empty()) continue;
        // Only the end of an open change matters here: a line whose id, as
        // written, is no open one's is not parsed.
        const std::string_view id = ChangeIdText(text);
        if (id.empty() ? text.find("\"change\"") == std::string_view::npos : !open.count(id)) continue;
        if (Classify(text, &r) == LineKind::Record && !r.change.empty()) open.erase(r.change);
    }
    Failed(lines, scan);
    return open;
}

// Oldest first, each record in its place: an ended change at its end, one
// without an end at its begin line.
void ScanFromStart(CMFileReader& file, const HistoryQuery& query,
                   const std::function<void(const HistoryRecord&)>& each, HistoryScan* scan) {
    const std::set<std::string, std::less<>> open = OpenChanges(file, scan);
    if (scan->status != HistoryScan::Status::Ok) return;
    ForwardLines lines(file);
    std::string_view text;
    bool overlong = false;
    while (lines.Next(&text, &overlong)) {
        if (overlong) {
            ++scan->skipped;
            continue;
        }
        HistoryRecord r;
        switch (Classify(text, &r)) {
            case LineKind::Passed: continue;
            case LineKind::NotRecord: ++scan->skipped; continue;
            case LineKind::Record: break;
            case LineKind::Begin:
                if (!open.count(r.change)) continue;
                MarkOpen(&r);
                break;
        }
        ++scan->records;
        if (!Kept(query, r)) continue;
        each(r);
        ++scan->shown;
    }
    Failed(lines, scan);
}

}  // namespace

HistoryScan ScanHistory(const std::string& path, const HistoryQuery& query,
                        const std::function<void(const HistoryRecord&)>& each) {
    HistoryScan scan;
    CMFileReader file;
    switch (file.Open(path, &scan.error)) {
        case CMFileReader::Opened::Missing: scan.status = HistoryScan::Status::Missing; return scan;
        case CMFileReader::Opened::Failed: scan.status = HistoryScan::Status::Unreadable; return scan;
        case CMFileReader::Opened::Ok: break;
    }
    if (query.limit > 0) ScanFromEnd(file, query, each, &scan);
    else ScanFromStart(file, query, each, &scan);
    return scan;
}

std::vector<HistoryRecord> ReadHistory(const std::string& path, size_t limit, size_t* skipped) {
    std::vector<HistoryRecord> records;
    HistoryQuery query;
    query.limit = limit;
    const HistoryScan scan = ScanHistory(path, query, [&](const HistoryRecord& r) { records.push_back(r); });
    if (skipped) *skipped = scan.skipped;
    return records;
}
