// Several adapters on one host, beneath the fake kernel: the hidraw and
// serial backends find each adapter's USB port path and serial number in a
// sysfs tree laid out as the kernel's, the list tells whether this user can
// open each one now, and a selector restricts the links to one adapter.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/adapter_report.h"
#include "link/adapter_list.h"
#include "link/adapter_selector.h"
#include "link/hid_emulated.h"
#include "link/link_hid.h"
#include "link/link_uart.h"
#include "tests/link/fake_kernel_fixture.h"
#include "tests/link/usb_sysfs_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakekernel::CFakeKernel;
using fakekernel::CHidrawNode;
using fakekernel::CTtyNode;

constexpr auto kPatience = 10s;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A link that takes every connection it is offered.
class CAcceptingHidLink final : public CDeviceLinkHID {
public:
    ~CAcceptingHidLink() override { StopHid(); }
    int OnLinkState(int, uint32_t) override { return 1; }
};

class CAcceptingUartLink final : public CDeviceLinkUart {
public:
    ~CAcceptingUartLink() override { StopUart(); }
    int OnLinkState(int, uint32_t) override { return 1; }
};

// A bench of adapters: three HID adapters (one behind a hub, one without a
// serial number), a keyboard, and two serial ports of the USB serial
// interface.
class Bench : public ::testing::Test {
protected:
    void SetUp() override {
        PlugHid("hidraw0", "1-1", "VX-0001");
        PlugHid("hidraw3", "1-2.3", "VX-0002");
        PlugHid("hidraw5", "2-4", "");
        sys.AddHid("hidraw1", "1-5", "KB1", 0x046D, 0xC31C);  // a keyboard: never opened
        keyboard = kernel.AddHidraw(sys.Node("hidraw1"),
                                    std::make_shared<CHidEmulatedDevice>(sys.Node("hidraw1"), HidAttributes{0x046D, 0xC31C}));
        PlugTty("ttyACM0", "3-1", "VS-0001");
        PlugTty("ttyACM1", "3-2", "VS-0002");
    }
    void TearDown() override { EXPECT_EQ(kernel.OpenDescriptors(), 0); }

    void PlugHid(const std::string& name, const std::string& port, const std::string& serial) {
        sys.AddHid(name, port, serial);
        auto device = std::make_shared<CHidEmulatedDevice>(sys.Node(name), HidAttributes{0x16C0, 0x06F5});
        device->plugged = true;
        hid[name] = kernel.AddHidraw(sys.Node(name), device);
    }
    // The node's name under /dev is made unique to the fake kernel; the
    // serial search makes /dev/<DEVNAME> of it.
    void PlugTty(const std::string& name, const std::string& port, const std::string& serial) {
        const std::string devname = "tarvel-bench-" + name;
        sys.AddTty(name, devname, port, serial);
        tty[name] = kernel.AddTty("/dev/" + devname);
    }
    std::string TtyNode(const std::string& name) const { return "/dev/tarvel-bench-" + name; }

    AdapterSources Sources() const {
        AdapterSources s;
        s.hid = CreateSystemHidBackend(sys.Sys(), sys.Dev());
        s.findPorts = [root = sys.Sys()] { return UartFindPorts(root); };
        s.openPort = &UartOpenPort;
        return s;
    }
    LinkSettings Settings(const std::string& selector) const {
        LinkSettings s;
        s.sysfsRoot = sys.Sys();
        s.adapter = selector;
        s.accessPatience = 0ms;
        return s;
    }
    // The HID node a link given `selector` opens, as its monitor does (the
    // last one it may use); "" when it opens none.
    std::string HidOpenedWith(const std::string& selector) {
        CAcceptingHidLink link;
        link.ConfigureHid(Settings(selector));
        link.SetHidBackend(CreateSystemHidBackend(sys.Sys(), sys.Dev()));
        const int count = link.CountAdapters();
        if (count == 0 || link.OpenAdapter(count - 1) != kHidOpenOk) return "";
        const std::string node = link.HidAdapter().node;
        EXPECT_EQ(hid.at(fs::path(node).filename().string())->OpenDescriptors(), 1);
        link.device.Close();
        return node;
    }

    CFakeKernel kernel;
    CUsbSysfs sys;
    std::map<std::string, std::shared_ptr<CHidrawNode>> hid;
    std::map<std::string, std::shared_ptr<CTtyNode>> tty;
    std::shared_ptr<CHidrawNode> keyboard;
};

std::vector<AdapterPlace> Places(const std::vector<AdapterInfo>& list) {
    std::vector<AdapterPlace> places;
    for (const AdapterInfo& a : list) places.push_back(a.place);
    return places;
}

TEST_F(Bench, EachAdapterWithItsPortAndSerialNumber) {
    const std::vector<AdapterInfo> list = ListAdapters(Sources(), AdapterProbe::NamesOnly);
    EXPECT_EQ(Places(list), (std::vector<AdapterPlace>{
                                {"1-1", "VX-0001", sys.Node("hidraw0")},
                                {"1-2.3", "VX-0002", sys.Node("hidraw3")},
                                {"2-4", "", sys.Node("hidraw5")},
                                {"3-1", "VS-0001", TtyNode("ttyACM0")},
                                {"3-2", "VS-0002", TtyNode("ttyACM1")},
                            }));
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].kind, i < 3 ? AdapterKind::Hid : AdapterKind::Serial);
        EXPECT_EQ(list[i].state, AdapterState::Unknown);
    }
    // Names only: nothing was opened.
    for (const auto& [name, node] : hid) EXPECT_EQ(node->openAttempts.load(), 0) << name;
    EXPECT_EQ(keyboard->openAttempts.load(), 0);
}

// An adapter created through uhid (tarvel-devsim --uhid, as make
// test-kernel runs it) has no USB device above it: no port path, and its
// serial number only in the HID device's HID_UNIQ, by which a selector
// still finds it.
TEST_F(Bench, AnAdapterThroughUhidIsNamedByItsHidUniq) {
    sys.AddUhid("hidraw7", "VX-UHID-7");
    auto device = std::make_shared<CHidEmulatedDevice>(sys.Node("hidraw7"), HidAttributes{0x16C0, 0x06F5});
    device->plugged = true;
    hid["hidraw7"] = kernel.AddHidraw(sys.Node("hidraw7"), device);
    const std::vector<AdapterInfo> list = ListAdapters(Sources(), AdapterProbe::NamesOnly);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[3].place, (AdapterPlace{"", "VX-UHID-7", sys.Node("hidraw7")}));
    EXPECT_EQ(HidOpenedWith("VX-UHID-7"), sys.Node("hidraw7"));
}

TEST_F(Bench, WhetherThisUserCanOpenEachNow) {
    hid["hidraw0"]->openError = EACCES;
    // Another program holds hidraw3 and ttyACM1, locked as the tool locks.
    const int heldHid = ::open(sys.Node("hidraw3").c_str(), O_RDWR | O_CLOEXEC);
    const int heldTty = ::open(TtyNode("ttyACM1").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(heldHid, 0);
    ASSERT_GE(heldTty, 0);
    ASSERT_EQ(::flock(heldHid, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::flock(heldTty, LOCK_EX | LOCK_NB), 0);
    hid["hidraw5"]->openError = EIO;
    const uint32_t speed = tty["ttyACM0"]->Settings().ospeed;

    const std::vector<AdapterInfo> list = ListAdapters(Sources(), AdapterProbe::OpenToCheck);
    std::vector<std::string> states;
    for (const AdapterInfo& a : list) states.push_back(AdapterStateName(a.state));
    EXPECT_EQ(states, (std::vector<std::string>{"permission", "held", "error", "ok", "held"}));
    ::close(heldHid);
    ::close(heldTty);
    // Each was closed again at once, its line settings untouched.
    EXPECT_EQ(tty["ttyACM0"]->Settings().ospeed, speed);
    EXPECT_EQ(tty["ttyACM0"]->OpenDescriptors(), 0);
    EXPECT_EQ(keyboard->openAttempts.load(), 0);
}

// What tarvel-cli adapters --json prints: every adapter of the fake kernel,
// each with exactly its fields.
TEST_F(Bench, TheJsonListOfEveryAdapter) {
    hid["hidraw3"]->openError = EACCES;
    const std::string text = AdaptersJsonText(ListAdapters(Sources(), AdapterProbe::OpenToCheck));
    const auto array = nlohmann::ordered_json::parse(text);
    ASSERT_TRUE(array.is_array());
    const auto expected = nlohmann::ordered_json::parse(R"([
        {"kind":"hid","port":"1-1","serial":"VX-0001","node":")" + sys.Node("hidraw0") + R"(","state":"ok"},
        {"kind":"hid","port":"1-2.3","serial":"VX-0002","node":")" + sys.Node("hidraw3") + R"(","state":"permission"},
        {"kind":"hid","port":"2-4","serial":null,"node":")" + sys.Node("hidraw5") + R"(","state":"ok"},
        {"kind":"serial","port":"3-1","serial":"VS-0001","node":")" + TtyNode("ttyACM0") + R"(","state":"ok"},
        {"kind":"serial","port":"3-2","serial":"VS-0002","node":")" + TtyNode("ttyACM1") + R"(","state":"ok"}
    ])");
    EXPECT_EQ(array, expected) << text;
    for (const auto& item : array) {
        std::vector<std::string> keys;
        for (const auto& field : item.items()) keys.push_back(field.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"kind", "port", "serial", "node", "state"}));
    }
    EXPECT_EQ(AdaptersJsonText({}), "[]");
}

TEST_F(Bench, AnAdapterGoneOrNoLongerTheAdapterIsLeftOut) {
    // hidraw3's node went away before sysfs caught up; hidraw5's number
    // now belongs to another device.
    kernel.Unplug(sys.Node("hidraw3"));
    hid["hidraw5"]->vendorId = 0x046D;
    const std::vector<AdapterInfo> list = ListAdapters(Sources(), AdapterProbe::OpenToCheck);
    std::vector<std::string> nodes;
    for (const AdapterInfo& a : list) nodes.push_back(a.place.node);
    EXPECT_EQ(nodes, (std::vector<std::string>{sys.Node("hidraw0"), TtyNode("ttyACM0"), TtyNode("ttyACM1")}));
}

// Each kind of selector, against three HID adapters: without one the last
// adapter is used, with one that adapter alone.
TEST_F(Bench, TheHidLinkOpensTheAdapterSelected) {
    struct Row {
        std::string selector;
        std::string opened;  // hidraw name, "" none
    };
    const Row rows[] = {
        {"", "hidraw5"},
        {"1-1", "hidraw0"},
        {"1-2.3", "hidraw3"},
        {"VX-0002", "hidraw3"},
        {"vx-0001", "hidraw0"},  // a serial number as Windows writes it
        {sys.Node("hidraw0"), "hidraw0"},
        {"1-2", ""},     // the hub the adapter hangs from is no adapter
        {"KB1", ""},     // the keyboard's serial number
        {"9-9", ""},     // nothing there
        {TtyNode("ttyACM0"), ""},  // a serial port: not the HID link's
        {"tcp:8987", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("selector " + r.selector);
        EXPECT_EQ(HidOpenedWith(r.selector), r.opened.empty() ? "" : sys.Node(r.opened));
    }
    EXPECT_EQ(keyboard->openAttempts.load(), 0);
}

TEST_F(Bench, TheMonitorConnectsTheSelectedAdapterOnly) {
    CAcceptingHidLink link;
    link.ConfigureHid(Settings("VX-0001"));
    link.SetHidBackend(CreateSystemHidBackend(sys.Sys(), sys.Dev()));
    link.StartHid();
    ASSERT_TRUE(WaitFor([&] { return link.connected.load() == 1; }));
    const uint8_t data[1] = {0x5A};
    ASSERT_EQ(link.HidWrite(31, 2, data, 1, 0), LinkOk);
    EXPECT_EQ(hid["hidraw0"]->RequestCount(HIDIOCSOUTPUT(0)), 1);
    for (const char* other : {"hidraw3", "hidraw5"}) {
        EXPECT_EQ(hid[other]->openAttempts.load(), 0) << other;
    }
    EXPECT_EQ(link.HidAdapter(), (AdapterPlace{"1-1", "VX-0001", sys.Node("hidraw0")}));
    link.StopHid();
    EXPECT_EQ(link.HidAdapter(), AdapterPlace{});
}

TEST_F(Bench, ASelectorThatMatchesNothingWaitsForIt) {
    CAcceptingHidLink link;
    link.ConfigureHid(Settings("1-7"));
    link.SetHidBackend(CreateSystemHidBackend(sys.Sys(), sys.Dev()));
    link.StartHid();
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(link.connected.load(), 0u);
    EXPECT_EQ(link.HidAccess().problem, LinkAccessProblem::None);
    // Plugged into port 1-7: taken.
    PlugHid("hidraw9", "1-7", "VX-0009");
    ASSERT_TRUE(WaitFor([&] { return link.connected.load() == 1; }));
    EXPECT_EQ(link.HidAdapter().node, sys.Node("hidraw9"));
}

// Two adapters sold with one serial number: the selector is no choice, and
// neither is opened.
TEST_F(Bench, ASelectorThatMatchesSeveralOpensNone) {
    PlugHid("hidraw7", "1-6", "VX-0002");
    CAcceptingHidLink link;
    link.ConfigureHid(Settings("VX-0002"));
    link.SetHidBackend(CreateSystemHidBackend(sys.Sys(), sys.Dev()));
    EXPECT_EQ(link.CountAdapters(), 0);
    EXPECT_EQ(link.OpenAdapter(0), kHidOpenNoSuchAdapter);
    EXPECT_EQ(link.HidAccess(),
              (LinkAccessReport{LinkAccessProblem::SeveralMatch, sys.Node("hidraw3") + ", " + sys.Node("hidraw7")}));
    EXPECT_EQ(hid["hidraw3"]->openAttempts.load(), 0);
    EXPECT_EQ(hid["hidraw7"]->openAttempts.load(), 0);

    AdapterSelector selector;
    ASSERT_EQ(ParseAdapterSelector("VX-0002", &selector), AdapterSelectorProblem::None);
    const auto matching = MatchingAdapters(ListAdapters(Sources(), AdapterProbe::NamesOnly), selector);
    ASSERT_EQ(matching.size(), 2u);
    // Each is still named alone by its port path.
    const auto all = ListAdapters(Sources(), AdapterProbe::NamesOnly);
    EXPECT_EQ(SelectorFor(matching[0], all), "1-2.3");
    EXPECT_EQ(SelectorFor(matching[1], all), "1-6");
}

TEST_F(Bench, TheSerialLinkOpensThePortSelected) {
    struct Row {
        std::string selector;
        std::string opened;  // tty name
        AdapterPlace place;
    };
    const Row rows[] = {
        {"3-2", "ttyACM1", {"3-2", "VS-0002", TtyNode("ttyACM1")}},
        {"VS-0001", "ttyACM0", {"3-1", "VS-0001", TtyNode("ttyACM0")}},
        // Named by its node, it is told by its USB place all the same.
        {TtyNode("ttyACM1"), "ttyACM1", {"3-2", "VS-0002", TtyNode("ttyACM1")}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("selector " + r.selector);
        CAcceptingUartLink link;
        link.ConfigureUart(Settings(r.selector));
        link.StartUart();
        ASSERT_TRUE(WaitFor([&] { return link.UartPortOpen(); }));
        EXPECT_EQ(link.UartAdapter(), r.place);
        EXPECT_EQ(tty[r.opened]->OpenDescriptors(), 1);
        for (const auto& [name, node] : tty)
            if (name != r.opened) EXPECT_EQ(node->OpenDescriptors(), 0) << name;
        link.StopUart();
    }
}

TEST_F(Bench, TheSerialLinkOpensNoneOfSeveralPorts) {
    PlugTty("ttyACM2", "3-3", "VS-0002");
    CAcceptingUartLink link;
    link.ConfigureUart(Settings("VS-0002"));
    link.StartUart();
    ASSERT_TRUE(WaitFor([&] { return link.UartAccess().problem == LinkAccessProblem::SeveralMatch; }));
    EXPECT_EQ(link.UartAccess().device, TtyNode("ttyACM1") + ", " + TtyNode("ttyACM2"));
    EXPECT_FALSE(link.UartPortOpen());
    for (const auto& [name, node] : tty) EXPECT_EQ(node->openAttempts.load(), 0) << name;
}

// A node path by another name (a udev symlink such as /dev/serial/by-id)
// names the same adapter.
TEST(AdapterNodes, ASymbolicLinkNamesTheSameNode) {
    const fs::path dir = fs::temp_directory_path() / ("tarvel-nodes-" + std::to_string(::getpid()));
    fs::create_directories(dir / "by-id");
    std::ofstream(dir / "ttyACM0").put('x');
    fs::create_symlink("../ttyACM0", dir / "by-id" / "usb-Vexilo_Serial_VS-0001-if00");
    AdapterSelector selector;
    ASSERT_EQ(ParseAdapterSelector((dir / "by-id" / "usb-Vexilo_Serial_VS-0001-if00").string(), &selector), AdapterSelectorProblem::None);
    EXPECT_EQ(selector.kind, AdapterSelectorKind::SerialNode);
    EXPECT_TRUE(selector.Matches({"3-1", "", (dir / "ttyACM0").string()}));
    EXPECT_FALSE(selector.Matches({"3-1", "", (dir / "ttyACM1").string()}));
    fs::remove_all(dir);
}

}  // namespace
