// Where the history is kept on Linux: $XDG_STATE_HOME when absolute, else
// ~/.local/state with ~ from an absolute $HOME, else from the user database;
// with none of them, nowhere (and the window's log neither), never in the
// working folder.
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/history.h"
#include "app/log_file.h"

namespace {

// The user database as a case sets it (none: the user has no entry).
std::optional<std::string> userHome;

}  // namespace

// This program's own definition comes before the C library's: the history's
// place reads the case's user database.
extern "C" int getpwuid_r(uid_t uid, passwd* entry, char* /*buffer*/, size_t /*size*/, passwd** found) {
    *found = nullptr;
    if (!userHome) return 0;
    std::memset(entry, 0, sizeof *entry);
    entry->pw_uid = uid;
    entry->pw_dir = userHome->data();
    *found = entry;
    return 0;
}

namespace {

void SetOrUnset(const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
}

TEST(HistoryPath, FromTheStateFolderTheHomeOrTheUserDatabase) {
    const std::string savedState = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const bool hadState = std::getenv("XDG_STATE_HOME"), hadHome = std::getenv("HOME");
    struct Case {
        const char* state;
        const char* home;
        std::optional<std::string> user;
        std::string path;
    } cases[] = {
        {"/s", "/h", "/u", "/s/tarvel/history.jsonl"},
        {"relative", "/h", "/u", "/h/.local/state/tarvel/history.jsonl"},
        {nullptr, "/h", "/u", "/h/.local/state/tarvel/history.jsonl"},
        {nullptr, nullptr, "/u", "/u/.local/state/tarvel/history.jsonl"},
        {"", "", "/u", "/u/.local/state/tarvel/history.jsonl"},
        {nullptr, "relative/home", "/u", "/u/.local/state/tarvel/history.jsonl"},
        {nullptr, nullptr, std::nullopt, ""},
        {nullptr, "relative", "also/relative", ""},
        {nullptr, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SetOrUnset("XDG_STATE_HOME", c.state);
        SetOrUnset("HOME", c.home);
        userHome = c.user;
        EXPECT_EQ(HistoryFilePath(), c.path) << (c.state ? c.state : "(unset)") << " " << (c.home ? c.home : "(unset)")
                                             << " " << c.user.value_or("(no entry)");
        const std::string log = c.path.empty() ? "" : c.path.substr(0, c.path.rfind('/') + 1) + "tarvel.log";
        EXPECT_EQ(WindowLogFilePath(), log);
    }
    userHome.reset();
    SetOrUnset("XDG_STATE_HOME", hadState ? savedState.c_str() : nullptr);
    SetOrUnset("HOME", hadHome ? savedHome.c_str() : nullptr);
}

}  // namespace
