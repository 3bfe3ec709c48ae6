// On Linux the settings live in the INI file that the dialog writes.
#include "app/settings_store.h"
#include "app/stored_settings.h"
#include "app/ui_texts.h"

void LoadStoredSettings(TarvelSettings* settings, std::vector<std::string>* warnings, bool chinese) {
    LoadSettingsFile(SettingsFilePath(), settings, warnings, chinese);
}

const char* PasswordPlace(bool chinese) { return SettingsText(SettingsTextId::KeyringPlace, chinese); }
