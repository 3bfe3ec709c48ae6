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
// The adapter to use when several are plugged in (link/adapter_selector.h);
// empty: the first link that connects, as without a choice.
constexpr const char* kKeyAdapter = "adapter";

// Each check returns "" when the value is fine, else a message for the user
// in the language chosen (app/language.h), as every text below.
std::string CheckHost(std::string_view host);
std::string CheckPort(std::string_view text, uint16_t* port);
// Account and password (what: "account" or "password"): not empty, at most
// 32 UTF-16 code units.
std::string CheckLoginText(std::string_view what, std::string_view utf8);
// An adapter selector (empty: none), trimmed of blanks around it.
std::string CheckAdapterSelector(std::string_view text);
// All cloud settings at once; the first problem found.
std::string CheckCloudSettings(const TarvelSettings& settings);

// UTF-16 code units of a UTF-8 text (invalid bytes count one each).
size_t Utf16Units(std::string_view utf8);

// $XDG_CONFIG_HOME/tarvel/tarvel.ini, else ~/.config/tarvel/tarvel.ini (on
// Windows %APPDATA%\\tarvel\\tarvel.ini).
std::string SettingsFilePath();

using EnvLookup = std::function<const char*(const char* name)>;

// The variables that override a setting for one run.
constexpr const char* kEnvCloudHost = "TARVEL_CLOUD_HOST";
constexpr const char* kEnvCloudPort = "TARVEL_CLOUD_PORT";
constexpr const char* kEnvCloudAccount = "TARVEL_CLOUD_ACCOUNT";
constexpr const char* kEnvCloudPassword = "TARVEL_CLOUD_PASSWORD";
constexpr const char* kEnvLinkPort = "TARVEL_LINK_PORT";
constexpr const char* kEnvSerialPort = "TARVEL_SERIAL_PORT";
constexpr const char* kEnvAdapter = "TARVEL_ADAPTER";
// Where the links look for the adapter and the serial port: the root of a
// sysfs tree (/sys unless set). For tests and diagnosis with a tree laid
// out elsewhere; never a stored setting.
constexpr const char* kEnvSysfsRoot = "TARVEL_SYSFS_ROOT";

// A set of settings: those this run's environment gave, or those a save
// leaves as they are stored.
struct SettingFields {
    bool cloudHost = false;
    bool cloudPort = false;
    bool cloudAccount = false;
    bool cloudPassword = false;
    bool linkServicePort = false;
    bool serialPort = false;
    bool adapter = false;
    bool Any() const {
        return cloudHost || cloudPort || cloudAccount || cloudPassword || linkServicePort || serialPort || adapter;
    }
};

// What a front end runs with: the stored settings (defaults, the settings
// file or registry, the keyring's password), the environment's values of
// this run over them, and which fields the environment gave.
struct RunSettings {
    TarvelSettings stored;
    TarvelSettings effective;
    SettingFields overridden;
};

// The settings file's values over the defaults. A missing file changes
// nothing; a value that fails its check is skipped with a warning. An empty
// account is taken as it is: it means no login (the client never connects),
// where falling back to the built-in one would log in as someone the user
// did not choose.
void LoadSettingsFile(const std::string& path, TarvelSettings* settings, std::vector<std::string>* warnings);
// The same for values read from elsewhere (the toolkit's reader of the
// file, the Windows registry), by key; each warning names their place
// (`where`) and the key: "WHERE (cloudPort): The port must be ...".
void ApplyStoredValues(const std::map<std::string, std::string>& values, const std::string& where,
                       TarvelSettings* settings, std::vector<std::string>* warnings);
// A stored value's problem names its place and its key: "FILE (cloudPort):
// The port must be ...", so that the user knows which line (or registry
// value) to mend.
std::string StoredPlace(const std::string& where, const char* key);
// TARVEL_CLOUD_HOST, TARVEL_CLOUD_PORT, TARVEL_CLOUD_ACCOUNT,
// TARVEL_CLOUD_PASSWORD, TARVEL_LINK_PORT, TARVEL_SERIAL_PORT and TARVEL_ADAPTER override
// the settings for this run; they are never saved (nor is TARVEL_SYSFS_ROOT,
// which only moves the device search). An empty variable counts
// as unset. A value that fails its check is skipped with a warning;
// *applied, when given, gets the fields that were set.
void ApplyEnvironment(TarvelSettings* settings, const EnvLookup& lookup, std::vector<std::string>* warnings,
                      SettingFields* applied = nullptr);
// The same for the process environment.
void ApplyProcessEnvironment(TarvelSettings* settings, std::vector<std::string>* warnings,
                             SettingFields* applied = nullptr);

// Reads the keyring's password: (password, error) -> true when it holds one.
using PasswordReader = std::function<bool(std::string* password, std::string* error)>;
// The keyring's password over the one in *settings, unless the environment
// gives a valid password for this run: that one wins, and asking a keyring
// that does not answer would hold up the start for seconds. An empty
// password kept there is taken (no login), one over 32 characters is
// skipped with a warning. No keyring, or none kept there, changes nothing.
void ApplyKeyringPassword(TarvelSettings* settings, const PasswordReader& read, const EnvLookup& lookup,
                          std::vector<std::string>* warnings);

// Where a face keeps its settings between runs (the settings file, the
// toolkit's reader of it, the Windows registry): the stored values over the
// defaults in *settings, each checked as ApplyStoredValues checks it.
using StoredSettingsReader =
    std::function<void(TarvelSettings* settings, std::vector<std::string>* warnings)>;

// What a face reads its settings from.
struct SettingsSources {
    StoredSettingsReader readStored;
    PasswordReader readPassword;
    EnvLookup env;
};

// The settings every face runs with, read in one order. `stored`: the
// stored values over the defaults, and the keyring's password over the
// built-in one; `effective`: this run's environment over those. The
// password thus comes from a valid TARVEL_CLOUD_PASSWORD, else the
// keyring, else the built-in default. Stored values and the keyring's
// password that are refused go to *warnings, environment values that are
// refused to *refused (a face that only warns passes the same list twice).
RunSettings LoadRunSettings(const SettingsSources& from, std::vector<std::string>* warnings,
                            std::vector<std::string>* refused);

// Why the client does not log in with these settings: "" when account and
// password are both set, else a sentence saying which is missing and that
// the firmware service is not contacted.
std::string MissingLoginText(const TarvelSettings& settings);

// The one message a window shows at start about its settings: those that
// were refused (`refused`, as the loaders word them) and, when the login is
// missing, why the service is not contacted, followed by `fixHint` (where
// this window's user sets it). "" when there is nothing to say.
std::string StartNotesText(const std::vector<std::string>& refused, const TarvelSettings& settings,
                           const std::string& fixHint);
