// The settings through QSettings: an INI file under the user's
// configuration directory (the file SettingsFilePath names, which the
// terminal front end reads too). The password is kept in the keyring.
#pragma once

#include <string>
#include <vector>

#include "app/settings.h"
#include "app/settings_store.h"

// The file's values over the defaults, read by the toolkit and checked by
// ApplyStoredValues; bad values are skipped with a warning. The window's StoredSettingsReader.
void LoadQtSettings(TarvelSettings* settings, std::vector<std::string>* warnings);
// Writes every setting except the password and those in `keep`, which stay
// in the file as they are; false when the file cannot be written.
bool SaveQtSettings(const TarvelSettings& settings, const SettingFields& keep = {});
// What the window runs with: the settings loader over this file, the
// keyring and the process environment; every refused value in *warnings.
RunSettings LoadRunSettings(std::vector<std::string>* warnings);
