// The settings kept between runs where this OS keeps them: host, port and
// account in the settings file on Linux (SettingsFilePath), under
// HKEY_CURRENT_USER\Software\Tarvel on Windows. The password is not among
// them: it lives in the system's keyring (app/keyring).
#pragma once

#include <string>
#include <vector>

#include "app/language.h"
#include "app/settings.h"

// The registry key of the Windows settings (below HKEY_CURRENT_USER).
constexpr const wchar_t* kStoredSettingsRegistryKey = L"Software\\Tarvel";

// The stored values over the defaults in *settings. Nothing stored changes
// nothing; a value that fails its check is skipped with a warning . The StoredSettingsReader of tarvel-cli on every OS
// and of the Windows dialog.
void LoadStoredSettings(TarvelSettings* settings, std::vector<std::string>* warnings);

// Where this OS keeps the password, as a warning about it names the place:
// the system keyring, or the Windows Credential Manager's entry. In a
// language given, since a command line's problems are told in English.
const char* PasswordPlace(Language language);
