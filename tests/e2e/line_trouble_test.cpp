// tarvel-cli line over four adapters, each a link service of its own, where
// one unit's trouble stays its own: an adapter unplugged in the middle of a
// write ends that adapter's unit as failed while the other adapters go on,
// and when it is plugged back in with the next unit, that unit is changed;
// a controller swapped for another as its new firmware starts fails its
// unit alone. The summary counts every unit where it belongs, and the
// history holds one record of each.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr int kAdapters = 4;
// The bus stays empty this long between two units of a line.
const std::vector<std::string> kLine = {"--type", "2", "--line", "2", "--line-gap-ms", "1200"};

std::string Uid(int adapter, int unit) {
    char text[25];
    std::snprintf(text, sizeof text, "54564c0011223344556677%x%x", adapter, unit);
    return text;
}

class LineTroubleE2E : public ServerE2E {
protected:
    // Adapter i's link service with a controller of these options.
    void StartAdapter(int i, std::vector<std::string> args, uint16_t port = 0) {
        args.insert(args.end(), {"--flash-out", Flash(i)});
        ASSERT_TRUE(devsim_[i].Start(dir_, args, port)) << devsim_[i].Error();
    }
    std::string Flash(int i) const {
        return dir_.Path("flash" + std::to_string(i) + "-" + std::to_string(starts_[i]) + ".bin");
    }
    std::string Name(int i) const { return "tcp:" + std::to_string(devsim_[i].Port()); }

    // tarvel-cli line 2.0.1 --count 2 over the four adapters.
    void StartLine(Child& line) {
        CliRun run = FlashRun(dir_, server_.Port(), devsim_[0].Port(), "2.0.1");
        run.args.resize(run.args.size() - 2);  // without "flash VERSION"
        const auto linkPort = std::find(run.args.begin(), run.args.end(), "--link-port");
        run.args.erase(linkPort, linkPort + 2);
        run.args.insert(run.args.end(), {"line", "2.0.1", "--count", "2"});
        for (int i = 0; i < kAdapters; ++i) run.args.insert(run.args.end(), {"--adapter", Name(i)});
        ASSERT_TRUE(StartCli(line, dir_, run));
    }

    json History() {
        CliRun run = FlashRun(dir_, server_.Port(), devsim_[0].Port(), "2.0.1");
        run.args = {"history", "--json"};
        Child cli;
        EXPECT_TRUE(StartCli(cli, dir_, run));
        EXPECT_EQ(cli.Wait(kChangeTimeout), 0) << cli.Err();
        return json::parse(cli.Out(), nullptr, false);
    }

    // Each adapter's units as the history has them: "uid:result" in order.
    std::vector<std::string> Recorded(const json& history, int i) {
        std::vector<std::string> units;
        for (const json& r : history)
            if (r["adapter"] == Name(i))
                units.push_back(r["uid"].get<std::string>() + ":" + r["result"].get<std::string>());
        return units;
    }

    void ExpectChanged(int i, int start) {
        starts_[i] = start;
        EXPECT_EQ(CompareFlash(ReadFile(Flash(i)), DemoFirmware(2, "2.0.1")), "") << "adapter " << i;
    }

    Devsim devsim_[kAdapters];
    int starts_[kAdapters] = {};
};

TEST_F(LineTroubleE2E, AnAdapterUnpluggedMidWriteFailsOnlyItsUnit) {
    for (int i : {0, 1, 3}) {
        std::vector<std::string> args = kLine;
        args.insert(args.end(), {"--uid", Uid(i, 0)});
        StartAdapter(i, args);
    }
    // Blocks 10 ms apart: the write is well under way when the plug is pulled.
    StartAdapter(2, {"--type", "2", "--uid", Uid(2, 0), "--loader-block-delay", "10"});
    Child line;
    StartLine(line);
    ASSERT_TRUE(line.WaitFor("[" + Name(2) + "] firmware 30%", kChangeTimeout)) << line.Out() << line.Err();
    const uint16_t port = devsim_[2].Port();
    devsim_[2].Kill();
    ASSERT_TRUE(line.WaitFor("[" + Name(2) + "] Unit 1: " + Uid(2, 0), kChangeTimeout)) << line.Out() << line.Err();
    // Plugged in again, with the next unit.
    starts_[2] = 1;
    StartAdapter(2, {"--type", "2", "--uid", Uid(2, 1)}, port);
    ASSERT_EQ(line.Wait(kChangeTimeout), 1) << line.Out() << line.Err();

    const std::string out = line.Out();
    EXPECT_NE(out.find("[" + Name(2) + "] Unit 1: " + Uid(2, 0) + "  -  1.0.0 -> -  failed"), std::string::npos)
        << out;
    EXPECT_NE(out.find("[" + Name(2) + "] Unit 2: " + Uid(2, 1) + "  -  1.0.0 -> 2.0.1  ok"), std::string::npos)
        << out;
    EXPECT_NE(out.find("[" + Name(2) + "] Units: 1 ok, 1 failed, 0 skipped."), std::string::npos) << out;
    for (int i : {0, 1, 3})
        EXPECT_NE(out.find("[" + Name(i) + "] Units: 2 ok, 0 failed, 0 skipped."), std::string::npos) << out;
    EXPECT_NE(out.find("Adapter " + Name(2) + ": ended with status 1."), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1),
              "Line: 4 adapter(s); units: 7 ok, 1 failed, 0 skipped.\n");

    const json history = History();
    ASSERT_TRUE(history.is_array()) << history;
    EXPECT_EQ(history.size(), 8u) << history;
    for (int i : {0, 1, 3})
        EXPECT_EQ(Recorded(history, i), (std::vector<std::string>{Uid(i, 0) + ":ok", Uid(i, 1) + ":ok"}))
            << "the line's second unit counts its identifier on";
    EXPECT_EQ(Recorded(history, 2), (std::vector<std::string>{Uid(2, 0) + ":failed", Uid(2, 1) + ":ok"}));
    for (int i : {0, 1, 3}) devsim_[i].Stop();
    devsim_[2].Stop();
    for (int i : {0, 1, 3}) ExpectChanged(i, 0);
    ExpectChanged(2, 1);
}

// A controller that replaced another without leaving the bus (when the new
// application started) is the adapter's next unit: the first one fails,
// the other one is changed.
TEST_F(LineTroubleE2E, AControllerSwappedAsItStartsFailsOnlyItsUnit) {
    for (int i : {0, 1, 2}) {
        std::vector<std::string> args = kLine;
        args.insert(args.end(), {"--uid", Uid(i, 0)});
        StartAdapter(i, args);
    }
    StartAdapter(3, {"--type", "2", "--uid", Uid(3, 0), "--swap-on-start", Uid(3, 0xe)});
    Child line;
    StartLine(line);
    ASSERT_EQ(line.Wait(kChangeTimeout), 1) << line.Out() << line.Err();
    const std::string out = line.Out();
    EXPECT_NE(out.find("[" + Name(3) + "] Unit 1: " + Uid(3, 0)), std::string::npos) << out;
    EXPECT_NE(out.find("[" + Name(3) + "] Unit 2: " + Uid(3, 0xe) + "  -  1.0.0 -> 2.0.1  ok"), std::string::npos)
        << out;
    EXPECT_NE(out.find("[" + Name(3) + "] Units: 1 ok, 1 failed, 0 skipped."), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1),
              "Line: 4 adapter(s); units: 7 ok, 1 failed, 0 skipped.\n");
    const json history = History();
    EXPECT_EQ(Recorded(history, 3), (std::vector<std::string>{Uid(3, 0) + ":failed", Uid(3, 0xe) + ":ok"}));
}

}  // namespace
