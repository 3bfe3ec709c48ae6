// tarvel-cli history from outside: a history that exists but cannot be read
// is an error (exit 1, the reason, no wait on a FIFO), --adapter that no
// record matches says so, and without HOME the user database gives the
// history's folder.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/history.h"
#include "sim_process_fixture.h"

#if defined(TARVEL_CLI_PATH)

namespace {

class CliHistoryE2E : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = FreshDirectory("cli_history_e2e");
        path_ = dir_ + "/tarvel/history.jsonl";
        std::filesystem::create_directories(dir_ + "/tarvel");
    }

    RunResult History(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), "history");
        if (env.empty()) env = {"XDG_STATE_HOME=" + dir_};
        env.insert(env.end(), {"XDG_CONFIG_HOME=" + dir_, "LANG=C", "LC_ALL=", "LC_MESSAGES="});
        return RunProgram(TARVEL_CLI_PATH, args, env, "", 30000);
    }

    void Write(const std::string& adapter) {
        HistoryRecord r;
        r.time = "2026-05-20T09:14:03Z";
        r.source = "service 127.0.0.1:2936";
        r.adapter = adapter;
        r.result = kHistoryOk;
        std::ofstream(path_, std::ios::app) << EncodeHistoryLine(r);
    }

    std::string dir_;
    std::string path_;
};

TEST_F(CliHistoryE2E, AHistoryThatCannotBeReadIsAnError) {
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;
        bool asRootToo;  // root reads a file of any mode
    } cases[] = {
        {"a folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }, true},
        {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, true},
        {"no permission",
         [](const std::string& p) { return std::ofstream(p).good() && chmod(p.c_str(), 0) == 0; }, false},
    };
    for (const Case& c : cases) {
        if (!c.asRootToo && geteuid() == 0) continue;
        std::filesystem::remove_all(path_);
        ASSERT_TRUE(c.make(path_)) << c.name;
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--limit", "3"}}) {
            RunResult r = History(args);
            EXPECT_FALSE(r.timedOut) << c.name;
            EXPECT_EQ(r.status, 1) << c.name << ": " << r.out << r.err;
            EXPECT_EQ(r.out, "") << c.name;
            EXPECT_NE(r.err.find("tarvel-cli: The history cannot be read: "), std::string::npos) << c.name << r.err;
            EXPECT_NE(r.err.find(path_), std::string::npos) << c.name << r.err;
        }
        const RunResult r = History({"--json"});
        EXPECT_EQ(r.status, 1) << c.name;
        const auto j = nlohmann::json::parse(r.out, nullptr, false);
        EXPECT_EQ(j.value("code", ""), "history-unreadable") << c.name << ": " << r.out;
    }
}

TEST_F(CliHistoryE2E, AnAdapterThatNoRecordMatches) {
    RunResult r = History({"--adapter", "1-9"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No changes recorded yet (" + path_ + ").\n");
    Write("1-2.3");
    Write("1-2.4");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--adapter", "1-9"},
                                                 {"--adapter", "1-9", "--limit", "2"}}) {
        r = History(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "No change recorded matches the adapter 1-9 (" + path_ + ").\n");
    }
    r = History({"--adapter", "1-2.4", "--limit", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("adapter 1-2.4"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("adapter 1-2.3"), std::string::npos) << r.out;
    r = History({"--json", "--adapter", "1-9"});
    EXPECT_EQ(r.out, "[]\n");
}

// Cron and service jobs run without HOME, or with a relative one: the
// history then lives in the home folder the user database gives, never
// below the working folder.
TEST_F(CliHistoryE2E, WithoutHomeTheUserDatabaseGivesTheFolder) {
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    const std::string expected = std::string(user->pw_dir) + "/.local/state/tarvel/history.jsonl";
    for (const std::vector<std::string>& env : {std::vector<std::string>{"HOME", "XDG_STATE_HOME"},
                                                {"HOME=relative/home", "XDG_STATE_HOME=state"}}) {
        // No record of this adapter exists anywhere: the answer names the file.
        const RunResult r = History({"--adapter", "tcp:1"}, env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("(" + expected + ")"), std::string::npos) << env[0] << ": " << r.out << r.err;
    }
}

}  // namespace

#endif
