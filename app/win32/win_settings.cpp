/*
 * Loads and saves the settings through three sources in turn: the stored values, then the keyring
 * password, then the process environment. Saving checks the values first, then writes the
 * registry, and the password goes to the keyring last.
 */
#include "app/win32/win_settings.h"

#include <windows.h>

#include <cstdlib>

#include "app/keyring/keyring.h"
#include "app/settings_store.h"
#include "app/stored_settings.h"
#include "app/win32/win32_window.h"

namespace {

void WriteString(HKEY key, const char* name, const std::string& value) {
    const std::wstring w = Widen(value);
    // The byte count includes the terminating null that REG_SZ data needs: "443" is stored as 4 *
    // 2 = 8 bytes.
    RegSetValueExW(key, Widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                   static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

void LoadWindowsSettings(TarvelSettings* settings, std::vector<std::string>* warnings) {
    LoadStoredSettings(settings, warnings);
    const EnvLookup env = [](const char* name) { return std::getenv(name); };
    ApplyKeyringPassword(settings, &KeyringReadPassword, env, warnings);
    ApplyProcessEnvironment(settings, warnings);
}

bool SaveWindowsSettings(const TarvelSettings& settings, std::string* error) {
    *error = CheckCloudSettings(settings);
    // An empty text means accepted; a refusal returns before anything is written.
    if (!error->empty()) return false;
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kStoredSettingsRegistryKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        *error = "cannot open HKEY_CURRENT_USER\\Software\\Tarvel";
        return false;
    }
    WriteString(key, kKeyCloudHost, settings.cloudHost);
    WriteString(key, kKeyCloudPort, std::to_string(settings.cloudPort));
    WriteString(key, kKeyCloudAccount, settings.cloudAccount);
    RegCloseKey(key);
    // By now host, port and account are already in the registry, so false here concerns the
    // password alone.
    return KeyringWritePassword(settings.cloudPassword, error);
}
