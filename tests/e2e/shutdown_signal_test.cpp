// SIGINT and SIGTERM to tarvel-cli in every phase of a change: it ends
// promptly with the shell's status for the signal, a signal during the
// write tells the user how to recover the controller, and the change's
// record keeps what standard error said.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "e2e_fixture.h"

namespace {

using namespace e2e;

// The tool aims at well under a second; the bound leaves room for a loaded
// machine and sanitizer builds.
constexpr auto kShutdownBound = 3s;
const char* const kRecoverHint = "the controller may be left in its boot loader";
// Cut in the resource stage, the firmware is already complete.
const char* const kResourceHint = "the firmware is complete, the resource image is not";

enum class Phase { Connecting, LoggingIn, Downloading, StageOne, StageTwo, Question };

struct ShutdownCase {
    const char* name;
    Phase phase;
    int signal;
};

// The case by its name in test reports.
void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.name; }

const ShutdownCase kCases[] = {
    {"ConnectingSigint", Phase::Connecting, SIGINT},     {"ConnectingSigterm", Phase::Connecting, SIGTERM},
    {"LoggingInSigint", Phase::LoggingIn, SIGINT},       {"LoggingInSigterm", Phase::LoggingIn, SIGTERM},
    {"DownloadingSigint", Phase::Downloading, SIGINT},   {"DownloadingSigterm", Phase::Downloading, SIGTERM},
    {"StageOneSigint", Phase::StageOne, SIGINT},         {"StageOneSigterm", Phase::StageOne, SIGTERM},
    {"StageTwoSigint", Phase::StageTwo, SIGINT},         {"StageTwoSigterm", Phase::StageTwo, SIGTERM},
    {"QuestionOpenSigint", Phase::Question, SIGINT},     {"QuestionOpenSigterm", Phase::Question, SIGTERM},
};

class ShutdownTest : public ::testing::TestWithParam<ShutdownCase> {};

// The records of `tarvel-cli history --json`, as the user who changed.
nlohmann::json History(const TempDir& dir, uint16_t cloudPort, uint16_t linkPort) {
    CliRun run = FlashRun(dir, cloudPort, linkPort, "1.0.0");
    run.args = {"history", "--json"};
    Child cli;
    if (!StartCli(cli, dir, run) || cli.Wait(kChangeTimeout) != 0) return nullptr;
    return nlohmann::json::parse(cli.Out(), nullptr, false);
}

TEST_P(ShutdownTest, EndsPromptly) {
#if !defined(TARVEL_CLI_PATH) || !defined(TARVEL_DEVSIM_PATH) || !defined(TARVEL_SERVER_PATH)
    GTEST_SKIP() << "the simulators or tarvel-cli are not built";
#else
    const ShutdownCase& c = GetParam();
    TempDir dir;
    Server server;
    Devsim devsim;
    DeadListener blackHole(true), silent(false);
    ASSERT_NE(blackHole.Port(), 0);

    // Slow writes, so a signal finds each stage running: the firmware in
    // blocks 15 ms apart, the resource blocks 15 ms busy each.
    std::vector<std::string> controller{"--type", "6", "--loader-block-delay", "15", "--turbine-block-busy-ms", "15"};
    std::string version = "3.1.2";
    if (c.phase == Phase::Downloading) {
        ASSERT_TRUE(server.Start(dir, {}, TARVEL_LARGE_CATALOGUE));
        controller = {"--type", "6", "--hw", "1"};
        version = "9.0.0";
    } else if (c.phase != Phase::Connecting && c.phase != Phase::LoggingIn) {
        ASSERT_TRUE(server.Start(dir));
    }
    const std::string trace = dir.Path("trace");
    controller.insert(controller.end(), {"--trace", trace});
    ASSERT_TRUE(devsim.Start(dir, controller)) << devsim.Error();
    const uint16_t cloudPort = c.phase == Phase::Connecting ? blackHole.Port()
                               : c.phase == Phase::LoggingIn ? silent.Port()
                                                             : server.Port();
    CliRun run = FlashRun(dir, cloudPort, devsim.Port(), version);
    if (c.phase == Phase::Question)
        run.args.erase(std::find(run.args.begin(), run.args.end(), "--yes"));
    Child cli;
    ASSERT_TRUE(StartCli(cli, dir, run, c.phase == Phase::Question));

    switch (c.phase) {
        case Phase::Connecting:
        case Phase::LoggingIn:
            // The device is found at once; the service never answers: the
            // tool waits for it once the device is announced, and while
            // logging in holds a connection the silent service never accepts.
            ASSERT_TRUE(WaitUntil([&] { return TraceShowsAnnounced(trace); }, kChangeTimeout)) << cli.Err();
            if (c.phase == Phase::LoggingIn) ASSERT_TRUE(silent.HasPendingConnection(kChangeTimeout));
            break;
        case Phase::Downloading:
        case Phase::Question: ASSERT_TRUE(cli.WaitFor("Are you sure", kChangeTimeout)) << cli.Err(); break;
        case Phase::StageOne:
            ASSERT_TRUE(cli.WaitStagePercent("firmware", 5, kChangeTimeout)) << cli.Out() << cli.Err();
            break;
        case Phase::StageTwo:
            ASSERT_TRUE(cli.WaitStagePercent("resource", 20, kChangeTimeout)) << cli.Out() << cli.Err();
            break;
    }
    ASSERT_TRUE(cli.Running()) << cli.Out() << cli.Err();
    const auto signalled = Clock::now();
    cli.Signal(c.signal);
    const int status = cli.Wait(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
    std::printf("shutdown %s: %lld ms\n", c.name, static_cast<long long>(took.count()));
    ASSERT_GE(status, 0) << "still running 10 s after the signal";
    EXPECT_LT(took, kShutdownBound);
    EXPECT_EQ(status, 128 + c.signal) << cli.Out() << cli.Err();
    // The hint names the stage that was cut, and only a cut write has one.
    const bool stageOne = c.phase == Phase::StageOne, stageTwo = c.phase == Phase::StageTwo;
    EXPECT_EQ(cli.Err().find(kRecoverHint) != std::string::npos, stageOne) << cli.Err();
    EXPECT_EQ(cli.Err().find(kResourceHint) != std::string::npos, stageTwo) << cli.Err();

    // A change past its question is recorded as abandoned, with the message
    // shown for it; cut in the resource write, after the firmware's version
    // was verified, with that version.
    const nlohmann::json records = History(dir, cloudPort, devsim.Port());
    ASSERT_TRUE(records.is_array()) << records;
    const bool begun = stageOne || stageTwo || c.phase == Phase::Downloading;
    ASSERT_EQ(records.size(), begun ? 1u : 0u) << records;
    if (!begun) return;
    const nlohmann::json& record = records[0];
    EXPECT_EQ(record["result"], "abandoned") << record;
    const std::string message = record["message"].get<std::string>();
    EXPECT_FALSE(message.empty()) << record;
    EXPECT_NE(cli.Err().find(message + "\n"), std::string::npos) << record << "\n" << cli.Err();
    if (stageTwo) EXPECT_EQ(record["versionAfter"], version) << record;
    else EXPECT_TRUE(record["versionAfter"].is_null()) << record;
#endif
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, ShutdownTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
