// The hidraw backend itself (link/os/hid_linux.cpp), beneath a fake kernel:
// discovery through a sysfs tree in a temporary folder, and every system
// call the backend makes on a node (open, flock, the hidraw ioctls, close)
// answered by the fake kernel's adapter model.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/hid_backend.h"
#include "link/hid_emulated.h"
#include "link/link_hid.h"
#include "support/log.h"
#include "tests/link/fake_kernel_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakekernel::CFakeKernel;
using fakekernel::CHidrawNode;

constexpr const char* kAdapterId = "0003:000016C0:000006F5";
constexpr HidAttributes kAdapter{kHidAdapterVendorId, kHidAdapterProductId};
constexpr HidAttributes kKeyboard{0x046D, 0xC31C};
constexpr auto kPatience = 10s;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The link on the hidraw backend, its connection reports recorded and taken.
class CRecordingHidLink final : public CDeviceLinkHID {
public:
    ~CRecordingHidLink() override { StopHid(); }
    int OnLinkState(int connected, uint32_t) override {
        std::lock_guard hold(mutex_);
        reports_.push_back(connected);
        return 1;
    }
    std::vector<int> Reports() const {
        std::lock_guard hold(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> reports_;
};

// A sysfs tree and /dev under a temporary folder, with the fake kernel
// behind the nodes laid out in it.
class Hidraw : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("tarvel-hid-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "dev");
        fs::create_directories(root / "sys" / "class" / "hidraw");
    }
    void TearDown() override {
        link.StopHid();
        // Every descriptor the backend opened was closed again.
        EXPECT_EQ(kernel.OpenDescriptors(), 0);
        fs::remove_all(root);
    }

    // One hidraw entry in sysfs; `devname` empty writes no DEVNAME line.
    void AddSysfs(const std::string& name, const std::string& hidId, const std::string& devname = "") {
        const fs::path entry = root / "sys" / "class" / "hidraw" / name;
        fs::create_directories(entry / "device");
        if (!hidId.empty()) {
            std::ofstream(entry / "device" / "uevent")
                << "DRIVER=hid-generic\nHID_ID=" << hidId << "\nHID_NAME=test device\n";
        }
        std::ofstream ev(entry / "uevent");
        ev << "MAJOR=241\nMINOR=0\n";
        if (!devname.empty()) ev << "DEVNAME=" << devname << "\n";
    }

    // A device plugged in: its sysfs entry and its node in the fake kernel.
    std::shared_ptr<CHidrawNode> Plug(const std::string& name, HidAttributes ids = kAdapter) {
        char hidId[32];
        std::snprintf(hidId, sizeof hidId, "0003:%08X:%08X", ids.vendorId, ids.productId);
        AddSysfs(name, hidId);
        auto device = std::make_shared<CHidEmulatedDevice>(Node(name), ids);
        device->plugged = true;
        return kernel.AddHidraw(Node(name), device);
    }
    void Unplug(const std::string& name) {
        fs::remove_all(root / "sys" / "class" / "hidraw" / name);
        kernel.Unplug(Node(name));
    }

    std::shared_ptr<CHidBackend> Backend() const {
        return CreateSystemHidBackend((root / "sys").string(), (root / "dev").string());
    }
    std::string Node(const std::string& name) const { return (root / "dev" / name).string(); }
    void Start(std::chrono::milliseconds accessPatience = kLinkAccessPatience) {
        LinkSettings settings;
        settings.accessPatience = accessPatience;
        link.ConfigureHid(settings);
        link.SetHidBackend(Backend());
        link.StartHid();
    }
    bool WaitConnected() { return WaitFor([&] { return link.connected.load() == 1; }); }
    // Waits for the monitor to have looked `n` more times at a node.
    bool WaitAttempts(const CHidrawNode& node, int n) {
        const int target = node.openAttempts.load() + n;
        return WaitFor([&] { return node.openAttempts.load() >= target; });
    }

    fs::path root;
    CFakeKernel kernel;
    CRecordingHidLink link;
};

std::vector<std::string> Paths(const std::vector<HidInterface>& found) {
    std::vector<std::string> paths;
    for (const auto& itf : found) paths.push_back(itf.path);
    return paths;
}

// --- Enumeration (sysfs only) ------------------------------------------------

TEST_F(Hidraw, EnumerationOrderAndIds) {
    AddSysfs("hidraw10", kAdapterId);
    AddSysfs("hidraw2", "0003:0000046D:0000C31C");
    AddSysfs("hidraw1", kAdapterId);
    AddSysfs("hidraw3", "0005:000016C0:000006F5");  // same ids over Bluetooth
    const auto found = Backend()->Enumerate();
    EXPECT_EQ(Paths(found), (std::vector<std::string>{Node("hidraw1"), Node("hidraw2"), Node("hidraw3"),
                                                      Node("hidraw10")}));
    ASSERT_EQ(found.size(), 4u);
    EXPECT_TRUE(found[0].attributesKnown);
    EXPECT_EQ(found[0].attributes, kAdapter);
    EXPECT_EQ(found[1].attributes, kKeyboard);
    EXPECT_EQ(found[2].attributes, HidAttributes{});
    EXPECT_EQ(found[3].attributes, kAdapter);
}

TEST_F(Hidraw, EntriesThatCannotBeTrustedAreLeftOut) {
    struct Row {
        std::string name, hidId, devname;
    };
    const Row rows[] = {
        {"hidraw0", "", ""},                        // no HID uevent
        {"hidraw1", "not an id", ""},               // unreadable id
        {"hidraw2", "0003:000016C0", ""},           // product missing
        {"hidraw3", "0003:000116C0:000006F5", ""},  // vendor beyond 16 bits
        {"hidraw4", kAdapterId, "../hidraw4"},      // a name that climbs out of /dev
        {"hidraw5", kAdapterId, "sub/hidraw5"},
    };
    for (const Row& r : rows) AddSysfs(r.name, r.hidId, r.devname);
    AddSysfs("hidraw6", kAdapterId, "hidraw-renamed");
    EXPECT_EQ(Paths(Backend()->Enumerate()), (std::vector<std::string>{Node("hidraw-renamed")}));
}

TEST_F(Hidraw, MissingTreeFindsNothing) {
    fs::remove_all(root / "sys");
    EXPECT_TRUE(Backend()->Enumerate().empty());
}

// --- Opening -----------------------------------------------------------------

TEST_F(Hidraw, OpenIsExclusive) {
    Plug("hidraw0");
    auto backend = Backend();
    const auto found = backend->Enumerate();
    ASSERT_EQ(found.size(), 1u);
    HidOpenError error;
    auto first = backend->Open(found[0], error);
    ASSERT_NE(first, nullptr) << error.text;
    auto second = backend->Open(found[0], error);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(error.status, HidOpenStatus::InUse);
    EXPECT_EQ(error.osError, EWOULDBLOCK);
    EXPECT_NE(error.text.find(found[0].path), std::string::npos);
    first.reset();  // closing drops the lock
    EXPECT_NE(backend->Open(found[0], error), nullptr);
}

TEST_F(Hidraw, OpenRefusalsAreNamed) {
    struct Row {
        const char* name;
        int openError, lockError;
        HidOpenStatus status;
    };
    const Row rows[] = {
        {"no permission", EACCES, 0, HidOpenStatus::PermissionDenied},
        {"not permitted", EPERM, 0, HidOpenStatus::PermissionDenied},
        {"node gone", ENOENT, 0, HidOpenStatus::Gone},
        {"device gone", ENODEV, 0, HidOpenStatus::Gone},
        {"another program's lock", 0, EWOULDBLOCK, HidOpenStatus::InUse},
        {"busy", EBUSY, 0, HidOpenStatus::InUse},
        {"other failure", EIO, 0, HidOpenStatus::Failed},
    };
    auto node = Plug("hidraw0");
    auto backend = Backend();
    const HidInterface itf = backend->Enumerate().at(0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        node->openError = r.openError;
        node->lockError = r.lockError;
        HidOpenError error;
        EXPECT_EQ(backend->Open(itf, error), nullptr);
        EXPECT_EQ(error.status, r.status);
        EXPECT_EQ(error.osError, r.openError ? r.openError : r.lockError);
        EXPECT_NE(error.text.find(itf.path), std::string::npos);
        // A node opened but not locked is closed again at once.
        EXPECT_EQ(node->OpenDescriptors(), 0);
    }
}

// The report lengths come from the descriptor the opened node hands out.
TEST_F(Hidraw, ReportLengthsFromTheNodesDescriptor) {
    // The largest descriptor a device may have; HIDIOCGRDESC refuses to hand
    // out more than 4095 bytes of it. The padding items (usage page 0) carry
    // no report layout.
    std::vector<uint8_t> largest = HidAdapterDescriptor();
    largest.resize(HID_MAX_DESCRIPTOR_SIZE, 0x04);
    struct Row {
        const char* name;
        std::vector<uint8_t> descriptor;
        bool readable;
        HidReportLengths lengths;
    };
    const Row rows[] = {
        {"with report ids", HidAdapterDescriptor(), true, {35, 36}},
        {"without report ids", HidAdapterDescriptor(34, 35, false), true, {35, 36}},
        {"short status report", HidAdapterDescriptor(8, 35), true, {9, 36}},
        {"the largest descriptor", largest, true, {35, 36}},
        {"cut short", {0x75, 0x08, 0x96, 0x22}, false, {}},
    };
    auto node = Plug("hidraw0");
    auto backend = Backend();
    const HidInterface itf = backend->Enumerate().at(0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        node->Device()->SetDescriptor(r.descriptor);
        HidOpenError error;
        auto handle = backend->Open(itf, error);
        ASSERT_NE(handle, nullptr) << error.text;
        HidReportLengths lengths;
        std::string why;
        EXPECT_EQ(handle->GetReportLengths(lengths, &why), r.readable);
        EXPECT_EQ(why.empty(), r.readable) << why;
        EXPECT_EQ(lengths.input, r.lengths.input);
        EXPECT_EQ(lengths.output, r.lengths.output);
    }
    EXPECT_EQ(node->RequestCount(HIDIOCGRDESCSIZE), 5);
}

// The ids are those of the opened node, not those sysfs had at enumeration:
// the node number may have passed to another device in between.
TEST_F(Hidraw, IdentityComesFromTheOpenedNode) {
    struct Row {
        const char* name;
        uint32_t bus;
        HidAttributes ids;
        bool adapter;
    };
    const Row rows[] = {
        {"the adapter", 3, kAdapter, true},
        {"now a keyboard", 3, kKeyboard, false},
        {"now on Bluetooth", 5, kAdapter, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto node = Plug("hidraw0");
        node->bus = r.bus;
        node->vendorId = r.ids.vendorId;
        node->productId = r.ids.productId;
        CRecordingHidLink probe;
        probe.SetHidBackend(Backend());
        EXPECT_EQ(probe.CountAdapters(), r.adapter ? 1 : 0);
        EXPECT_EQ(probe.OpenAdapter(0), r.adapter ? kHidOpenOk : kHidOpenNoSuchAdapter);
        EXPECT_EQ(probe.device.open, r.adapter ? 1u : 0u);
        EXPECT_GE(node->RequestCount(HIDIOCGRAWINFO), 1);
        // Nothing but the identity was asked of a device that is not the adapter.
        if (!r.adapter) EXPECT_EQ(node->RequestCount(HIDIOCGRDESCSIZE), 0);
        probe.device.Close();
        Unplug("hidraw0");
    }
}

TEST_F(Hidraw, LinkCountsAndOpensTheLastAdapterSkippingHeldOnes) {
    auto first = Plug("hidraw0");
    Plug("hidraw1", kKeyboard);
    auto third = Plug("hidraw2");
    auto last = Plug("hidraw3");
    link.SetHidBackend(Backend());

    std::string path;
    EXPECT_EQ(link.GetHidDevicePath(1, path), 1);
    EXPECT_EQ(path, Node("hidraw1"));
    EXPECT_EQ(link.GetHidDevicePath(4, path), 0);
    EXPECT_EQ(link.CountAdapters(), 3);

    // Another program holds the last one (an open node with its lock).
    const int held = ::open(Node("hidraw3").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(link.CountAdapters(), 2);
    EXPECT_EQ(link.OpenAdapter(1), kHidOpenOk);
    EXPECT_EQ(link.OpenAdapter(1), kHidOpenAlreadyOpen);
    EXPECT_EQ(third->OpenDescriptors(), 1);
    EXPECT_EQ(first->OpenDescriptors(), 0);
    EXPECT_EQ(link.device.inputReportLength, 35);
    EXPECT_EQ(link.device.outputReportLength, 36);
    link.device.Close();
    EXPECT_EQ(link.OpenAdapter(5), kHidOpenNoSuchAdapter);
    ::close(held);
    EXPECT_EQ(last->OpenDescriptors(), 0);
}

// --- The link's transactions through the kernel --------------------------------

TEST_F(Hidraw, TransactionsGoThroughTheReportRequests) {
    auto node = Plug("hidraw0");
    Start();
    ASSERT_TRUE(WaitConnected());
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    ASSERT_EQ(link.HidWrite(31, 5, data, 3, 0), LinkOk);
    std::vector<uint8_t> expected(36, 0);
    expected[0] = 0x02;
    expected[1] = 31;
    expected[2] = 0xA8;
    expected[3] = 2;
    expected[4] = 0x11;
    expected[5] = 0x22;
    expected[6] = 0x33;
    EXPECT_EQ(node->Device()->LastOutputReport(), expected);
    uint8_t back[3] = {};
    ASSERT_EQ(link.HidRead(31, 5, back, 3), LinkOk);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 3), std::vector<uint8_t>(data, data + 3));
    EXPECT_EQ(node->RequestCount(HIDIOCSOUTPUT(0)), 2);
    EXPECT_GE(node->RequestCount(HIDIOCGINPUT(0)), 3);  // probes and status fetches
    EXPECT_EQ(link.Reports(), std::vector<int>{1});
}

// A report shorter than what the transaction takes from it is no answer:
// its missing bytes must not be taken for data.
TEST_F(Hidraw, ShortReportsFailTheTransaction) {
    struct Row {
        const char* name;
        bool write;
        uint32_t len;
        size_t statusBytes;  // report id included
        int result;
    };
    const Row rows[] = {
        {"read: status only", false, 4, 2, LinkIoError},
        {"read: one data byte short", false, 4, 1 + 2 + 3, LinkIoError},
        {"read: all its data", false, 4, 1 + 2 + 4, LinkOk},
        {"write: status only", true, 4, 2, LinkOk},
        {"write: not even the status", true, 4, 1, LinkIoError},
    };
    auto node = Plug("hidraw0");
    node->Device()->SetRegister(31, 6, {9, 8, 7, 6});
    Start();
    ASSERT_TRUE(WaitConnected());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        node->Device()->SetInputReportLimit(kHidReportStatus, r.statusBytes);
        uint8_t buffer[4] = {9, 8, 7, 6};
        const int result = r.write ? link.HidWrite(31, 6, buffer, r.len, 0) : link.HidRead(31, 6, buffer, r.len);
        EXPECT_EQ(result, r.result);
    }
}

TEST_F(Hidraw, ShortOrForeignProbeNeverConnects) {
    struct Row {
        const char* name;
        std::function<void(CHidEmulatedDevice&)> fault;
    };
    const Row rows[] = {
        {"probe of one byte", [](CHidEmulatedDevice& d) { d.SetInputReportLimit(kHidReportProbe, 2); }},
        {"answered with another report", [](CHidEmulatedDevice& d) { d.SetAnswerReportId(kHidReportStatus); }},
        {"a device without report ids",
         [](CHidEmulatedDevice& d) {
             d.SetDescriptor(HidAdapterDescriptor(34, 35, false));
             d.SetNumbered(false);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto node = Plug("hidraw0");
        r.fault(*node->Device());
        CRecordingHidLink watch;
        watch.SetHidBackend(Backend());
        watch.StartHid();
        // Probed, refused, closed and tried again about every 100 ms.
        ASSERT_TRUE(WaitAttempts(*node, 3));
        EXPECT_TRUE(watch.Reports().empty());
        watch.StopHid();
        Unplug("hidraw0");
    }
}

TEST_F(Hidraw, AStatusReportWithAnotherIdFails) {
    auto node = Plug("hidraw0");
    Start();
    ASSERT_TRUE(WaitConnected());
    // Every report comes back as report 1: the probes stay sound, the
    // status of the transaction does not.
    node->Device()->SetAnswerReportId(kHidReportProbe);
    uint8_t buffer[2] = {};
    EXPECT_EQ(link.HidRead(31, 1, buffer, 2), LinkIoError);
}

TEST_F(Hidraw, NodeThatVanishesMidTransaction) {
    auto node = Plug("hidraw0");
    Start();
    ASSERT_TRUE(WaitConnected());
    // The adapter is unplugged while the transaction polls: the next status
    // request finds the node dead (ENODEV).
    node->Device()->SetBusHandler([&](uint8_t, uint8_t, bool, const uint8_t*, uint32_t, uint8_t*) {
        Unplug("hidraw0");
        return static_cast<uint8_t>(AdapterBusy);
    });
    uint8_t buffer[2] = {};
    EXPECT_EQ(link.HidRead(31, 1, buffer, 2), LinkIoError);
    ASSERT_TRUE(WaitFor([&] { return link.Reports() == std::vector<int>{1, 0}; }));
    // The dead node's descriptor is closed, and the adapter back at the
    // same place is taken again.
    ASSERT_TRUE(WaitFor([&] { return node->OpenDescriptors() == 0; }));
    auto back = Plug("hidraw0");
    ASSERT_TRUE(WaitFor([&] { return link.Reports() == std::vector<int>{1, 0, 1}; }));
    EXPECT_EQ(link.HidRead(31, 1, buffer, 2), LinkOk);
    EXPECT_EQ(back->OpenDescriptors(), 1);
}

TEST_F(Hidraw, RefusedOpensAreRememberedForTheUser) {
    struct Row {
        const char* name;
        int openError, lockError;
        LinkAccessProblem problem;
    };
    const Row rows[] = {
        {"no permission", EACCES, 0, LinkAccessProblem::NoPermission},
        {"held by another program", 0, EWOULDBLOCK, LinkAccessProblem::HeldByOther},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto node = Plug("hidraw0");
        node->openError = r.openError;
        node->lockError = r.lockError;
        Start(std::chrono::milliseconds(0));
        ASSERT_TRUE(WaitFor([&] { return link.HidAccess().problem == r.problem; }));
        EXPECT_EQ(link.HidAccess().device, Node("hidraw0"));
        EXPECT_EQ(link.connected.load(), 0u);
        // udev's rule arrives, the other program ends: the node opens.
        node->openError = 0;
        node->lockError = 0;
        ASSERT_TRUE(WaitConnected());
        EXPECT_EQ(link.HidAccess(), LinkAccessReport{});
        link.StopHid();
        Unplug("hidraw0");
    }
}

// hidraw has the report requests from Linux 5.11 on; before, it refuses
// them. That is told at once, and the adapter is no longer opened and
// closed every 100 ms.
TEST_F(Hidraw, KernelWithoutTheReportRequests) {
    struct Row {
        const char* name;
        fakekernel::KernelVersion kernel;
        int inputError;  // injected errno of HIDIOCGINPUT, 0 none
        bool tooOld;
    };
    const Row rows[] = {
        {"5.10: hidraw refuses them (EINVAL)", {"5.10.0-28-amd64", true}, 0, true},
        {"4.19 saying ENOTTY", {"4.19.0-27-amd64", false}, ENOTTY, true},
        {"6.1: a failure, not a missing request", {"6.1.0-13-amd64", false}, EINVAL, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        kernel.SetVersion(r.kernel);
        auto node = Plug("hidraw0");
        if (r.inputError) node->FailRequest(HIDIOCGINPUT(0), r.inputError);
        Start(std::chrono::milliseconds(0));
        if (r.tooOld) {
            ASSERT_TRUE(WaitFor([&] { return link.HidAccess().problem == LinkAccessProblem::KernelTooOld; }));
            EXPECT_EQ(link.HidAccess().device, Node("hidraw0"));
            EXPECT_EQ(link.HidState(), HidMonitorState::Unsupported);
            const int attempts = node->openAttempts.load();
            std::this_thread::sleep_for(400ms);
            EXPECT_EQ(node->openAttempts.load(), attempts);
            EXPECT_EQ(node->OpenDescriptors(), 0);
        } else {
            ASSERT_TRUE(WaitAttempts(*node, 6));
            EXPECT_EQ(link.HidAccess().problem, LinkAccessProblem::None);
        }
        EXPECT_TRUE(link.Reports().empty());
        link.StopHid();
        Unplug("hidraw0");
    }
}

// The tool's log lines from the moment it is made to its end.
class CLogLines {
public:
    CLogLines() {
        LogSetSink(
            [this](LogLevel, const std::string& line) {
                std::lock_guard hold(mutex_);
                lines_.push_back(line);
            },
            LogLevel::Info);
    }
    ~CLogLines() { LogSetSink(nullptr, LogLevel::Error); }
    int Count(const std::string& line) const {
        std::lock_guard hold(mutex_);
        return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A request the node refuses says why in the log, with the node and the
// kernel's own words, once while it keeps failing the same way (the monitor
// tries again every 100 ms).
TEST_F(Hidraw, TheKernelsReasonForAFailedRequestReachesTheLog) {
    struct Row {
        const char* name;
        unsigned long request;
        int error;
        bool write;  // a transaction writes after connecting
        const char* reason;
    };
    const Row rows[] = {
        {"the ids", HIDIOCGRAWINFO, EIO, false, "cannot read the ids: Input/output error"},
        {"the descriptor's size", HIDIOCGRDESCSIZE, EPROTO,
         false, "cannot read the report descriptor's size: Protocol error"},
        {"the descriptor", HIDIOCGRDESC, EIO, false, "cannot read the report descriptor: Input/output error"},
        {"the probe", HIDIOCGINPUT(0), EPIPE, false, "cannot get input report 1: Broken pipe"},
        {"the request of a transaction", HIDIOCSOUTPUT(0), ETIMEDOUT, true,
         "cannot send output report 2: Connection timed out"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const CLogLines log;
        auto node = Plug("hidraw0");
        node->FailRequest(r.request, r.error);
        const std::string line = "link: HID device " + Node("hidraw0") + ": " + r.reason;
        Start(std::chrono::milliseconds(0));
        if (r.write) {
            ASSERT_TRUE(WaitConnected());
            const uint8_t data[1] = {1};
            for (int i = 0; i < 3; ++i) EXPECT_EQ(link.HidWrite(31, 5, data, 1, 0), LinkIoError);
        } else {
            ASSERT_TRUE(WaitAttempts(*node, 3));
        }
        ASSERT_TRUE(WaitFor([&] { return log.Count(line) > 0; }));
        EXPECT_EQ(log.Count(line), 1);
        link.StopHid();
        Unplug("hidraw0");
    }
}

TEST_F(Hidraw, TwoAdaptersTheLastIsUsed) {
    auto first = Plug("hidraw4");
    auto second = Plug("hidraw11");
    Start();
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(second->OpenDescriptors(), 1);
    EXPECT_EQ(first->OpenDescriptors(), 0);
    const uint8_t data[1] = {0x5A};
    ASSERT_EQ(link.HidWrite(31, 2, data, 1, 0), LinkOk);
    EXPECT_EQ(second->RequestCount(HIDIOCSOUTPUT(0)), 1);
    EXPECT_EQ(first->RequestCount(HIDIOCSOUTPUT(0)), 0);
    EXPECT_EQ(first->RequestCount(HIDIOCGINPUT(0)), 0);
}

}  // namespace
