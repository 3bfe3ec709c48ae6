// The JSON of tarvel-cli: one vocabulary for every command. Versions are
// "1.2.0" everywhere, with the display text beside them where it helps
// ("versionText"); every message carries a stable "code" beside its
// localised "text". The shapes are a stable interface (the man page
// documents them): fields are added, never renamed or removed.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/window_ops.h"
#include "link/adapter_selector.h"

using CliJson = nlohmann::ordered_json;

// The connected controller, as `status` shows it.
struct CliIdentity {
    uint16_t deviceType = 0;
    uint16_t hardwareVersion = 0;
    std::string model;
    std::string uid;  // 24 hex digits
    bool bootLoader = false;
    // The application's version; none in the boot loader, which reports
    // its own (major.minor) instead.
    std::optional<std::string> version;
    std::optional<std::string> bootLoaderVersion;
    std::string versionText;  // as the window shows it: "APP:V1.02.00"
    // The link the controller is reached through ("hid", "serial", "tcp";
    // empty when none is up) and where its adapter sits.
    std::string linkKind;
    AdapterPlace adapter;
};

// One line of JSON text (no newline), invalid UTF-8 replaced, never thrown.
std::string CliJsonText(const CliJson& j);
// Prints it as one line on standard output.
void CliJsonPrint(const CliJson& j);

// "1.2.0" of a build.
std::string VersionOf(int major, int minor, int patch);

CliJson StatusJson(const CliIdentity& identity);
CliJson ListJson(const std::vector<FirmwareRow>& rows);
CliJson DescribeJson(const FirmwareRow& row, const std::string& description);

// A message line of a change's stream ({"type":"message",...}); `icon` is
// "information", "warning" or "error".
CliJson MessageJson(const std::string& code, const char* icon, const std::string& text);
// The document of a command that failed before it had anything to print,
// or a usage error: {"type":"error","status":N,"code":...,"text":...}.
CliJson ErrorJson(int status, const std::string& code, const std::string& text);
const char* IconWord(MessageIcon icon);
