// Discovery through a fake sysfs tree: the hidraw backend reads only
// files, so a tree under a temporary folder stands in for /sys and /dev.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/hid_backend.h"
#include "link/link_hid.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAdapterId = "0003:000016C0:000006F5";

class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("tarvel-hid-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "dev");
        fs::create_directories(root / "sys" / "class" / "hidraw");
    }
    void TearDown() override { fs::remove_all(root); }

    // One hidraw entry; `devname` empty writes no DEVNAME line, `node`
    // false lays out no device node.
    void AddHidraw(const std::string& name, const std::string& hidId, const std::string& devname = "",
                   bool node = true) {
        const fs::path entry = root / "sys" / "class" / "hidraw" / name;
        fs::create_directories(entry / "device");
        if (!hidId.empty()) {
            std::ofstream(entry / "device" / "uevent")
                << "DRIVER=hid-generic\nHID_ID=" << hidId << "\nHID_NAME=test device\n";
        }
        std::ofstream ev(entry / "uevent");
        ev << "MAJOR=241\nMINOR=0\n";
        if (!devname.empty()) ev << "DEVNAME=" << devname << "\n";
        if (node) std::ofstream(root / "dev" / (devname.empty() ? name : devname)) << "";
    }
    std::shared_ptr<CHidBackend> Backend() const {
        return CreateSystemHidBackend((root / "sys").string(), (root / "dev").string());
    }
    std::string Node(const std::string& name) const { return (root / "dev" / name).string(); }

    fs::path root;
};

std::vector<std::string> Paths(const std::vector<HidInterface>& found) {
    std::vector<std::string> paths;
    for (const auto& itf : found) paths.push_back(itf.path);
    return paths;
}

TEST_F(FakeSysfs, EnumerationOrderAndIds) {
    AddHidraw("hidraw10", kAdapterId);
    AddHidraw("hidraw2", "0003:0000046D:0000C31C");
    AddHidraw("hidraw1", kAdapterId);
    AddHidraw("hidraw3", "0005:000016C0:000006F5");  // same ids over Bluetooth
    const auto found = Backend()->Enumerate();
    EXPECT_EQ(Paths(found), (std::vector<std::string>{Node("hidraw1"), Node("hidraw2"), Node("hidraw3"),
                                                      Node("hidraw10")}));
    const HidAttributes adapter{0x16C0, 0x06F5};
    ASSERT_EQ(found.size(), 4u);
    EXPECT_TRUE(found[0].attributesKnown);
    EXPECT_EQ(found[0].attributes, adapter);
    EXPECT_EQ(found[1].attributes, (HidAttributes{0x046D, 0xC31C}));
    EXPECT_EQ(found[2].attributes, HidAttributes{});
    EXPECT_EQ(found[3].attributes, adapter);
}

TEST_F(FakeSysfs, EntriesThatCannotBeTrustedAreLeftOut) {
    struct Row {
        std::string name, hidId, devname;
    };
    const Row rows[] = {
        {"hidraw0", "", ""},                         // no HID uevent
        {"hidraw1", "not an id", ""},                // unreadable id
        {"hidraw2", "0003:000016C0", ""},            // product missing
        {"hidraw3", "0003:000116C0:000006F5", ""},   // vendor beyond 16 bits
        {"hidraw4", kAdapterId, "../hidraw4"},       // a name that climbs out of /dev
        {"hidraw5", kAdapterId, "sub/hidraw5"},
    };
    for (const Row& r : rows) AddHidraw(r.name, r.hidId, r.devname, false);
    AddHidraw("hidraw6", kAdapterId, "hidraw-renamed");
    EXPECT_EQ(Paths(Backend()->Enumerate()), (std::vector<std::string>{Node("hidraw-renamed")}));
}

TEST_F(FakeSysfs, MissingTreeFindsNothing) {
    fs::remove_all(root / "sys");
    EXPECT_TRUE(Backend()->Enumerate().empty());
}

TEST_F(FakeSysfs, OpenIsExclusive) {
    AddHidraw("hidraw0", kAdapterId);
    auto backend = Backend();
    const auto found = backend->Enumerate();
    ASSERT_EQ(found.size(), 1u);
    HidOpenError error;
    auto first = backend->Open(found[0], error);
    ASSERT_NE(first, nullptr) << error.text;
    HidAttributes ids;
    EXPECT_TRUE(first->GetAttributes(ids));
    EXPECT_EQ(ids, (HidAttributes{0x16C0, 0x06F5}));
    // A plain file has no report descriptor: the lengths stay unknown.
    HidReportLengths lengths;
    EXPECT_FALSE(first->GetReportLengths(lengths));

    auto second = backend->Open(found[0], error);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(error.status, HidOpenStatus::InUse);
    EXPECT_NE(error.text.find(found[0].path), std::string::npos);

    first.reset();  // closing drops the lock
    EXPECT_NE(backend->Open(found[0], error), nullptr);
}

TEST_F(FakeSysfs, NodeGoneIsReported) {
    AddHidraw("hidraw0", kAdapterId, "", false);
    auto backend = Backend();
    HidOpenError error;
    EXPECT_EQ(backend->Open(backend->Enumerate().at(0), error), nullptr);
    EXPECT_EQ(error.status, HidOpenStatus::Gone);
}

// The link's discovery on top of the hidraw backend.
class CQuietHidLink final : public CDeviceLinkHID {
public:
    ~CQuietHidLink() override { StopHid(); }
    int OnLinkState(int, uint32_t) override {
        ++reports;
        return 1;
    }
    std::atomic<int> reports{0};
};

TEST_F(FakeSysfs, LinkCountsOpensTheLastAndSkipsHeldAdapters) {
    AddHidraw("hidraw0", kAdapterId);
    AddHidraw("hidraw1", "0003:0000046D:0000C31C");
    AddHidraw("hidraw2", kAdapterId);
    AddHidraw("hidraw3", kAdapterId);
    CQuietHidLink link;
    link.SetHidBackend(Backend());

    std::string path;
    EXPECT_EQ(link.GetHidDevicePath(1, path), 1);
    EXPECT_EQ(path, Node("hidraw1"));
    EXPECT_EQ(link.GetHidDevicePath(4, path), 0);
    EXPECT_EQ(link.GetHidDevicePath(kHidMaxInterfaces, path), 0);

    EXPECT_EQ(link.CountAdapters(), 3);
    // Another program holds the last one.
    const int held = ::open(Node("hidraw3").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(link.CountAdapters(), 2);
    EXPECT_EQ(link.OpenAdapter(1), kHidOpenOk);
    EXPECT_EQ(link.OpenAdapter(1), kHidOpenAlreadyOpen);
    EXPECT_EQ(link.device.open, 1u);
    // Our own open counts as held now.
    const int probe = ::open(Node("hidraw2").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
    // Unreadable capabilities: every transaction fails without a report.
    EXPECT_EQ(link.device.inputReportLength, 0);
    EXPECT_EQ(link.device.outputReportLength, 0);
    link.device.Close();
    EXPECT_EQ(link.OpenAdapter(5), kHidOpenNoSuchAdapter);
    ::close(held);
}

TEST_F(FakeSysfs, MonitorNeverConnectsANodeThatDoesNotAnswer) {
    AddHidraw("hidraw0", kAdapterId);
    CQuietHidLink link;
    link.SetHidBackend(Backend());
    link.StartHid();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(link.reports.load(), 0);
    EXPECT_EQ(link.connected.load(), 0u);
    EXPECT_FALSE(link.HidPermissionDenied());
    link.StopHid();
    // Nothing of ours holds the node any more.
    const int fd = ::open(Node("hidraw0").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

}  // namespace
