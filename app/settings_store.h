// Reading, checking and overriding the settings. The settings file is an
// INI file in the user's configuration directory (the dialog writes it with
// the toolkit; this reader understands what it writes). The password never
// goes into that file: it lives in the system keyring.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"

// Limits of what the service's login and the client can carry.
constexpr size_t kMaxHostChars = 127;
constexpr size_t kMaxLoginUnits = 32;

// Keys of the settings file ([General] section).
constexpr const char* kKeyCloudHost = "cloudHost";
constexpr const char* kKeyCloudPort = "cloudPort";
constexpr const char* kKeyCloudAccount = "cloudAccount";
constexpr const char* kKeyLinkServicePort = "linkServicePort";
constexpr const char* kKeySerialPort = "serialPort";

// Each check returns "" when the value is fine, else a message for the user
// (in Chinese when asked).
std::string CheckHost(std::string_view host, bool chinese = false);
std::string CheckPort(std::string_view text, uint16_t* port, bool chinese = false);
// Account and password (what: "account" or "password"): not empty, at most
// 32 UTF-16 code units.
std::string CheckLoginText(std::string_view what, std::string_view utf8, bool chinese = false);
// All cloud settings at once; the first problem found.
std::string CheckCloudSettings(const TarvelSettings& settings);

// UTF-16 code units of a UTF-8 text (invalid bytes count one each).
size_t Utf16Units(std::string_view utf8);

// $XDG_CONFIG_HOME/tarvel/tarvel.ini, else ~/.config/tarvel/tarvel.ini (on
// Windows %APPDATA%\\tarvel\\tarvel.ini).
std::string SettingsFilePath();

using EnvLookup = std::function<const char*(const char* name)>;

// The settings file's values over the defaults. A missing file changes
// nothing; a value that fails its check is skipped with a warning.
void LoadSettingsFile(const std::string& path, TarvelSettings* settings, std::vector<std::string>* warnings);
// The same for values read from elsewhere (the Windows registry), by key;
// `where` names their place in the warnings.
void ApplyStoredValues(const std::map<std::string, std::string>& values, const std::string& where,
                       TarvelSettings* settings, std::vector<std::string>* warnings);
// TARVEL_CLOUD_HOST, TARVEL_CLOUD_PORT, TARVEL_CLOUD_ACCOUNT,
// TARVEL_CLOUD_PASSWORD, TARVEL_LINK_PORT and TARVEL_SERIAL_PORT override
// the settings for this run; they are never saved. A value that fails its
// check is skipped with a warning.
void ApplyEnvironment(TarvelSettings* settings, const EnvLookup& lookup, std::vector<std::string>* warnings);
// The same for the process environment.
void ApplyProcessEnvironment(TarvelSettings* settings, std::vector<std::string>* warnings);
