// On Linux the settings live in the INI file that the dialog writes.
#include "app/settings_store.h"
#include "app/stored_settings.h"
#include "app/ui_texts.h"

void LoadStoredSettings(TarvelSettings* settings, std::vector<std::string>* warnings) {
    LoadSettingsFile(SettingsFilePath(), settings, warnings);
}

const char* PasswordPlace(Language language) { return SettingsText(SettingsTextId::KeyringPlace, language); }
