// The XDG base directory rules: $XDG_STATE_HOME when it is an absolute path
// (a relative one is to be ignored), else ~/.local/state. The home folder is
// $HOME when that is absolute, else the one the user database gives this
// user: cron and service jobs often run without HOME, and a relative one
// would put the history wherever the job happens to start. With neither,
// there is no place: a history in the working folder would be scattered and
// lost, so none is kept (the writers and `history` say so).
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/history.h"

namespace {

// Enough for every entry but the most unusual; a larger one is asked for.
constexpr size_t kUserEntryBytes = 4096;
constexpr size_t kMaxUserEntryBytes = 1 << 20;

std::string UserDatabaseHome() {
    std::vector<char> buffer(kUserEntryBytes);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int e = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (e == ERANGE && buffer.size() < kMaxUserEntryBytes) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return e == 0 && found && found->pw_dir && found->pw_dir[0] == '/' ? found->pw_dir : "";
    }
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return home;
    return UserDatabaseHome();
}

}  // namespace

std::string HistoryFilePath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::string(state) + "/tarvel/history.jsonl";
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/state/tarvel/history.jsonl";
}
