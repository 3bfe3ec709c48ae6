// %LOCALAPPDATA%: the history belongs to this machine's controllers, not to
// a roaming profile. When the variable is missing or not an absolute path
// (a service started without the user's environment), the folder is asked
// of the shell; without either there is no place, and none is kept, rather
// than a history in whatever the working folder is.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>

#include "app/history.h"
#include "support/os/win_text_windows.h"

namespace {

// "C:\..." or "\\server\share\...".
bool Absolute(const std::wstring& p) {
    return (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) ||
           (p.size() >= 2 && p[0] == L'\\' && p[1] == L'\\');
}

std::wstring LocalAppData() {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local && Absolute(local)) return local;
    PWSTR known = nullptr;
    std::wstring folder;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK && known && Absolute(known))
        folder = known;
    CoTaskMemFree(known);
    return folder;
}

}  // namespace

std::string HistoryFilePath() {
    const std::wstring dir = LocalAppData();
    return dir.empty() ? std::string() : wintext::Narrow(dir.c_str()) + "\\Tarvel\\history.jsonl";
}
