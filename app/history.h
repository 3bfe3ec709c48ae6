// The history of changes: one JSON object a line in history.jsonl, appended
// for every change that got past its question (and every package file that
// was refused), from the window and from tarvel-cli alike. A line is written
// in one append under a lock (support/cm_file.h), so lines of processes side
// by side never mix and a crash leaves at worst the last line cut short;
// readers skip any line that does not parse, and the next append mends a cut
// last line into a line that says so. No password or account is ever
// recorded.
//
// A change that reached its write is two lines: one appended as the write
// begins (result "started", the change's id in `change` and the process
// that writes it in `writer`), and the whole record, with the same id, when
// the change ends. A change cut off by SIGKILL, a crash or a power loss
// leaves only the first, which readers show as interrupted (as running
// while its process still runs). Two appends rather than one line rewritten
// in place: an append under the lock is the one write that processes side
// by side never mix, and a line rewritten in place would need room kept for
// its end and could be torn by the very crash it is to survive. A record of
// one line (a change that ended before its write, a refused package file,
// every record of earlier versions) reads as it always did.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Results of a change.
constexpr const char* kHistoryOk = "ok";
constexpr const char* kHistoryFailed = "failed";
constexpr const char* kHistoryRefused = "refused";      // a check refused the package; nothing was written
constexpr const char* kHistoryAbandoned = "abandoned";  // the window closed or the program ended mid-change
// Read from a change whose write began and that has no end: its program was
// killed or crashed, or the machine went down, during the change (the
// controller may be left in its boot loader); or, while that program still
// runs, the change is running now.
constexpr const char* kHistoryInterrupted = "interrupted";
constexpr const char* kHistoryRunning = "running";
// On disk only: the line written as a change's write begins.
constexpr const char* kHistoryStarted = "started";

struct HistoryRecord {
    std::string time;  // ISO 8601, UTC
    // The controller; none for a package file refused before a controller
    // was identified (tarvel-cli checks the file first).
    std::optional<unsigned> deviceType;
    std::optional<unsigned> hardwareVersion;
    std::optional<std::string> uid;  // 24 hex digits
    std::optional<std::string> model;
    // "1.2.0"; none while the controller ran its boot loader (no
    // application version was known), or when it is not known at all.
    std::optional<std::string> versionBefore;
    std::optional<std::string> version;       // the build written; none for a file that did not read
    std::optional<std::string> versionAfter;  // as identified after the change
    std::string source;  // "service HOST:PORT" or "file PATH sha256:HEX"
    // The adapter the controller was reached through: its USB port path
    // ("1-2.3"), else its node (a serial port without USB), or tcp:PORT for
    // the link service; the selector given when no link was up. None in
    // records written before adapters were recorded.
    std::optional<std::string> adapter;
    std::string result;
    std::string message;
    double seconds = 0;
    // How the line stands in the file, not part of the record's vocabulary
    // (--json leaves them out): the id that pairs the line written as the
    // write began with the change's end (empty for a record of one line),
    // and on the first of the two the process writing it (CMProcessToken).
    std::string change;
    std::string writer;
};

// $XDG_STATE_HOME/tarvel/history.jsonl (default ~/.local/state/tarvel/); on
// Windows %LOCALAPPDATA%\Tarvel\history.jsonl. Empty when there is no place
// for it: no home folder is known (the history is then not kept).
std::string HistoryFilePath();

// The record as one line of JSON, newline included.
std::string EncodeHistoryLine(const HistoryRecord& r);
// False for a line that is not a whole record (a torn last line, garbage).
bool DecodeHistoryLine(std::string_view line, HistoryRecord* out);
// What the next append puts in place of a cut last line: a line of its own
// that keeps the cut bytes and that readers pass over.
std::string MendedCutLine(std::string_view cut);
bool IsMendedCutLine(std::string_view line);

bool AppendHistory(const std::string& path, const HistoryRecord& r, std::string* error);

// Which records a reading of the history gives.
struct HistoryQuery {
    size_t limit = 0;  // above 0: only the newest `limit` of those kept
    std::function<bool(const HistoryRecord&)> keep;  // none: every record
};

struct HistoryScan {
    enum class Status {
        Ok,
        Missing,     // no history yet
        Unreadable,  // it exists, but cannot be read: `error` says why
    };
    Status status = Status::Ok;
    std::string error;
    size_t records = 0;  // records read, kept or not
    size_t shown = 0;    // records handed on
    size_t skipped = 0;  // lines that are no records (a cut last line among them)
};

// Hands the records of the history, oldest first, one at a time to `each`,
// reading the file as a stream: from its end when a limit is given (only as
// far back as the newest `limit` records go), else from its start. Memory is
// bounded by what is handed on, not by the file's size. The file is read as
// far as it reached when it was opened.
HistoryScan ScanHistory(const std::string& path, const HistoryQuery& query,
                        const std::function<void(const HistoryRecord&)>& each);

// The records of the file, oldest first; with `limit` above 0 only the
// newest `limit`. *skipped counts the lines that were not records.
std::vector<HistoryRecord> ReadHistory(const std::string& path, size_t limit, size_t* skipped);

// One record as an element of the --json array (exactly the fields above
// up to `seconds`, in that order), and the records as that array.
std::string HistoryJsonItem(const HistoryRecord& record);
std::string HistoryJsonArray(const std::vector<HistoryRecord>& records);

// "012345...": the controller's 12-byte identifier as 24 hex digits.
std::string UidHex(const unsigned char uid[12]);
