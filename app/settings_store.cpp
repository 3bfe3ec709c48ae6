#include "app/settings_store.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "app/stored_settings.h"
#include "app/ui_texts.h"
#include "link/adapter_selector.h"
#include "support/printable_text.h"

namespace {

// A carriage return is cut at the end only, so a file with CRLF line ends reads like one with LF.
// The result is a copy and does not depend on the text passed in.
std::string Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

// An INI value as the toolkit writes it: plain, or in double quotes with
// backslash escapes.
std::string IniValue(std::string_view raw) {
    std::string v = Trim(raw);
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return v;
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        // An escape counts only when the character after the backslash lies before the closing
        // quote. A backslash right before that quote, as in "a\", is therefore kept as a plain
        // character.
        if (v[i] == '\\' && i + 2 < v.size()) {
            const char next = v[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            out += v[i];
        }
    }
    return out;
}

// Keys of the [General] section (the toolkit's section for plain keys).
std::map<std::string, std::string> ReadGeneralSection(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    // Keys that stand before the first section header count as general ones.
    bool general = true;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[') {
            general = t == "[General]";
            continue;
        }
        const size_t eq = t.find('=');
        if (!general || eq == std::string::npos) continue;
        // Only the first equals sign splits the line, so a=b=c gives key a with value b=c. A key
        // that appears twice keeps its last value.
        values[Trim(std::string_view(t).substr(0, eq))] = IniValue(std::string_view(t).substr(eq + 1));
    }
    return values;
}

// Callers that do not want warnings pass null.
void Warn(std::vector<std::string>* warnings, const std::string& where, const std::string& problem) {
    if (warnings) warnings->push_back(where + ": " + problem);
}


std::string LinkServiceProblem(const std::string& problem) {
    return SettingsText(SettingsTextId::LinkServicePrefix) + problem;
}

}  // namespace

std::string StoredPlace(const std::string& where, const char* key) { return where + " (" + key + ")"; }

// Takes each sequence's length from its lead byte. Only four-byte sequences lie outside the basic
// plane and need a surrogate pair: C3 A9 counts as one unit, F0 9F 98 80 as two.
size_t Utf16Units(std::string_view utf8) {
    size_t units = 0;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        // A sequence cut off by the end of the text is counted byte by byte, which also keeps the
        // index within it.
        if (i + len > utf8.size()) len = 1;
        units += len == 4 ? 2 : 1;
        i += len;
    }
    return units;
}

std::string CheckHost(std::string_view host) {
    if (host.empty()) return SettingsText(SettingsTextId::HostEmpty);
    if (host.size() > kMaxHostChars) return SettingsText(SettingsTextId::HostTooLong);
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) return SettingsText(SettingsTextId::HostCharacters);
    }
    return "";
}

std::string CheckPort(std::string_view text, uint16_t* port) {
    const char* problem = SettingsText(SettingsTextId::PortRange);
    const std::string t = Trim(text);
    if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return problem;
    const long value = std::strtol(t.c_str(), nullptr, 10);
    if (value < 1 || value > 65535) return problem;
    if (port) *port = static_cast<uint16_t>(value);
    return "";
}

std::string CheckLoginText(std::string_view what, std::string_view utf8) {
    const bool account = what == "account";
    if (utf8.empty())
        return SettingsText(account ? SettingsTextId::AccountEmpty : SettingsTextId::PasswordEmpty);
    if (Utf16Units(utf8) > kMaxLoginUnits)
        return SettingsText(account ? SettingsTextId::AccountTooLong : SettingsTextId::PasswordTooLong);
    // The account is shown (a refused login names it) and logged; an
    // escape sequence in it would reach the terminal. A password is never
    // shown: any character it holds is the user's.
    if (account && CMHoldsControlCharacters(utf8)) return SettingsText(SettingsTextId::AccountCharacters);
    return "";
}

std::string CheckAdapterSelector(std::string_view text) {
    AdapterSelector selector;
    const std::string problem = AdapterSelectorText(ParseAdapterSelector(text, &selector));
    return problem.empty() ? problem : SettingsText(SettingsTextId::AdapterPrefix) + problem;
}

std::string CheckCloudSettings(const TarvelSettings& s) {
    std::string problem = CheckHost(s.cloudHost);
    if (problem.empty()) problem = CheckPort(std::to_string(s.cloudPort), nullptr);
    if (problem.empty()) problem = CheckLoginText("account", s.cloudAccount);
    if (problem.empty()) problem = CheckLoginText("password", s.cloudPassword);
    return problem;
}

std::string SettingsFilePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string dir;
    const char* home = std::getenv("HOME");
    const char* appData = std::getenv("APPDATA");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory specification asks. With
    // HOME=/home/u and no XDG variable the result is /home/u/.config/tarvel/tarvel.ini.
    if (xdg && *xdg == '/') dir = xdg;
    else if (home && *home) dir = std::string(home) + "/.config";
    else if (appData && *appData) dir = appData;  // Windows: the roaming profile
    else dir = ".";
    return dir + "/tarvel/tarvel.ini";
}

void LoadSettingsFile(const std::string& path, TarvelSettings* s, std::vector<std::string>* warnings) {
    ApplyStoredValues(ReadGeneralSection(path), path, s, warnings);
}

void ApplyStoredValues(const std::map<std::string, std::string>& values, const std::string& where,
                       TarvelSettings* s, std::vector<std::string>* warnings) {
    auto get = [&](const char* key) -> const std::string* {
        const auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    };
    if (const std::string* v = get(kKeyCloudHost)) {
        const std::string problem = CheckHost(*v);
        if (problem.empty()) s->cloudHost = *v;
        else Warn(warnings, StoredPlace(where, kKeyCloudHost), problem);
    }
    if (const std::string* v = get(kKeyCloudPort)) {
        const std::string problem = CheckPort(*v, &s->cloudPort);
        if (!problem.empty()) Warn(warnings, StoredPlace(where, kKeyCloudPort), problem);
    }
    if (const std::string* v = get(kKeyCloudAccount)) {
        const std::string problem = v->empty() ? "" : CheckLoginText("account", *v);
        if (problem.empty()) s->cloudAccount = *v;
        else Warn(warnings, StoredPlace(where, kKeyCloudAccount), problem);
    }
    if (const std::string* v = get(kKeyLinkServicePort)) {
        const std::string problem = CheckPort(*v, &s->link.linkServicePort);
        if (!problem.empty())
            Warn(warnings, StoredPlace(where, kKeyLinkServicePort), LinkServiceProblem(problem));
    }
    if (const std::string* v = get(kKeySerialPort)) s->link.serialPort = *v;
    if (const std::string* v = get(kKeyAdapter)) {
        const std::string value = Trim(*v);
        const std::string problem = CheckAdapterSelector(value);
        if (problem.empty()) s->link.adapter = value;
        else Warn(warnings, StoredPlace(where, kKeyAdapter), problem);
    }
}

void ApplyEnvironment(TarvelSettings* s, const EnvLookup& lookup, std::vector<std::string>* warnings,
                      SettingFields* applied) {
    SettingFields set;
    auto get = [&](const char* name) -> const char* {
        const char* v = lookup(name);
        return v && *v ? v : nullptr;
    };
    if (const char* v = get(kEnvCloudHost)) {
        const std::string problem = CheckHost(v);
        if (problem.empty()) s->cloudHost = v;
        else Warn(warnings, kEnvCloudHost, problem);
        set.cloudHost = problem.empty();
    }
    if (const char* v = get(kEnvCloudPort)) {
        const std::string problem = CheckPort(v, &s->cloudPort);
        if (!problem.empty()) Warn(warnings, kEnvCloudPort, problem);
        set.cloudPort = problem.empty();
    }
    if (const char* v = get(kEnvCloudAccount)) {
        const std::string problem = CheckLoginText("account", v);
        if (problem.empty()) s->cloudAccount = v;
        else Warn(warnings, kEnvCloudAccount, problem);
        set.cloudAccount = problem.empty();
    }
    if (const char* v = get(kEnvCloudPassword)) {
        // The message names the variable, never its value.
        const std::string problem = CheckLoginText("password", v);
        if (problem.empty()) s->SetPassword(v);
        else Warn(warnings, kEnvCloudPassword, problem);
        set.cloudPassword = problem.empty();
    }
    if (const char* v = get(kEnvLinkPort)) {
        const std::string problem = CheckPort(v, &s->link.linkServicePort);
        if (!problem.empty()) Warn(warnings, kEnvLinkPort, problem);
        set.linkServicePort = problem.empty();
    }
    if (const char* v = get(kEnvSerialPort)) {
        s->link.serialPort = v;
        set.serialPort = true;
    }
    if (const char* v = get(kEnvAdapter)) {
        const std::string value = Trim(v);
        const std::string problem = CheckAdapterSelector(value);
        if (problem.empty()) s->link.adapter = value;
        else Warn(warnings, kEnvAdapter, problem);
        set.adapter = problem.empty();
    }
    if (const char* v = get(kEnvSysfsRoot)) s->link.sysfsRoot = v;
    if (applied) *applied = set;
}

void ApplyProcessEnvironment(TarvelSettings* s, std::vector<std::string>* warnings, SettingFields* applied) {
    ApplyEnvironment(s, [](const char* name) { return std::getenv(name); }, warnings, applied);
}

void ApplyKeyringPassword(TarvelSettings* s, const PasswordReader& read, const EnvLookup& lookup,
                          std::vector<std::string>* warnings) {
    const char* fromEnv = lookup(kEnvCloudPassword);
    if (fromEnv && *fromEnv && CheckLoginText("password", fromEnv).empty()) return;
    std::string password, error;
    if (!read(&password, &error)) return;
    const std::string problem = password.empty() ? "" : CheckLoginText("password", password);
    if (problem.empty()) s->SetPassword(password);
    else Warn(warnings, PasswordPlace(ChosenLanguage()), problem);
    CMWipeString(password);
}

RunSettings LoadRunSettings(const SettingsSources& from, std::vector<std::string>* warnings,
                            std::vector<std::string>* refused) {
    RunSettings run;
    from.readStored(&run.stored, warnings);
    ApplyKeyringPassword(&run.stored, from.readPassword, from.env, warnings);
    run.effective = run.stored;
    ApplyEnvironment(&run.effective, from.env, refused, &run.overridden);
    return run;
}

std::string MissingLoginText(const TarvelSettings& s) {
    const bool noAccount = s.cloudAccount.empty();
    const bool noPassword = s.cloudPassword.empty();
    if (!noAccount && !noPassword) return "";
    const SettingsTextId id = noAccount && noPassword ? SettingsTextId::NoAccountNoPassword
                              : noAccount             ? SettingsTextId::NoAccount
                                                      : SettingsTextId::NoPassword;
    return SettingsText(id);
}

std::string StartNotesText(const std::vector<std::string>& refused, const TarvelSettings& settings,
                           const std::string& fixHint) {
    std::string text;
    if (!refused.empty()) {
        text = SettingsText(SettingsTextId::RefusedHeading);
        for (const std::string& r : refused) text += "\n• " + r;
    }
    const std::string missing = MissingLoginText(settings);
    if (!missing.empty()) {
        if (!text.empty()) text += "\n\n";
        text += missing + " " + fixHint;
    }
    return text;
}
