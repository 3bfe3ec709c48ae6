// %LOCALAPPDATA%: the history belongs to this machine's controllers, not to
// a roaming profile.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "app/history.h"
#include "support/os/win_text_windows.h"

std::string HistoryFilePath() {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    const std::string dir = local && *local ? wintext::Narrow(local) : std::string(".");
    return dir + "\\Tarvel\\history.jsonl";
}
