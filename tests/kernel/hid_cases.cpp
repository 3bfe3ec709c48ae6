// The HID backend (link/os/hid_linux.cpp) through the kernel's own hidraw:
// tarvel-devsim is the adapter through uhid, and tarvel-cli finds it in
// sysfs, opens its node and speaks the hidraw report requests to it, as
// it would to the adapter on a USB port.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "kernel_fixture.h"

namespace kernelcase {
namespace {

namespace fs = std::filesystem;
using e2e::CompareFlash;
using e2e::ReadFile;

const char* const kSuccess = "Firmware upgrade success!";
const char* const kFailed = "Firmware upgrade Failed";

std::vector<json> JsonLines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line, nullptr, false));
    return lines;
}

// The last line of a flash run's JSON stream: its result.
json ResultOf(const std::string& out) {
    json result;
    for (const json& line : JsonLines(out))
        if (line.is_object() && line.value("type", "") == "result") result = line;
    return result;
}

class HidKernel : public ::testing::Test {
protected:
    void StartServer() { ASSERT_TRUE(server_.Start(dir_)); }

    void StartAdapter(UhidAdapter& adapter, const std::string& name, const std::vector<std::string>& args) {
        ASSERT_TRUE(adapter.Start(dir_, name, args)) << adapter.Error();
    }

    // After a change that succeeded: the controller holds the build's
    // images, byte for byte.
    void ExpectWritten(UhidAdapter& adapter, int type) {
        adapter.Stop();  // the flash and the store are complete once it has ended
        EXPECT_EQ(CompareFlash(ReadFile(adapter.FlashPath()), e2e::DemoFirmware(type, VersionFor(type))), "");
        if (type != 6) return;
        const std::vector<uint8_t> store = ReadFile(adapter.ResourcePath());
        const std::vector<uint8_t> image = e2e::DemoResource(type, VersionFor(type));
        ASSERT_FALSE(image.empty());
        ASSERT_GE(store.size(), image.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), store.begin())) << "resource store differs";
    }

    e2e::TempDir dir_;
    e2e::Server server_;
};

// status and adapters name the adapter by its node and the serial number
// the kernel took from uniq; a uhid device has no USB port.
TEST_F(HidKernel, StatusAndAdaptersNameTheNodeAndTheSerialNumber) {
    UhidAdapter adapter;
    StartAdapter(adapter, "adapter", {"--type", "2", "--uhid-serial", "VX-KERNEL-7"});

    const CliOutcome status = RunCli(dir_, CliArgs(dir_, 0, {"--json", "--timeout", "60", "status"}));
    ASSERT_EQ(status.status, 0) << status.out << status.err;
    const json s = status.Json();
    ASSERT_TRUE(s.is_object()) << status.out;
    EXPECT_EQ(s["deviceType"], 2);
    EXPECT_EQ(s["version"], "1.0.0");
    ASSERT_TRUE(s["adapter"].is_object()) << status.out;
    EXPECT_EQ(s["adapter"]["kind"], "hid");
    EXPECT_EQ(s["adapter"]["node"], adapter.Node());
    EXPECT_EQ(s["adapter"]["serial"], "VX-KERNEL-7");
    EXPECT_TRUE(s["adapter"]["port"].is_null());

    const CliOutcome list = RunCli(dir_, CliArgs(dir_, 0, {"adapters", "--json"}));
    ASSERT_EQ(list.status, 0) << list.out << list.err;
    const json adapters = list.Json();
    ASSERT_TRUE(adapters.is_array()) << list.out;
    ASSERT_EQ(adapters.size(), 1u) << list.out;
    EXPECT_EQ(adapters[0]["kind"], "hid");
    EXPECT_EQ(adapters[0]["node"], adapter.Node());
    EXPECT_EQ(adapters[0]["serial"], "VX-KERNEL-7");
    EXPECT_TRUE(adapters[0]["port"].is_null());
    EXPECT_EQ(adapters[0]["state"], "ok");
}

class HidKernelFlash : public HidKernel, public ::testing::WithParamInterface<int> {};

// A whole change over hidraw: the firmware (and for type 6 the resource
// image) reach the controller byte for byte.
TEST_P(HidKernelFlash, TheImagesReachTheControllerByteForByte) {
    const int type = GetParam();
    StartServer();
    UhidAdapter adapter;
    // Busy answers before each result: the status report is polled as on
    // an adapter whose bus is slower than the host.
    StartAdapter(adapter, "adapter", {"--type", std::to_string(type), "--uhid-busy-polls", "2"});
    const CliOutcome change = FlashVersion(dir_, server_.Port(), VersionFor(type), {"--json"});
    ASSERT_EQ(change.status, 0) << change.out << change.err;
    EXPECT_EQ(ResultOf(change.out).value("versionAfter", ""), VersionFor(type)) << change.out;
    ExpectWritten(adapter, type);
}

INSTANTIATE_TEST_SUITE_P(Types, HidKernelFlash, ::testing::Values(2, 6),
                         [](const auto& info) { return "Type" + std::to_string(info.param); });

// Unplugged while the firmware is written, and plugged in again: the
// change fails with the failed message, and the next one recovers the
// controller from its boot loader.
TEST_F(HidKernel, UnplugMidWriteFailsAndTheNextChangeRecovers) {
    StartServer();
    UhidAdapter adapter;
    // 20 ms a block: the write lasts over 3 s, so the unplug at a quarter
    // of it always finds it unfinished.
    StartAdapter(adapter, "adapter", {"--type", "2", "--loader-block-delay", "20"});
    e2e::Child cli;
    e2e::CliRun run = CliArgs(dir_, server_.Port(), {"--json", "--verbose", "--yes", "--timeout", "60", "flash", "2.0.1"});
    ASSERT_TRUE(e2e::StartCli(cli, dir_, run));
    ASSERT_TRUE(cli.WaitStagePercent("firmware", 25, kRunTimeout)) << cli.Out() << cli.Err();
    ASSERT_TRUE(adapter.Unplug()) << adapter.Error();
    const int status = cli.Wait(kRunTimeout);
    const std::string all = cli.Out() + cli.Err();
    EXPECT_EQ(status, 1) << all;
    EXPECT_EQ(ResultOf(cli.Out()).value("code", ""), "firmware-failed") << cli.Out();
    EXPECT_LT(cli.StagePercent("firmware"), 100) << cli.Out();
    EXPECT_EQ(Occurrences(all, kFailed), 1) << all;
    EXPECT_EQ(Occurrences(all, kSuccess), 0) << all;
    EXPECT_EQ(Occurrences(cli.Err(), "HID link down"), 1) << cli.Err();

    ASSERT_TRUE(adapter.Replug()) << adapter.Error();
    const CliOutcome again = FlashVersion(dir_, server_.Port(), "2.0.1", {"--json"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    const json result = ResultOf(again.out);
    EXPECT_TRUE(result["versionBefore"].is_null()) << "not recovered from the boot loader: " << again.out;
    EXPECT_EQ(result.value("versionAfter", ""), "2.0.1") << again.out;
    ExpectWritten(adapter, 2);
}

// The connection monitor looks for the adapter every 100 ms: a replugged
// adapter is found within that cadence. Each replug comes once the tool
// has seen the adapter go, just as the monitor begins its pause, so the
// adapter, which measures on its one clock from its plug-in to the first
// report request, sees about one pause each time. The median over several
// replugs decides: one late look on a loaded machine does not.
TEST_F(HidKernel, TheMonitorFindsAReplugWithinItsCadence) {
    constexpr int kReplugs = 8;
    constexpr int kCadenceMs = 100;
    UhidAdapter adapter;
    // A controller that answers nothing: status waits for it, while the
    // monitor keeps the adapter's link.
    StartAdapter(adapter, "adapter", {"--type", "2", "--stop-after", "1"});
    e2e::Child cli;
    ASSERT_TRUE(e2e::StartCli(cli, dir_, CliArgs(dir_, 0, {"--verbose", "--timeout", "300", "status"})));
    // Each step waits for the tool's own word that the link came or went:
    // a probe answered just as the device is destroyed still fails (uhid
    // gives EIO), and then the link never came up.
    auto linkUps = [&] { return Occurrences(cli.Err(), "HID link up"); };
    auto linkDowns = [&] { return Occurrences(cli.Err(), "HID link down"); };
    ASSERT_TRUE(e2e::WaitUntil([&] { return linkUps() == 1; }, e2e::kReadyTimeout)) << cli.Err();
    for (int i = 1; i <= kReplugs; ++i) {
        ASSERT_TRUE(adapter.Unplug()) << adapter.Error();
        // Plugged in again once the tool has seen it go: the monitor is
        // then back to its search.
        ASSERT_TRUE(e2e::WaitUntil([&] { return linkDowns() == i; }, e2e::kReadyTimeout)) << cli.Err();
        ASSERT_TRUE(adapter.Replug()) << adapter.Error();
        ASSERT_TRUE(e2e::WaitUntil([&] { return linkUps() == i + 1; }, e2e::kReadyTimeout)) << cli.Err();
    }
    EXPECT_TRUE(cli.Running()) << cli.Err();
    cli.Signal(SIGTERM);
    cli.Wait(e2e::kReadyTimeout);
    std::vector<int> found = adapter.FoundAfterMs();
    ASSERT_EQ(found.size(), static_cast<size_t>(kReplugs) + 1);
    found.erase(found.begin());  // the first plug-in came before the tool
    std::ostringstream gaps;
    for (int ms : found) gaps << ms << " ";
    RecordProperty("found_after_ms", gaps.str());
    std::sort(found.begin(), found.end());
    const double median = (found[found.size() / 2 - 1] + found[found.size() / 2]) / 2.0;
    // One pause and the look itself; a search every 200 ms (or one that
    // finds the node only on its second pass) gives twice the cadence.
    EXPECT_LE(median, 1.5 * kCadenceMs) << "found after (ms): " << gaps.str();
    EXPECT_LE(found.back(), 10 * kCadenceMs) << "found after (ms): " << gaps.str();
}

// Two adapters with their own serial numbers: --adapter SERIAL picks
// each, and line changes both side by side.
TEST_F(HidKernel, TwoAdaptersAreToldApartByTheirSerialNumbers) {
    StartServer();
    UhidAdapter a, b;
    StartAdapter(a, "adapter-a", {"--type", "2", "--uhid-serial", "VX-A-0001", "--uid", "5456AA000000000000000001"});
    StartAdapter(b, "adapter-b", {"--type", "2", "--uhid-serial", "VX-B-0002", "--uid", "5456BB000000000000000002"});
    const struct {
        const char* serial;
        UhidAdapter* adapter;
        const char* uid;
    } picks[] = {{"VX-A-0001", &a, "5456aa000000000000000001"}, {"VX-B-0002", &b, "5456bb000000000000000002"}};
    for (const auto& p : picks) {
        SCOPED_TRACE(p.serial);
        const CliOutcome status =
            RunCli(dir_, CliArgs(dir_, 0, {"--json", "--timeout", "60", "--adapter", p.serial, "status"}));
        ASSERT_EQ(status.status, 0) << status.out << status.err;
        const json s = status.Json();
        EXPECT_EQ(s.value("uid", ""), p.uid) << status.out;
        EXPECT_EQ(s["adapter"].value("node", ""), p.adapter->Node()) << status.out;
        EXPECT_EQ(s["adapter"].value("serial", ""), p.serial) << status.out;
    }
    const CliOutcome line = RunCli(dir_, CliArgs(dir_, server_.Port(),
                                                 {"--timeout", "60", "line", "2.0.1", "--yes", "--count", "1",
                                                  "--adapter", "VX-A-0001", "--adapter", "VX-B-0002"}));
    ASSERT_EQ(line.status, 0) << line.out << line.err;
    EXPECT_NE(line.out.find("units: 2 ok, 0 failed, 0 skipped."), std::string::npos) << line.out;
    ExpectWritten(a, 2);
    ExpectWritten(b, 2);
}

// Without the udev rule the node stays root's (0600): an ordinary user's
// tool says why, once, and opens nothing.
TEST_F(HidKernel, AnOrdinaryUserIsToldOnceThatThePermissionIsMissing) {
    UhidAdapter adapter;
    StartAdapter(adapter, "adapter", {"--type", "2"});
    struct stat node {};
    ASSERT_EQ(::stat(adapter.Node().c_str(), &node), 0);
    EXPECT_EQ(node.st_mode & 07777, 0600u);
    EXPECT_EQ(node.st_uid, 0u);
    // The ordinary user's home and settings.
    fs::permissions(dir_.Root(), fs::perms::all);
    fs::create_directories(dir_.Path("home"));
    fs::permissions(dir_.Path("home"), fs::perms::all);
    const CliOutcome run = RunCli(dir_, CliArgs(dir_, 0, {"--timeout", "5", "status"}),
                                  {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_EQ(Occurrences(run.err, "The Vexilo adapter (" + adapter.Node() + ") is plugged in, but this user may not open it."), 1)
        << run.err;
    EXPECT_EQ(Occurrences(run.err, "may not open"), 1) << run.err;
    EXPECT_EQ(Occurrences(adapter.Trace(), "uhid: node opened"), 0) << adapter.Trace();
}

// The project's udev rule, as udevadm test applies it to the adapter's
// node (from /run/udev/rules.d, the guest's own memory): the rule matches
// and gives plugdev the node at 0660.
TEST_F(HidKernel, TheUdevRuleMatchesTheAdapterNode) {
    UhidAdapter adapter;
    StartAdapter(adapter, "adapter", {"--type", "2"});
    const std::string rules = "/run/udev/rules.d";
    fs::create_directories(rules);
    fs::copy_file(std::string(TARVEL_SOURCE_DIR) + "/packaging/udev/70-tarvel.rules", rules + "/70-tarvel.rules",
                  fs::copy_options::overwrite_existing);
    const std::string name = fs::path(adapter.Node()).filename().string();
    e2e::Child udevadm;
    ASSERT_TRUE(udevadm.Start(dir_.Root(), "udevadm",
                              {"/usr/bin/udevadm", "test", "--action=add", "/sys/class/hidraw/" + name}));
    const int status = udevadm.Wait(kRunTimeout);
    const std::string all = udevadm.Out() + udevadm.Err();
    EXPECT_EQ(status, 0) << all;
    std::istringstream lines(all);
    std::string applied;
    for (std::string line; std::getline(lines, line);)
        if (line.find("70-tarvel.rules:") != std::string::npos) applied += line + "\n";
    RecordProperty("rule_applied", applied);
    EXPECT_NE(applied, "") << all;
    EXPECT_NE(applied.find("MODE 0660"), std::string::npos) << all;
    EXPECT_NE(applied.find("GROUP "), std::string::npos) << all;
    fs::remove(rules + "/70-tarvel.rules");
}

}  // namespace
}  // namespace kernelcase
