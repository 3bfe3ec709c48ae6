#include "app/win32/win_settings.h"

#include <windows.h>
#include <wincred.h>

#include "app/settings_store.h"
#include "app/win32/win32_window.h"

namespace {

constexpr const wchar_t* kRegistryKey = L"Software\\Tarvel";
constexpr const wchar_t* kCredentialTarget = L"Tarvel/cloudPassword";

bool ReadString(HKEY key, const char* name, std::string* out) {
    wchar_t value[512];
    DWORD size = sizeof value;
    DWORD type = 0;
    if (RegQueryValueExW(key, Widen(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    value[size / sizeof(wchar_t) < 512 ? size / sizeof(wchar_t) : 511] = L'\0';
    *out = Narrow(value);
    return true;
}

void WriteString(HKEY key, const char* name, const std::string& value) {
    const std::wstring w = Widen(value);
    RegSetValueExW(key, Widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                   static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

void LoadWindowsSettings(TarvelSettings* settings, std::vector<std::string>* warnings) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRegistryKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        std::string text;
        if (ReadString(key, kKeyCloudHost, &text)) {
            const std::string problem = CheckHost(text);
            if (problem.empty())
                settings->cloudHost = text;
            else
                warnings->push_back(problem);
        }
        if (ReadString(key, kKeyCloudPort, &text)) {
            uint16_t port = 0;
            const std::string problem = CheckPort(text, &port);
            if (problem.empty())
                settings->cloudPort = port;
            else
                warnings->push_back(problem);
        }
        if (ReadString(key, kKeyCloudAccount, &text)) {
            const std::string problem = CheckLoginText("account", text);
            if (problem.empty())
                settings->cloudAccount = text;
            else
                warnings->push_back(problem);
        }
        RegCloseKey(key);
    }
    PCREDENTIALW credential = nullptr;
    if (CredReadW(kCredentialTarget, CRED_TYPE_GENERIC, 0, &credential)) {
        const std::wstring password(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                                    credential->CredentialBlobSize / sizeof(wchar_t));
        settings->cloudPassword = Narrow(password);
        CredFree(credential);
    }
    ApplyProcessEnvironment(settings, warnings);
}

bool SaveWindowsSettings(const TarvelSettings& settings, std::string* error) {
    *error = CheckCloudSettings(settings);
    if (!error->empty()) return false;
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRegistryKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        *error = "cannot open HKEY_CURRENT_USER\\Software\\Tarvel";
        return false;
    }
    WriteString(key, kKeyCloudHost, settings.cloudHost);
    WriteString(key, kKeyCloudPort, std::to_string(settings.cloudPort));
    WriteString(key, kKeyCloudAccount, settings.cloudAccount);
    RegCloseKey(key);
    std::wstring password = Widen(settings.cloudPassword);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(kCredentialTarget);
    credential.CredentialBlobSize = static_cast<DWORD>(password.size() * sizeof(wchar_t));
    credential.CredentialBlob = reinterpret_cast<BYTE*>(password.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = const_cast<wchar_t*>(L"Tarvel");
    const bool stored = CredWriteW(&credential, 0) != 0;
    SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    if (!stored) *error = "cannot store the password in the Windows Credential Manager";
    return stored;
}
