// The history of changes: one JSON object a line in history.jsonl, appended
// for every change that got past its question (and every package file that
// was refused), from the window and from tarvel-cli alike. A line is written
// in one append (support/cm_file.h), so lines of processes side by side never
// mix and a crash leaves at worst the last line cut short; readers skip any
// line that does not parse. No password or account is ever recorded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Results of a change.
constexpr const char* kHistoryOk = "ok";
constexpr const char* kHistoryFailed = "failed";
constexpr const char* kHistoryRefused = "refused";      // a check refused the package; nothing was written
constexpr const char* kHistoryAbandoned = "abandoned";  // the window closed or the program ended mid-change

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
};

// $XDG_STATE_HOME/tarvel/history.jsonl (default ~/.local/state/tarvel/); on
// Windows %LOCALAPPDATA%\Tarvel\history.jsonl.
std::string HistoryFilePath();

// The record as one line of JSON, newline included.
std::string EncodeHistoryLine(const HistoryRecord& r);
// False for a line that is not a whole record (a torn last line, garbage).
bool DecodeHistoryLine(std::string_view line, HistoryRecord* out);

bool AppendHistory(const std::string& path, const HistoryRecord& r, std::string* error);

// The records of the file, oldest first; with `limit` above 0 only the
// newest `limit`. *skipped counts the lines that were not records.
std::vector<HistoryRecord> ReadHistory(const std::string& path, size_t limit, size_t* skipped);

// The records as one JSON array (exactly the fields above, in that order).
std::string HistoryJsonArray(const std::vector<HistoryRecord>& records);

// "012345...": the controller's 12-byte identifier as 24 hex digits.
std::string UidHex(const unsigned char uid[12]);
