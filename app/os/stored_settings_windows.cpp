// On Windows the settings live under HKEY_CURRENT_USER\Software\Tarvel, as
// REG_SZ values named like the keys of the Linux settings file, and are
// checked the same way.
#include <windows.h>

#include <map>

#include "app/settings_store.h"
#include "app/stored_settings.h"
#include "support/os/win_text_windows.h"

void LoadStoredSettings(TarvelSettings* settings, std::vector<std::string>* warnings, bool chinese) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kStoredSettingsRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    std::map<std::string, std::string> values;
    for (const char* name :
         {kKeyCloudHost, kKeyCloudPort, kKeyCloudAccount, kKeyLinkServicePort, kKeySerialPort, kKeyAdapter}) {
        wchar_t value[512];
        // Room is kept for the null a stored string need not end in.
        DWORD size = sizeof value - sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(key, wintext::Widen(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value),
                             &size) != ERROR_SUCCESS ||
            type != REG_SZ)
            continue;
        value[size / sizeof(wchar_t)] = L'\0';
        values[name] = wintext::Narrow(value);
    }
    RegCloseKey(key);
    ApplyStoredValues(values, "HKEY_CURRENT_USER\\Software\\Tarvel", settings, warnings, chinese);
}
