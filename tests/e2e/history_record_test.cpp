// What the history keeps of a change cut off where no handler of the tool
// runs: SIGKILL during the firmware write leaves the line written as the
// write began, which `history` reads as interrupted (as running while the
// program still writes), in text and in --json with the vocabulary of every
// record; running the same change again adds its own record.
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using namespace e2e;
using json = nlohmann::ordered_json;

class HistoryRecordE2E : public ServerE2E {
protected:
    void SetUp() override {
        ServerE2E::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Blocks 15 ms apart: the write is still running when it is killed.
        ASSERT_TRUE(devsim_.Start(dir_, {"--type", "2", "--loader-block-delay", "15", "--flash-out",
                                         dir_.Path("flash.bin")}))
            << devsim_.Error();
    }

    void StartFlash(Child& cli) {
        ASSERT_TRUE(StartCli(cli, dir_, FlashRun(dir_, server_.Port(), devsim_.Port(), "2.0.1")));
    }

    // `tarvel-cli history` with these arguments, as the user who changed.
    std::string History(const std::vector<std::string>& args) {
        CliRun run = FlashRun(dir_, server_.Port(), devsim_.Port(), "2.0.1");
        run.args = {"history"};
        run.args.insert(run.args.end(), args.begin(), args.end());
        Child cli;
        EXPECT_TRUE(StartCli(cli, dir_, run));
        EXPECT_EQ(cli.Wait(kChangeTimeout), 0) << cli.Err();
        return cli.Out();
    }
    json Records() { return json::parse(History({"--json"}), nullptr, false); }

    Devsim devsim_;
};

TEST_F(HistoryRecordE2E, AChangeKilledDuringItsWriteIsRecordedAsInterrupted) {
    Child cli;
    StartFlash(cli);
    ASSERT_TRUE(cli.WaitStagePercent("firmware", 10, kChangeTimeout)) << cli.Out() << cli.Err();
    json records = Records();
    ASSERT_EQ(records.size(), 1u) << records;
    EXPECT_EQ(records[0]["result"], "running");

    cli.Signal(SIGKILL);
    ASSERT_EQ(cli.Wait(10s), 128 + SIGKILL);
    records = Records();
    ASSERT_EQ(records.size(), 1u) << records;
    const json& cut = records[0];
    std::vector<std::string> keys;
    for (const auto& item : cut.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "deviceType", "hardwareVersion", "uid", "model", "versionBefore",
                                              "version", "versionAfter", "source", "adapter", "result", "message",
                                              "seconds"}));
    EXPECT_EQ(cut["result"], "interrupted");
    EXPECT_EQ(cut["deviceType"], 2);
    EXPECT_EQ(cut["uid"], "54564c001122334455667788");
    EXPECT_EQ(cut["versionBefore"], "1.0.0");
    EXPECT_EQ(cut["version"], "2.0.1");
    EXPECT_TRUE(cut["versionAfter"].is_null());
    EXPECT_EQ(cut["adapter"], "tcp:" + std::to_string(devsim_.Port()));
    EXPECT_NE(History({}).find("  interrupted  "), std::string::npos);

    // The same change again recovers the controller: its record follows.
    Child again;
    StartFlash(again);
    ASSERT_EQ(again.Wait(kChangeTimeout), 0) << again.Out() << again.Err();
    records = Records();
    ASSERT_EQ(records.size(), 2u) << records;
    EXPECT_EQ(records[0]["result"], "interrupted");
    EXPECT_EQ(records[1]["result"], "ok");
    EXPECT_EQ(records[1]["versionAfter"], "2.0.1");
    const json newest = json::parse(History({"--json", "--limit", "1"}), nullptr, false);
    EXPECT_EQ(newest, json::array({records[1]}));
}

}  // namespace
