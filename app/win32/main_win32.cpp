// Start-up of the Windows dialog.
#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "app/language.h"
#include "app/log_file.h"
#include "app/settings.h"
#include "app/win32/resource.h"
#include "app/win32/win32_window.h"
#include "app/win32/win_settings.h"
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
    TarvelSettings settings;
    std::vector<std::string> warnings;
    LoadWindowsSettings(&settings, &warnings);
    Win32Window window(instance, settings, SystemDefaultLanguageId(), warnings);
    window.Run();
    return 0;
}
