// The settings through QSettings: an INI file under the user's
// configuration directory (the file SettingsFilePath names, which the
// terminal front end reads too). The password is kept in the keyring.
#pragma once

#include <string>
#include <vector>

#include "app/settings.h"

// The file's values over the defaults; bad values are skipped with a warning.
void LoadQtSettings(TarvelSettings* settings, std::vector<std::string>* warnings);
// Writes every setting except the password; false when the file cannot be
// written.
bool SaveQtSettings(const TarvelSettings& settings);
// What a run uses: defaults, the file, the keyring's password, then the
// TARVEL_* variables of the environment.
TarvelSettings LoadRunSettings(std::vector<std::string>* warnings);
