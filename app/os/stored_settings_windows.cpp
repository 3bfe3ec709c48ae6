// On Windows the settings live under HKEY_CURRENT_USER\Software\Tarvel,
// named like the keys of the Linux settings file and checked the same way.
// Each is read as text (REG_SZ); a port may also be a number (REG_DWORD),
// as a user typing it into the registry editor, or a script, may well
// store it. A value of any other type is skipped with a warning naming it,
// as the settings file's reader names a value it cannot use.
#include <windows.h>

#include <cstring>
#include <map>

#include "app/settings_store.h"
#include "app/stored_settings.h"
#include "app/ui_texts.h"
#include "support/os/win_text_windows.h"

namespace {

constexpr const char* kRegistryPlace = "HKEY_CURRENT_USER\\Software\\Tarvel";

std::string TypeName(DWORD type) {
    switch (type) {
        case REG_SZ: return "REG_SZ";
        case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
        case REG_MULTI_SZ: return "REG_MULTI_SZ";
        case REG_DWORD: return "REG_DWORD";
        case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
        case REG_QWORD: return "REG_QWORD";
        case REG_BINARY: return "REG_BINARY";
        case REG_NONE: return "REG_NONE";
        default: return "type " + std::to_string(type);
    }
}

std::string Replaced(std::string text, const char* token, const std::string& by) {
    const size_t at = text.find(token);
    if (at != std::string::npos) text.replace(at, std::strlen(token), by);
    return text;
}

// One value as the settings take it: true with its text, or false and, when
// it is there but cannot be taken, why.
bool ReadValue(HKEY key, const char* name, bool isPort, std::string* text, std::string* problem) {
    const std::wstring wide = wintext::Widen(name);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, wide.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (type == REG_DWORD && isPort && size == sizeof(DWORD)) {
        DWORD number = 0;
        if (RegQueryValueExW(key, wide.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size) !=
            ERROR_SUCCESS)
            return false;
        *text = std::to_string(number);
        return true;
    }
    if (type != REG_SZ) {
        const SettingsTextId id = isPort ? SettingsTextId::RegistryTextOrNumber : SettingsTextId::RegistryTextOnly;
        *problem = Replaced(SettingsText(id), "%TYPE%", TypeName(type));
        return false;
    }
    // Room for a null, which a stored string need not end in.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, wide.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &got) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    value.resize(got / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    *text = wintext::Narrow(value.c_str());
    return true;
}

}  // namespace

void LoadStoredSettings(TarvelSettings* settings, std::vector<std::string>* warnings) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kStoredSettingsRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    std::map<std::string, std::string> values;
    for (const char* name :
         {kKeyCloudHost, kKeyCloudPort, kKeyCloudAccount, kKeyLinkServicePort, kKeySerialPort, kKeyAdapter}) {
        const bool isPort = std::strcmp(name, kKeyCloudPort) == 0 || std::strcmp(name, kKeyLinkServicePort) == 0;
        std::string text, problem;
        if (ReadValue(key, name, isPort, &text, &problem)) values[name] = text;
        else if (!problem.empty() && warnings) warnings->push_back(StoredPlace(kRegistryPlace, name) + ": " + problem);
    }
    RegCloseKey(key);
    ApplyStoredValues(values, kRegistryPlace, settings, warnings);
}

const char* PasswordPlace(Language language) {
    return SettingsText(SettingsTextId::CredentialManagerPlace, language);
}
