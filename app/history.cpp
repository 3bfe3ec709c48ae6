#include "app/history.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "support/cm_file.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A missing value is written as null rather than left out, because the decoder refuses a line that
// lacks the key.
template <typename T>
ordered_json Optional(const std::optional<T>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

// ordered_json keeps the order of insertion, where plain json would sort the keys. A field added
// here needs reading in DecodeHistoryLine too, in the manner of LaterTextField if lines already
// written are to stay readable.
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
    // The type is tested first because get would throw on a value that is not a string.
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
    // Refuses negative numbers and fractions. The range is checked at 64 bits, before narrowing:
    // 4294967297 would otherwise shrink to 1 and pass.
    if (!it->is_number_unsigned() || it->get<uint64_t>() > max) return false;
    *out = static_cast<unsigned>(it->get<uint64_t>());
    return true;
}

// The fields of the file beyond the record's vocabulary, after it.
constexpr const char* kChangeField = "change";
constexpr const char* kWriterField = "writer";
// The one field of a mended cut line.
constexpr const char* kCutField = "cut";

std::string Dump(const ordered_json& j) { return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

}  // namespace

std::string EncodeHistoryLine(const HistoryRecord& r) {
    ordered_json j = ToJson(r);
    if (!r.change.empty()) j[kChangeField] = r.change;
    if (!r.writer.empty()) j[kWriterField] = r.writer;
    return Dump(j) + "\n";
}

bool DecodeHistoryLine(std::string_view line, HistoryRecord* out) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const json j = json::parse(line.begin(), line.end(), nullptr, false);
    if (!j.is_object()) return false;
    HistoryRecord r;
    std::optional<std::string> change, writer;
    const auto seconds = j.find("seconds");
    if (!Text(j, "time", &r.time) || !OptionalUnsigned(j, "deviceType", 0xFFFF, &r.deviceType) ||
        !OptionalUnsigned(j, "hardwareVersion", 0xFFFF, &r.hardwareVersion) || !OptionalTextField(j, "uid", &r.uid) ||
        !OptionalTextField(j, "model", &r.model) || !OptionalTextField(j, "versionBefore", &r.versionBefore) ||
        !OptionalTextField(j, "version", &r.version) || !OptionalTextField(j, "versionAfter", &r.versionAfter) ||
        !Text(j, "source", &r.source) || !LaterTextField(j, "adapter", &r.adapter) || !Text(j, "result", &r.result) ||
        !Text(j, "message", &r.message) || !LaterTextField(j, kChangeField, &change) ||
        !LaterTextField(j, kWriterField, &writer) || seconds == j.end() || !seconds->is_number())
        return false;
    r.seconds = seconds->get<double>();
    r.change = change.value_or("");
    r.writer = writer.value_or("");
    *out = std::move(r);
    return true;
}

bool IsMendedCutLine(std::string_view line) {
    const json j = json::parse(line.begin(), line.end(), nullptr, false);
    return j.is_object() && j.size() == 1 && j.contains(kCutField);
}

std::string MendedCutLine(std::string_view cut) {
    ordered_json j;
    j[kCutField] = std::string(cut);
    return Dump(j) + "\n";
}

bool AppendHistory(const std::string& path, const HistoryRecord& r, std::string* error) {
    return CMAppendLine(path, EncodeHistoryLine(r), error, &MendedCutLine);
}

std::string HistoryJsonItem(const HistoryRecord& record) { return Dump(ToJson(record)); }

std::string HistoryJsonArray(const std::vector<HistoryRecord>& records) {
    std::string out = "[";
    for (const HistoryRecord& r : records) out += (out.size() > 1 ? "," : "") + HistoryJsonItem(r);
    return out + "]";
}

std::string UidHex(const unsigned char uid[12]) {
    std::string out;
    // Two digits and the NUL; "%02x" keeps a leading zero, so 0x0A gives "0a" and the length stays
    // 24.
    char byte[3];
    for (int i = 0; i < 12; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", uid[i]);
        out += byte;
    }
    return out;
}
