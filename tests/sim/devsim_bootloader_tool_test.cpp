// The tool's boot-loader write against the simulated loaders, in-process:
// through the multiplexer's direct link, and through the HID link with the
// emulated adapter and the poll thread running.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link/device_base.h"
#include "link/hid_emulated.h"
#include "sim/devsim/bootloader_handler.h"
#include "sim/devsim/sim_controller.h"

namespace devsim {
namespace {

using namespace std::chrono_literals;
using Scheme = BootLoaderConfig::Scheme;

// The length is narrowed to one byte, so len must stay within 255. The data pointer is used only
// for writes, which lets a read pass nullptr.
BusRequest Request(uint8_t address, uint8_t reg, bool write, const uint8_t* data, uint32_t len) {
    BusRequest r;
    r.address = address;
    r.reg = reg;
    r.write = write;
    r.length = static_cast<uint8_t>(len);
    if (write) std::memcpy(r.data.data(), data, len);
    return r;
}

// Carries the multiplexer's transactions straight to the simulated controller.
class SimBus : public CDeviceLinkDirect {
public:
    explicit SimBus(SimController& controller) : controller_(controller) {}
    int DirectRead(uint8_t address, uint8_t reg, uint8_t* buffer, uint32_t len) override {
        const Outcome o = controller_.Transact(Request(address, reg, false, nullptr, len));
        // A silent controller becomes the link's failure value 0 before the copy, so the caller's
        // buffer keeps its old bytes.
        if (!o.reply) return 0;
        std::memcpy(buffer, o.data.data(), len);
        return 1;
    }
    int DirectWrite(uint8_t address, uint8_t reg, const uint8_t* data, uint32_t len, uint32_t) override {
        // The last parameter is ignored here, and a write counts as done as soon as the controller
        // replies; reply data is not looked at.
        return controller_.Transact(Request(address, reg, true, data, len)).reply ? 1 : 0;
    }

private:
    // Held by reference, so the controller must outlive the bus. The test declares the rig first
    // and the bus after it, which gives that order of destruction.
    SimController& controller_;
};

// Owns the simulated controller with a single boot-loader handler in it. The configuration is
// taken by value because the constructor changes its own copy.
struct Rig {
    Rig(BootLoaderConfig config, BootLoaderFaults faults = {}) {
        DeviceState state;
        state.deviceType = 2;
        controller = std::make_unique<SimController>(state, CoreBehaviour{}, FaultPlan{});
        // These two assignments replace whatever the caller's configuration held, so setting
        // restartMs or eraseWait in a test has no effect through this rig.
        config.restartMs = 50;
        config.eraseWait = 2;
        auto h = std::make_unique<BootLoaderHandler>(config, faults);
        // The raw pointer has to be taken before the move, because h is null afterwards.
        loader = h.get();
        controller->AddHandler(std::move(h));
    }
    std::unique_ptr<SimController> controller;
    // Not owned: the handler belongs to the controller, so this is valid only while the controller
    // lives. Tests use it to look at the flash.
    BootLoaderHandler* loader = nullptr;
};

// A multiple of 31 alone would repeat every 256 bytes, and adding i >> 8 makes successive 256-byte
// stretches differ. Byte 0 is 7, while byte 256 is 7936 + 7 + 1, which is 8 modulo 256. Data
// stored one stretch too early or too late therefore does not compare equal.
std::vector<uint8_t> Image(size_t n) {
    std::vector<uint8_t> image(n);
    for (size_t i = 0; i < n; ++i) image[i] = static_cast<uint8_t>(i * 31 + 7 + (i >> 8));
    return image;
}

// The flash may be longer than the image only by padding, and the padding must read 0xFF. For an
// image of 3333 bytes, sizes from 3333 to 3364 are accepted.
void ExpectFlashHolds(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& image) {
    // This has to come first: std::equal reads image.size() bytes from the flash, and the unsigned
    // subtraction below would wrap if the flash were shorter. A failure leaves this helper, not
    // the calling test.
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_LT(flash.size() - image.size(), 32u);
    for (size_t i = image.size(); i < flash.size(); ++i) EXPECT_EQ(flash[i], 0xFF) << "at " << i;
}

BootLoaderConfig Config(Scheme scheme) {
    BootLoaderConfig config;
    config.scheme = scheme;
    config.blocksPerPage = 5;
    config.pageBlockSize = 29;
    config.eraseMs = 20;
    return config;
}

// The parameter is the loader scheme, so each TEST_P below runs once for every scheme named in the
// instantiation at the end.
class ToolAgainstSimLoader : public ::testing::TestWithParam<Scheme> {};

TEST_P(ToolAgainstSimLoader, DirectLink) {
    // The fault is switched on for both schemes, and the write is still expected to succeed and
    // leave the image complete.
    Rig rig(Config(GetParam()), {.missingBlocks = 0x9});
    SimBus bus(*rig.controller);
    CDeviceBase device;
    // No threads are started in this test, so it sets by hand the link and online state that the
    // following calls work with.
    device.directLink = &bus;
    device.linkUp = 1;
    // As the poll thread finds it: identity, then identifier.
    ASSERT_EQ(device.ReadIdentity(), 1);
    ASSERT_EQ(device.ReadDeviceUid(), 1);
    device.deviceOnline = 1;
    const auto image = Image(3333);
    ASSERT_EQ(device.RequestFirmwareWrite(static_cast<uint32_t>(image.size()), image.data()), 1);
    // The request above only hands over the image. Without a poll thread the test has to carry it
    // out itself, on its own thread.
    EXPECT_EQ(device.ProgramFirmware(), 1);
    EXPECT_EQ(device.inBootLoader.load(), 0u);
    ExpectFlashHolds(rig.loader->Flash(), image);
}

// Carries the outcome of a write from the thread that reports it to the waiting test. A result of
// -1 means that no end has been reported yet.
struct WriteEnd {
    std::mutex mutex;
    std::condition_variable ended;
    int result = -1;
    static void Listener(int32_t code, int32_t value, void* context) {
        if (code != NotifyWriteEnd) return;
        auto* self = static_cast<WriteEnd*>(context);
        {
            std::lock_guard hold(self->mutex);
            // Set under the mutex so that the change cannot fall between the waiter's check of the
            // result and its going to sleep, which would lose the wake-up.
            self->result = value;
        }
        self->ended.notify_all();
    }
};

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of zero. Giving up can come about one 10 ms sleep after the limit.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The whole way the window's request goes: poll thread, HID link with its
// settle delays, the adapter, the simulated loader.
TEST_P(ToolAgainstSimLoader, HidLinkAndPollThread) {
    Rig rig(Config(GetParam()));
    auto hid = std::make_shared<CHidEmulatedBus>();
    auto adapter = hid->PlugAdapter();
    SimController& controller = *rig.controller;
    // The handler captures the controller by reference and is called while the device's threads
    // run, so the rig is declared outside the block that holds the device.
    adapter->SetBusHandler([&controller](uint8_t address, uint8_t reg, bool write, const uint8_t* data, uint32_t len,
                                         uint8_t* readData) -> uint8_t {
        const Outcome o = controller.Transact(Request(address, reg, write, data, len));
        if (!o.reply) return AdapterError;
        if (!write) std::memcpy(readData, o.data.data(), o.data.size());
        return AdapterDone;
    });
    // Declared outside the inner block so that it outlives the device, whose listener keeps a
    // pointer to it.
    WriteEnd end;
    {
        CDeviceBase base;
        LinkSettings settings;
        // With these two links off, the emulated adapter is what brings the device online.
        settings.uartEnabled = false;
        settings.socketEnabled = false;
        base.Configure(settings);
        base.SetHidBackend(hid);
        base.deviceGroupFilter = 0;
        base.SetGlobalListener(&WriteEnd::Listener, &end);
        // The settings, the backend and the listener are all in place before the threads start, so
        // the first poll already finds them.
        base.StartThreads();
        ASSERT_TRUE(WaitUntil([&] { return base.deviceOnline == 1; }, 15s));
        const auto image = Image(2000);
        ASSERT_EQ(base.RequestFirmwareWrite(static_cast<uint32_t>(image.size()), image.data()), 1);
        std::unique_lock hold(end.mutex);
        // The predicate also covers a write that ended before the wait began. It accepts 0 as an
        // end too, so a failed write shows up at once in the next check and not as a timeout.
        ASSERT_TRUE(end.ended.wait_for(hold, 90s, [&] { return end.result >= 0; }));
        EXPECT_EQ(end.result, 1);
        ExpectFlashHolds(rig.loader->Flash(), image);
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, ToolAgainstSimLoader, ::testing::Values(Scheme::kSimple, Scheme::kPaged),
                         [](const auto& info) { return info.param == Scheme::kSimple ? "simple" : "paged"; });

}  // namespace
}  // namespace devsim
