#include "app/cli/cli_json.h"

#include "app/adapter_report.h"
#include "app/cli/cli_console.h"

// Indent -1 selects the compact form; a newline within a string is escaped, so a document never
// spans lines.
std::string CliJsonText(const CliJson& j) { return j.dump(-1, ' ', false, CliJson::error_handler_t::replace); }

void CliJsonPrint(const CliJson& j) { ConsoleLine(stdout, CliJsonText(j)); }

// Only the low byte of each part counts: 258 prints as 2, and -1 as 255.
std::string VersionOf(int major, int minor, int patch) {
    return std::to_string(major & 0xFF) + "." + std::to_string(minor & 0xFF) + "." + std::to_string(patch & 0xFF);
}

namespace {

// A missing value becomes null, so its key is still present in the object.
CliJson Optional(const std::optional<std::string>& v) { return v ? CliJson(*v) : CliJson(nullptr); }

// The list's version column without the blank that pads it: "2.00.01",
// "2.01.00(Debug)".
std::string TrimmedColumn(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    // An empty or all-blank column has no first character to cut at, and substr with npos would
    // throw.
    return first == std::string::npos ? "" : text.substr(first);
}

CliJson RowJson(const FirmwareRow& r) {
    CliJson j;
    j["id"] = r.id;
    j["version"] = VersionOf(r.major, r.minor, r.patch);
    j["debug"] = r.debug;
    j["date"] = r.date;
    j["firmwareSize"] = r.firmwareSize;
    j["resourceSize"] = r.resourceSize;
    j["versionText"] = TrimmedColumn(r.columns[0]);
    return j;
}

}  // namespace

CliJson StatusJson(const CliIdentity& d) {
    CliJson j;
    j["deviceType"] = d.deviceType;
    j["hardwareVersion"] = d.hardwareVersion;
    j["model"] = d.model;
    j["uid"] = d.uid;
    j["bootLoader"] = d.bootLoader;
    j["version"] = Optional(d.version);
    j["versionText"] = d.versionText;
    j["bootLoaderVersion"] = Optional(d.bootLoaderVersion);
    j["adapter"] = d.linkKind.empty() ? CliJson(nullptr) : AdapterPlaceJson(d.linkKind, d.adapter);
    return j;
}

CliJson ListJson(const std::vector<FirmwareRow>& rows) {
    // Made an array explicitly, so that no rows print as [] and not as null.
    CliJson array = CliJson::array();
    for (const FirmwareRow& r : rows) array.push_back(RowJson(r));
    return array;
}

CliJson DescribeJson(const FirmwareRow& row, const std::string& description) {
    // Starts from the list's row object, so a field added there appears here too.
    CliJson j = RowJson(row);
    j["description"] = description;
    return j;
}

CliJson MessageJson(const std::string& code, const char* icon, const std::string& text) {
    CliJson j;
    j["type"] = "message";
    j["code"] = code;
    j["icon"] = icon;
    j["text"] = text;
    return j;
}

CliJson ErrorJson(int status, const std::string& code, const std::string& text) {
    CliJson j;
    j["type"] = "error";
    j["status"] = status;
    j["code"] = code;
    j["text"] = text;
    return j;
}

const char* IconWord(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information: return "information";
        case MessageIcon::Warning: return "warning";
        case MessageIcon::Error: return "error";
    }
    return "information";
}
