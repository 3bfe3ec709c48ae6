// Start-up of the Windows dialog.
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/language.h"
#include "app/log_file.h"
#include "app/keyring/keyring.h"
#include "app/settings_store.h"
#include "app/stored_settings.h"
#include "app/win32/resource.h"
#include "app/win32/win32_window.h"
#include "support/cm_process.h"
#include "support/cm_socket.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // The password is held in memory while the tool runs: no dump of it.
    CMDisableCoreDumps();
    // The standard set of window classes, list view and progress bar among them.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    if (!CMSocketStartup()) {
        wchar_t text[256] = {};
        LoadStringW(instance, IDP_SOCKETS_INIT_FAILED, text, 256);
        MessageBoxW(nullptr, text, L"Tarvel", MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }

    // Declared before the window, so that it outlives the window's workers.
    const LogOffAtExit logOff;
    StartWindowLog();
    // The registry's values, the Credential Manager's password and this
    // run's environment; every refused value is said once in the window.
    const uint16_t langId = SystemDefaultLanguageId();
    ChooseLanguage(LanguageOf(langId));
    std::vector<std::string> warnings;
    const SettingsSources sources{&LoadStoredSettings, &KeyringReadPassword,
                                  [](const char* name) { return std::getenv(name); }};
    const TarvelSettings settings =
        LoadRunSettings(sources, &warnings, &warnings).effective;
    Win32Window window(instance, settings, langId, warnings);
    window.Run();
    return 0;
}
