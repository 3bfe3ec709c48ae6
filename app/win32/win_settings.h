// Settings on Windows: host, port and account under
// HKEY_CURRENT_USER\Software\Tarvel; the password in the Windows Credential
// Manager, never in the registry.
#pragma once

#include <string>
#include <vector>

#include "app/settings.h"

void LoadWindowsSettings(TarvelSettings* settings, std::vector<std::string>* warnings);
// Stores the settings; false with a message when a value is refused.
bool SaveWindowsSettings(const TarvelSettings& settings, std::string* error);
