#include "app/history.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <nlohmann/json.hpp>

#include "support/cm_file.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A record is a few hundred bytes; a longer line is no record of ours.
constexpr size_t kMaxLineBytes = 64 * 1024;

template <typename T>
ordered_json Optional(const std::optional<T>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json ToJson(const HistoryRecord& r) {
    ordered_json j;
    j["time"] = r.time;
    j["deviceType"] = Optional(r.deviceType);
    j["hardwareVersion"] = Optional(r.hardwareVersion);
    j["uid"] = Optional(r.uid);
    j["model"] = Optional(r.model);
    j["versionBefore"] = Optional(r.versionBefore);
    j["version"] = Optional(r.version);
    j["versionAfter"] = Optional(r.versionAfter);
    j["source"] = r.source;
    j["adapter"] = Optional(r.adapter);
    j["result"] = r.result;
    j["message"] = r.message;
    // Tenths of a second: what a person reads, and stable in the text.
    j["seconds"] = std::round(r.seconds * 10.0) / 10.0;
    return j;
}

bool Text(const json& j, const char* name, std::string* out) {
    const auto it = j.find(name);
    if (it == j.end() || !it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
}

bool OptionalTextField(const json& j, const char* name, std::optional<std::string>* out) {
    const auto it = j.find(name);
    if (it == j.end()) return false;
    if (it->is_null()) {
        out->reset();
        return true;
    }
    if (!it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
}

// A field that records of older versions do not have: absent is none.
bool LaterTextField(const json& j, const char* name, std::optional<std::string>* out) {
    if (j.find(name) == j.end()) {
        out->reset();
        return true;
    }
    return OptionalTextField(j, name, out);
}

bool OptionalUnsigned(const json& j, const char* name, unsigned max, std::optional<unsigned>* out) {
    const auto it = j.find(name);
    if (it == j.end()) return false;
    if (it->is_null()) {
        out->reset();
        return true;
    }
    if (!it->is_number_unsigned() || it->get<uint64_t>() > max) return false;
    *out = static_cast<unsigned>(it->get<uint64_t>());
    return true;
}

}  // namespace

std::string EncodeHistoryLine(const HistoryRecord& r) {
    return ToJson(r).dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

bool DecodeHistoryLine(std::string_view line, HistoryRecord* out) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const json j = json::parse(line.begin(), line.end(), nullptr, false);
    if (!j.is_object()) return false;
    HistoryRecord r;
    const auto seconds = j.find("seconds");
    if (!Text(j, "time", &r.time) || !OptionalUnsigned(j, "deviceType", 0xFFFF, &r.deviceType) ||
        !OptionalUnsigned(j, "hardwareVersion", 0xFFFF, &r.hardwareVersion) || !OptionalTextField(j, "uid", &r.uid) ||
        !OptionalTextField(j, "model", &r.model) || !OptionalTextField(j, "versionBefore", &r.versionBefore) ||
        !OptionalTextField(j, "version", &r.version) || !OptionalTextField(j, "versionAfter", &r.versionAfter) ||
        !Text(j, "source", &r.source) || !LaterTextField(j, "adapter", &r.adapter) || !Text(j, "result", &r.result) ||
        !Text(j, "message", &r.message) ||
        seconds == j.end() || !seconds->is_number())
        return false;
    r.seconds = seconds->get<double>();
    *out = std::move(r);
    return true;
}

bool AppendHistory(const std::string& path, const HistoryRecord& r, std::string* error) {
    return CMAppendLine(path, EncodeHistoryLine(r), error);
}

std::vector<HistoryRecord> ReadHistory(const std::string& path, size_t limit, size_t* skipped) {
    if (skipped) *skipped = 0;
    std::deque<HistoryRecord> kept;
    auto take = [&](const std::string& line) {
        HistoryRecord r;
        if (line.size() > kMaxLineBytes || !DecodeHistoryLine(line, &r)) {
            if (skipped && !line.empty()) ++*skipped;
            return;
        }
        kept.push_back(std::move(r));
        if (limit > 0 && kept.size() > limit) kept.pop_front();
    };
    // Opened without waiting: a FIFO in the history's place reads as no
    // history instead of holding the command up.
    CMInputFile in;
    std::string error;
    if (in.Open(path, &error) != CMFileResult::Ok) return {};
    std::string line;
    char chunk[16 * 1024];
    long n;
    while ((n = in.Read(chunk, sizeof chunk, &error)) > 0) {
        for (const char* at = chunk; at < chunk + n;) {
            const char* end = std::find(at, static_cast<const char*>(chunk + n), '\n');
            // A line beyond the bound is kept only as far as it shows that
            // it is one: it is skipped whole.
            if (line.size() <= kMaxLineBytes) line.append(at, std::min<size_t>(end - at, kMaxLineBytes + 1 - line.size()));
            if (end == chunk + n) break;
            take(line);
            line.clear();
            at = end + 1;
        }
    }
    take(line);
    return {kept.begin(), kept.end()};
}

std::string HistoryJsonArray(const std::vector<HistoryRecord>& records) {
    ordered_json array = ordered_json::array();
    for (const HistoryRecord& r : records) array.push_back(ToJson(r));
    return array.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string UidHex(const unsigned char uid[12]) {
    std::string out;
    char byte[3];
    for (int i = 0; i < 12; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", uid[i]);
        out += byte;
    }
    return out;
}
