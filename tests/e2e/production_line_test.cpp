// tarvel-cli flash --repeat against a line of simulated controllers
// (tarvel-devsim --line): each unit leaves the bus after its change and the
// next, with another identifier and the old version, arrives. Every unit is
// changed and recorded, the question is asked once, a unit put back is
// skipped, a failed one does not stop the run, and Ctrl+C between units ends
// it with its summary.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "e2e_fixture.h"

namespace {

using namespace e2e;
using nlohmann::json;

// The bus stays empty this long between two units: long enough for the
// tool to see the unit gone, short enough for a quick run.
const std::vector<std::string> kLine = {"--type", "2", "--line-gap-ms", "1200"};

class ProductionLineE2E : public ServerE2E {
protected:
    void StartLine(const std::vector<std::string>& extra) {
        std::vector<std::string> args = kLine;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--flash-out", dir_.Path("flash.bin")});
        ASSERT_TRUE(devsim_.Start(dir_, args)) << devsim_.Error();
    }

    // tarvel-cli with these arguments before the command, the command's own
    // after it, and the scratch user's history.
    void Start(Child& cli, const std::vector<std::string>& before, const std::vector<std::string>& command,
               bool stdinPipe = false, bool yes = true) {
        CliRun run = FlashRun(dir_, server_.Port(), devsim_.Port(), "0.0.0");
        run.args.resize(run.args.size() - 2);  // without "flash VERSION"
        if (!yes) std::erase(run.args, std::string("--yes"));
        run.args.insert(run.args.begin(), before.begin(), before.end());
        run.args.insert(run.args.end(), command.begin(), command.end());
        run.env.push_back("XDG_STATE_HOME=" + dir_.Path("state"));
        ASSERT_TRUE(StartCli(cli, dir_, run, stdinPipe));
    }

    int Run(const std::vector<std::string>& before, const std::vector<std::string>& command, std::string* out) {
        Child cli;
        Start(cli, before, command);
        const int status = cli.Wait(kChangeTimeout);
        *out = cli.Out();
        err_ = cli.Err();
        return status;
    }

    json History() {
        std::string out;
        EXPECT_EQ(Run({}, {"history", "--json"}, &out), 0) << err_;
        return json::parse(out, nullptr, false);
    }

    Devsim devsim_;
    std::string err_;
};

std::vector<json> JsonLines(const std::string& out) {
    std::vector<json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(json::parse(line, nullptr, false));
        EXPECT_TRUE(lines.back().is_object()) << line;
    }
    return lines;
}

// The issue's own case: three units, each running 2.0.1 afterwards, exit 0,
// one history record each.
TEST_F(ProductionLineE2E, ChangesEveryUnitOfTheLine) {
    StartLine({"--line", "3"});
    std::string out;
    ASSERT_EQ(Run({"--json"}, {"flash", "2.0.1", "--repeat", "--count", "3"}, &out), 0) << out << err_;
    std::set<std::string> uids;
    int confirms = 0;
    json summary;
    for (const json& line : JsonLines(out)) {
        if (line["type"] == "confirm") ++confirms;
        if (line["type"] == "summary") summary = line;
        if (line["type"] != "unit") continue;
        EXPECT_EQ(line["result"], "ok") << line;
        EXPECT_EQ(line["code"], "success") << line;
        EXPECT_EQ(line["versionBefore"], "1.0.0") << line;
        EXPECT_EQ(line["versionAfter"], "2.0.1") << line;
        uids.insert(line["uid"].get<std::string>());
    }
    EXPECT_EQ(uids.size(), 3u) << out;
    EXPECT_EQ(confirms, 3) << "each unit's question, answered by --yes";
    EXPECT_EQ(summary, json::parse(R"({"type":"summary","ok":3,"failed":0,"skipped":0,"status":0})"));
    devsim_.Stop();
    EXPECT_EQ(CompareFlash(ReadFile(dir_.Path("flash.bin")), DemoFirmware(2, "2.0.1")), "");

    const json history = History();
    ASSERT_TRUE(history.is_array());
    ASSERT_EQ(history.size(), 3u) << history;
    for (const json& r : history) {
        EXPECT_EQ(r["result"], "ok") << r;
        EXPECT_EQ(r["versionAfter"], "2.0.1") << r;
        EXPECT_EQ(uids.count(r["uid"].get<std::string>()), 1u) << r;
    }
}

// From a package file, answered once on standard input: the unit put back
// after its change is skipped and not changed again.
TEST_F(ProductionLineE2E, AsksOnceAndSkipsAUnitPutBack) {
    const std::string package = dir_.Path("p.zip");
    StartLine({"--line", "3", "--line-replug", "1"});
    std::string out;
    ASSERT_EQ(Run({}, {"download", "2.0.1", "--output", package, "--type", "2", "--hw", "257"}, &out), 0) << err_;
    Child cli;
    Start(cli, {}, {"flash", "--file", package, "--repeat", "--count", "3"}, /*stdinPipe=*/true, /*yes=*/false);
    ASSERT_TRUE(cli.WaitFor("[y/N]", kChangeTimeout)) << cli.Err();
    ASSERT_TRUE(cli.WriteStdin("y\n"));
    const int status = cli.Wait(kChangeTimeout);
    out = cli.Out();
    EXPECT_EQ(status, 0) << out << cli.Err();
    const std::string err = cli.Err();
    EXPECT_EQ(err.find("[y/N]"), err.rfind("[y/N]")) << "asked more than once:\n" << err;
    EXPECT_NE(out.find("Skipped: controller 54564c001122334455667788 was already changed in this run."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Units: 3 ok, 0 failed, 1 skipped."), std::string::npos) << out;
    const json history = History();
    ASSERT_EQ(history.size(), 3u) << history;
    for (const json& r : history) EXPECT_EQ(r["source"].get<std::string>().rfind("file ", 0), 0u) << r;
}

// The first unit's write fails (its loader refuses every erase of it): the
// run goes on with the next, and its status says one failed.
TEST_F(ProductionLineE2E, AFailedUnitDoesNotStopTheRun) {
    StartLine({"--line", "2", "--loader-refuse-erase", "5"});
    std::string out;
    EXPECT_EQ(Run({}, {"flash", "2.0.1", "--repeat", "--count", "2"}, &out), 1) << out << err_;
    EXPECT_NE(out.find("Unit 1: 54564c001122334455667788  "), std::string::npos) << out;
    EXPECT_NE(out.find("  failed  "), std::string::npos) << out;
    EXPECT_NE(out.find("Unit 2: 54564c001122334455667789  -  1.0.0 -> 2.0.1  ok"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Units: 1 ok, 1 failed, 0 skipped."), std::string::npos) << out;
    const json history = History();
    ASSERT_EQ(history.size(), 2u) << history;
    EXPECT_EQ(history[0]["result"], "failed");
    EXPECT_EQ(history[1]["result"], "ok");
}

// Unit 1 is pulled out in the middle of its write and unit 2 answers soon
// after, before unit 1 could be counted as gone: unit 1 fails, and unit 2
// is found as the next controller (not waited for as unit 1 leaving).
TEST_F(ProductionLineE2E, AUnitPulledMidWriteIsFollowedByTheNext) {
    StartLine({"--line", "2", "--line-pull", "1", "--line-pull-after-blocks", "30", "--line-gap-ms", "300"});
    std::string out;
    EXPECT_EQ(Run({}, {"flash", "2.0.1", "--repeat", "--count", "2"}, &out), 1) << out << err_;
    EXPECT_NE(out.find("Unit 1: 54564c001122334455667788  "), std::string::npos) << out;
    EXPECT_NE(out.find("Unit 2: 54564c001122334455667789  -  1.0.0 -> 2.0.1  ok"), std::string::npos) << out;
    EXPECT_NE(out.find("Units: 1 ok, 1 failed, 0 skipped."), std::string::npos) << out;
    const json history = History();
    ASSERT_EQ(history.size(), 2u) << history;
    EXPECT_EQ(history[0]["result"], "failed");
    EXPECT_TRUE(history[0]["versionAfter"].is_null()) << history[0];
    EXPECT_EQ(history[1]["result"], "ok");
}

// Ctrl+C between two units is how an open run ends: the summary, and the
// status of its units. During a change it cuts the change: 130.
TEST_F(ProductionLineE2E, CtrlCEndsTheRun) {
    StartLine({"--line", "1", "--loader-block-delay", "5"});
    Child cli;
    Start(cli, {}, {"flash", "2.0.1", "--repeat"});
    ASSERT_TRUE(cli.WaitFor("connect the next one", kChangeTimeout)) << cli.Out() << cli.Err();
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(kChangeTimeout), 0) << cli.Out() << cli.Err();
    EXPECT_NE(cli.Out().find("Units: 1 ok, 0 failed, 0 skipped."), std::string::npos) << cli.Out();

    devsim_.Stop();
    StartLine({"--line", "1", "--loader-block-delay", "5"});
    Child cut;
    Start(cut, {}, {"flash", "2.0.1", "--repeat"});
    ASSERT_TRUE(cut.WaitStagePercent("firmware", 10, kChangeTimeout)) << cut.Out() << cut.Err();
    cut.Signal(SIGINT);
    EXPECT_EQ(cut.Wait(kChangeTimeout), 128 + SIGINT) << cut.Out() << cut.Err();
    EXPECT_NE(cut.Out().find("Units: 0 ok, 1 failed, 0 skipped."), std::string::npos) << cut.Out();
}

}  // namespace
