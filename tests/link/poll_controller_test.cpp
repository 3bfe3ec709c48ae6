// The controller core against the simulated controller over TCP, with all
// three links running as in the tool (the HID and serial links search an
// empty device tree and find nothing, so the socket link connects first).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/tarvel_dlg.h"
#include "app/tarvel_dlg_probe.h"
#include "device/cm_device.h"
#include "poll_devsim_fixture.h"

using Probe = CTarvelDlgProbe;

namespace {

// Records lamps and device texts; the rest of the window is not looked at here.
class LampWindow : public WindowOps {
public:
    void SetLampColor(Lamp lamp, uint32_t color) override {
        const char* name = lamp == Lamp::Adapter ? "adapter" : lamp == Lamp::Device ? "device" : "network";
        Add(std::string(name) + "=" + (color == kColorGreen ? "green" : color == kColorRed ? "red" : "other"));
    }
    void SetModelText(const std::string& t) override { Add("model:" + t); }
    void SetVersionText(const std::string& t) override { Add("version:" + t); }
    void SetDescriptionText(const std::string&) override {}
    void FillFirmwareList(int, const std::vector<FirmwareRow>&) override {}
    void ClearFirmwareList() override {}
    void EnableFirmwareList(bool) override {}
    void SetProgressRange(int) override {}
    void SetProgress(int) override {}
    void Beep(uint32_t, uint32_t) override {}
    void ShowMessage(const std::string&, MessageIcon) override {}
    bool AskConfirm(const std::string&) override { return false; }
    void SetTitle(const std::string&) override {}

    // Waits until `call` has been recorded at least nth times.
    bool WaitFor(const std::string& call, int nth = 1, int timeoutMs = 10000) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            int n = 0;
            for (const auto& c : calls_) n += c == call;
            return n >= nth;
        });
    }
    std::vector<std::string> Lamps(const std::string& which) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& c : calls_)
            if (c.rfind(which + "=", 0) == 0) out.push_back(c);
        return out;
    }

private:
    void Add(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};

TEST(PollController, AdapterUpDeviceOnlineLostAndLinkLostOverTcp) {
    DevsimService sim;
    // Discovery plus 25 polls, then silence.
    ASSERT_TRUE(sim.StartTcp({"--type", "6", "--hw", "0x123", "--app-version", "2.1.7", "--uid",
                              "0102030405060708090A0B0C", "--stop-after", "54"}))
        << sim.Error();
    const std::string emptyTree = TestTempPath("sysfs");
    mkdir(emptyTree.c_str(), 0755);

    TarvelSettings settings;
    settings.cloudHost = "127.0.0.1";
    settings.cloudPort = 1;  // nothing listens: the network lamp stays as it is
    settings.link.sysfsRoot = emptyTree;
    settings.link.linkServicePort = sim.Port();
    LampWindow window;
    auto dlg = std::make_unique<CTarvelDlg>(window);
    dlg->OnInitDialog(settings, 1033);

    ASSERT_TRUE(window.WaitFor("adapter=green"));
    ASSERT_TRUE(window.WaitFor("device=green"));
    CDeviceBase& base = Probe::DeviceBase(*dlg);
    EXPECT_EQ(base.linkKind.load(), LinkSocket);
    EXPECT_EQ(base.deviceType.load(), 6);
    EXPECT_EQ(base.hardwareVersion.load(), 0x123);
    uint8_t uid[CDeviceBase::kUidLength];
    base.CopyDeviceUid(uid);
    const uint8_t expectedUid[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(std::memcmp(uid, expectedUid, sizeof uid), 0);
    CMDevice record;
    record.deviceType = 6;
    record.hardwareVersion = 0x123;
    record.versionMajor = 2;
    record.versionMinor = 1;
    record.versionPatch = 7;
    EXPECT_TRUE(window.WaitFor(std::string("model:") + record.GetModelName()));
    EXPECT_TRUE(window.WaitFor(std::string("version:") + record.GetVersionText()));

    ASSERT_TRUE(window.WaitFor("device=red"));
    EXPECT_EQ(base.linkUp.load(), 1u);
    sim.Kill();
    ASSERT_TRUE(window.WaitFor("adapter=red"));
    // The killed service's connection can close before its listening
    // socket does, so the link's immediate retry may be accepted and reset
    // at once: a brief green and red pair, after which the link stays down.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((base.linkUp.load() != 0 || window.Lamps("adapter").size() % 2 != 0) &&
           std::chrono::steady_clock::now() < settled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto adapter = window.Lamps("adapter");
    ASSERT_GE(adapter.size(), 2u);
    for (size_t i = 0; i < adapter.size(); ++i) {
        EXPECT_EQ(adapter[i], i % 2 == 0 ? "adapter=green" : "adapter=red") << "lamp change " << i;
    }
    EXPECT_EQ(adapter.size() % 2, 0u);
    EXPECT_EQ(window.Lamps("device"), (std::vector<std::string>{"device=green", "device=red"}));

    const auto start = std::chrono::steady_clock::now();
    dlg.reset();
    // Generous: the parts add up to well under a second; a hang would not end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
