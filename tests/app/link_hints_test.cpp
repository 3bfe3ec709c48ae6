// What the window and tarvel-cli say when the adapter or its serial port is
// plugged in but cannot be used: the texts with their fixes, each cause
// once, and nothing for a refusal that is over within the links' patience.
#include "app/link_hints.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tarvel_dlg.h"
#include "app/ui_texts.h"
#include "link/hid_emulated.h"
#include "recording_window_fixture.h"
#include "tarvel_dlg_probe.h"
#include "language_scope.h"

using Probe = CTarvelDlgProbe;

namespace {

using namespace std::chrono_literals;
using P = LinkAccessProblem;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(LinkHintText, NamesTheDeviceTheCauseAndTheFix) {
    const UdevRuleState packaged{true, "/usr/lib/udev/rules.d/70-tarvel.rules"};
    const UdevRuleState fromSource{true, ""};
    const UdevRuleState noUdev{false, ""};
    struct Row {
        const char* name;
        LinkHintDevice device;
        LinkAccessReport report;
        UdevRuleState udev;
        bool chinese;
        std::vector<std::string> parts;  // each must be in the text
        std::vector<std::string> absent;
    };
    const Row rows[] = {
        {"installed rule not applied", LinkHintDevice::Adapter, {P::NoPermission, "/dev/hidraw3"}, packaged, false,
         {"The Vexilo adapter (/dev/hidraw3)", "may not open it", "/usr/lib/udev/rules.d/70-tarvel.rules",
          "sudo udevadm control --reload-rules && sudo udevadm trigger", "plug it in again",
          "sudo adduser $USER plugdev"},
         {"packaging/udev"}},
        {"built from source: where to copy the rule", LinkHintDevice::SerialPort, {P::NoPermission, "/dev/ttyACM0"},
         fromSource, false,
         {"The Vexilo serial port (/dev/ttyACM0)", "packaging/udev/70-tarvel.rules", "/etc/udev/rules.d/",
          "udevadm control --reload-rules"},
         {}},
        {"no udev on this system", LinkHintDevice::Adapter, {P::NoPermission, ""}, noUdev, false,
         {"The Vexilo adapter is plugged in, but this user may not open it."}, {"udev", "plugdev"}},
        {"adapter held", LinkHintDevice::Adapter, {P::HeldByOther, "/dev/hidraw0"}, packaged, false,
         {"(/dev/hidraw0) is in use by another program", "tarvel-cli"}, {"udev"}},
        {"serial port held", LinkHintDevice::SerialPort, {P::HeldByOther, "/dev/ttyACM0"}, packaged, false,
         {"is in use by another program", "ModemManager"}, {}},
        {"kernel too old", LinkHintDevice::Adapter, {P::KernelTooOld, "/dev/hidraw0"}, packaged, false,
         {"lacks the HID requests", "Linux 5.11 or later is required"}, {"udev"}},
        {"Chinese: installed rule", LinkHintDevice::Adapter, {P::NoPermission, "/dev/hidraw3"}, packaged, true,
         {"Vexilo 适配器 (/dev/hidraw3)", "无权打开", "/usr/lib/udev/rules.d/70-tarvel.rules", "重新插入"}, {}},
        {"Chinese: from source", LinkHintDevice::SerialPort, {P::NoPermission, ""}, fromSource, true,
         {"Vexilo 串口", "packaging/udev/70-tarvel.rules", "/etc/udev/rules.d/"}, {}},
        {"Chinese: held", LinkHintDevice::SerialPort, {P::HeldByOther, "/dev/ttyACM0"}, packaged, true,
         {"正被另一个程序占用"}, {}},
        {"Chinese: kernel", LinkHintDevice::Adapter, {P::KernelTooOld, ""}, packaged, true, {"Linux 5.11"}, {}},
        {"a selector naming two adapters", LinkHintDevice::Adapter, {P::SeveralMatch, "/dev/hidraw3, /dev/hidraw7"},
         packaged, false, {"Several Vexilo adapters", "(/dev/hidraw3, /dev/hidraw7)", "none is used", "USB port path"},
         {"udev", "%DEVICES%"}},
        {"a selector naming two ports", LinkHintDevice::SerialPort, {P::SeveralMatch, "/dev/ttyACM0, /dev/ttyACM1"},
         packaged, false, {"Several Vexilo serial ports", "(/dev/ttyACM0, /dev/ttyACM1)"}, {"%DEVICES%"}},
        {"Chinese: several", LinkHintDevice::Adapter, {P::SeveralMatch, "COM5, COM6"}, packaged, true,
         {"多个 Vexilo 适配器", "(COM5, COM6)"}, {"%DEVICES%"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const LanguageScope language(r.chinese);
        const std::string text = LinkHintText(r.device, r.report, r.udev);
        for (const std::string& part : r.parts) EXPECT_TRUE(Contains(text, part)) << text;
        for (const std::string& part : r.absent) EXPECT_FALSE(Contains(text, part)) << text;
        EXPECT_FALSE(Contains(text, "%RULE%") || Contains(text, "%RELOAD%")) << text;  // every placeholder filled
    }
    EXPECT_EQ(LinkHintText(LinkHintDevice::Adapter, {}, packaged), "");
}

TEST(LinkHintText, FindsTheRuleWhereverItIsInstalled) {
    // The clock's count in the name keeps one run from finding rule files that another left
    // behind.
    const auto base = std::filesystem::temp_directory_path() /
                      ("tarvel-udev-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    const auto etc = base / "etc", lib = base / "lib";
    std::filesystem::create_directories(etc);
    std::filesystem::create_directories(lib);
    // The order is the precedence: the first directory holding the rule wins. The last one is
    // never created, so the search must also cope with a directory that does not exist.
    const std::vector<std::string> dirs = {etc.string(), lib.string(), (base / "missing").string()};
    EXPECT_EQ(FindUdevRuleIn(dirs).installedAt, "");
    // No rule was found, yet applies stays true: this is the state in which the hint tells where
    // to copy the rule.
    EXPECT_TRUE(FindUdevRuleIn(dirs).applies);
    // The temporary stream is closed at the end of the statement, so the rule file is complete
    // before the next search.
    std::ofstream(lib / kUdevRuleName) << "# rule\n";
    EXPECT_EQ(FindUdevRuleIn(dirs).installedAt, (lib / kUdevRuleName).string());
    // A copy in /etc comes first: it overrides the packaged one.
    std::ofstream(etc / kUdevRuleName) << "# rule\n";
    EXPECT_EQ(FindUdevRuleIn(dirs).installedAt, (etc / kUdevRuleName).string());
    std::filesystem::remove_all(base);
}

// The controller with only the HID link, on an emulated bus; a refused
// open counts after `patience`.
class LinkHintsController : public ::testing::Test {
protected:
    void Init(std::chrono::milliseconds patience, uint16_t lang = 1033) {
        TarvelSettings s;
        s.link.uartEnabled = false;
        s.link.socketEnabled = false;
        s.link.accessPatience = patience;
        s.cloudHost = "127.0.0.1";
        s.cloudPort = 1;  // nothing listens there
        Probe::DeviceBase(dlg).SetHidBackend(bus);
        dlg.OnInitDialog(s, lang);
        window.Clear();
    }
    // Asks as the window's timer does, for a while.
    std::vector<std::string> CheckFor(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            dlg.CheckLinkAccess();
            std::this_thread::sleep_for(20ms);
        }
        return window.Calls("message");
    }
    // Asks until `count` messages have been told (the link thread finds the
    // refusal when the machine lets it: the bound is generous), then a while
    // longer, so that a cause told twice would show.
    std::vector<std::string> CheckUntilTold(size_t count) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (window.Calls("message").size() < count && std::chrono::steady_clock::now() < end) {
            dlg.CheckLinkAccess();
            std::this_thread::sleep_for(20ms);
        }
        return CheckFor(300ms);
    }

    // The members' order matters: dlg is built on window, so window is declared before it and
    // destroyed after it.
    std::shared_ptr<CHidEmulatedBus> bus = std::make_shared<CHidEmulatedBus>();
    RecordingWindow window;
    CTarvelDlg dlg{window};
};

TEST_F(LinkHintsController, EachCauseIsToldOnceAsAWarning) {
    auto adapter = bus->PlugAdapter();
    adapter->SetOpenFault(HidOpenFault::InUse);
    Init(0ms);
    std::vector<std::string> told = CheckUntilTold(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(Contains(told[0], "warning=The Vexilo adapter (emulated-hid-0) is in use by another program")) << told[0];
    // Another cause is told too, once; the first is not told again.
    adapter->SetOpenFault(HidOpenFault::PermissionDenied);
    told = CheckUntilTold(2);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(Contains(told[1], "may not open it")) << told[1];
    adapter->SetOpenFault(HidOpenFault::InUse);
    EXPECT_EQ(CheckFor(300ms).size(), 2u);
}

TEST_F(LinkHintsController, ARefusalThatClearsWithinThePatienceIsNotTold) {
    // udev applies the rule a moment after the adapter appears.
    // The refusal is cleared as soon as the link has met it, and is then
    // watched for longer than the patience from then: a refusal told
    // however it ended would be told within that.
    constexpr auto kPatience = 2000ms;
    auto adapter = bus->PlugAdapter();
    adapter->SetOpenFault(HidOpenFault::PermissionDenied);
    const auto begun = std::chrono::steady_clock::now();
    Init(kPatience);
    const auto end = begun + 10s;
    while (adapter->openRefusals.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(adapter->openRefusals.load(), 0);
    adapter->SetOpenFault(HidOpenFault::None);
    // The refusal began after `begun`: it lasted less than the patience
    // unless the machine held this thread up for longer than that.
    ASSERT_LT(std::chrono::steady_clock::now() - begun, kPatience) << "the refusal outlasted the patience";
    EXPECT_TRUE(CheckFor(kPatience + 500ms).empty());
    while (Probe::DeviceBase(dlg).linkUp.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(Probe::DeviceBase(dlg).linkUp.load(), 1u);
}

TEST_F(LinkHintsController, NothingIsToldWhileALinkIsUp) {
    auto adapter = bus->PlugAdapter();
    adapter->SetOpenFault(HidOpenFault::PermissionDenied);
    Init(0ms);
    // The local link service carries the transactions: nothing to mend.
    Probe::DeviceBase(dlg).OnLinkState(1, LinkSocket);
    // The refusal is there to be told, but the link up holds it back.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (adapter->openRefusals.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(adapter->openRefusals.load(), 0);
    EXPECT_TRUE(CheckFor(300ms).empty());
    Probe::DeviceBase(dlg).OnLinkState(0, LinkSocket);
    EXPECT_EQ(CheckUntilTold(1).size(), 1u);
}

TEST_F(LinkHintsController, ChineseWindowTellsInChinese) {
    auto adapter = bus->PlugAdapter();
    adapter->SetOpenFault(HidOpenFault::InUse);
    Init(0ms, 2052);
    const std::vector<std::string> told = CheckUntilTold(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(Contains(told[0], "正被另一个程序占用")) << told[0];
}

TEST_F(LinkHintsController, OldKernelIsToldAtOnce) {
    auto adapter = bus->PlugAdapter();
    adapter->SetMode(HidAdapterMode::RequestsUnsupported);
    // A patience far beyond the wait for the message: told at once, not
    // once the patience is over.
    Init(60s);
    const std::vector<std::string> told = CheckUntilTold(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(Contains(told[0], "Linux 5.11 or later is required")) << told[0];
}

}  // namespace
