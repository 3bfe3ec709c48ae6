// The Windows places of the settings: the registry values under
// HKEY_CURRENT_USER\Software\Tarvel and the password in the Credential
// Manager, read back through the same loader the dialog and tarvel-cli use.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/keyring/keyring.h"
#include "app/settings_store.h"
#include "app/stored_settings.h"
#include "language_scope.h"

namespace {

// Starts and ends with no stored settings, so that runs do not see each
// other's values.
class StoredSettingsWindows : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    static void Clear() {
        RegDeleteTreeW(HKEY_CURRENT_USER, kStoredSettingsRegistryKey);
        CredDeleteW(L"Tarvel/cloudPassword", CRED_TYPE_GENERIC, 0);
    }
    static void Put(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kStoredSettingsRegistryKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        // Stored without the terminating null: a reader must not rely on it.
        RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.data()),
                       static_cast<DWORD>(value.size() * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    static void PutNumber(const wchar_t* name, DWORD value) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kStoredSettingsRegistryKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
    static size_t CountWith(const std::vector<std::string>& warnings, const std::string& text) {
        size_t n = 0;
        for (const std::string& w : warnings) n += w.find(text) != std::string::npos;
        return n;
    }
};

TEST_F(StoredSettingsWindows, NothingStoredKeepsTheDefaults) {
    TarvelSettings s;
    const TarvelSettings defaults;
    std::vector<std::string> warnings;
    LoadStoredSettings(&s, &warnings);
    EXPECT_EQ(s.cloudHost, defaults.cloudHost);
    EXPECT_EQ(s.cloudPort, defaults.cloudPort);
    EXPECT_EQ(s.cloudAccount, defaults.cloudAccount);
    EXPECT_TRUE(warnings.empty());
    std::string password, error;
    EXPECT_FALSE(KeyringReadPassword(&password, &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(StoredSettingsWindows, RegistryValuesAreReadAndChecked) {
    Put(L"cloudHost", L"fw.example.net");
    Put(L"cloudPort", L"7001");
    Put(L"cloudAccount", L"技术员01");
    Put(L"linkServicePort", L"70000");  // out of range: skipped with a warning
    TarvelSettings s;
    const TarvelSettings defaults;
    std::vector<std::string> warnings;
    LoadStoredSettings(&s, &warnings);
    EXPECT_EQ(s.cloudHost, "fw.example.net");
    EXPECT_EQ(s.cloudPort, 7001);
    EXPECT_EQ(s.cloudAccount, "技术员01");
    EXPECT_EQ(s.link.linkServicePort, defaults.link.linkServicePort);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("HKEY_CURRENT_USER\\Software\\Tarvel"), std::string::npos) << warnings[0];
}

// A port may be a number (REG_DWORD), checked as its text is; any other
// value of a type that is not read is named in a warning, and the default
// stays.
TEST_F(StoredSettingsWindows, PortsAsNumbersAndValuesOfOtherTypes) {
    PutNumber(L"cloudPort", 7002);
    PutNumber(L"linkServicePort", 0);                 // out of range, as "0" is
    PutNumber(L"serialPort", 7);                      // a path is text
    Put(L"cloudHost", L"%HOST%", REG_EXPAND_SZ);      // not expanded: not read
    TarvelSettings s;
    const TarvelSettings defaults;
    std::vector<std::string> warnings;
    LoadStoredSettings(&s, &warnings);
    EXPECT_EQ(s.cloudPort, 7002);
    EXPECT_EQ(s.link.linkServicePort, defaults.link.linkServicePort);
    EXPECT_EQ(s.link.serialPort, defaults.link.serialPort);
    EXPECT_EQ(s.cloudHost, defaults.cloudHost);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(CountWith(warnings, "HKEY_CURRENT_USER\\Software\\Tarvel ("), 3u);
    EXPECT_EQ(CountWith(warnings, "(serialPort): It is stored as REG_DWORD, which is not read: store it as REG_SZ "
                                  "(text)."),
              1u);
    EXPECT_EQ(CountWith(warnings, "(cloudHost): It is stored as REG_EXPAND_SZ"), 1u);
    EXPECT_EQ(CountWith(warnings, "(linkServicePort): "), 1u);

    // In Chinese too.
    warnings.clear();
    const LanguageScope inChinese(true);
    LoadStoredSettings(&s, &warnings);
    EXPECT_EQ(CountWith(warnings, "(serialPort): 其类型为 REG_DWORD"), 1u);
}

// A password refused where it is kept names the Credential Manager's entry.
TEST_F(StoredSettingsWindows, RefusedPasswordNamesTheCredentialManager) {
    std::string error;
    ASSERT_TRUE(KeyringWritePassword(std::string(33, 'x'), &error)) << error;
    std::vector<std::string> warnings;
    const SettingsSources sources{&LoadStoredSettings, &KeyringReadPassword,
                                  [](const char*) -> const char* { return nullptr; }};
    LoadRunSettings(sources, &warnings, &warnings);
    EXPECT_EQ(CountWith(warnings, "Windows Credential Manager (Tarvel/cloudPassword): "), 1u);
}

TEST_F(StoredSettingsWindows, PasswordRoundTripsThroughTheCredentialManager) {
    for (const std::string& password : std::vector<std::string>{"s3cret", "密码-ünï", std::string(32, 'x')}) {
        std::string error;
        ASSERT_TRUE(KeyringWritePassword(password, &error)) << error;
        std::string back;
        ASSERT_TRUE(KeyringReadPassword(&back, &error)) << error;
        EXPECT_EQ(back, password);
    }
    // Nothing of it lands in the registry.
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kStoredSettingsRegistryKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD values = 0;
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr);
        RegCloseKey(key);
        EXPECT_EQ(values, 0u);
    }
}

}  // namespace
