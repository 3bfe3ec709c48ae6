// The XDG base directory rules: $XDG_STATE_HOME when it is an absolute
// path (a relative one is to be ignored), else ~/.local/state.
#include <cstdlib>
#include <string>

#include "app/history.h"

std::string HistoryFilePath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    std::string dir;
    if (state && *state == '/') dir = state;
    else if (home && *home) dir = std::string(home) + "/.local/state";
    else dir = ".";
    return dir + "/tarvel/history.jsonl";
}
