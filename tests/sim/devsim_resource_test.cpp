// The simulated type-3 and type-6 resource protocols, driven in-process by
// the tool's own workers through the multiplexer's direct link, with the
// simulator's faults.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "device/device_resource.h"
#include "device/device_turbine.h"
#include "link/device_base.h"
#include "sim/devsim/resource_handler.h"
#include "sim/devsim/sim_controller.h"
#include "sim/devsim/turbine_handler.h"

namespace devsim {
namespace {

using namespace std::chrono_literals;

// Carries the multiplexer's transactions to the simulated controller.
class SimBus : public CDeviceLinkDirect {
public:
    explicit SimBus(SimController& controller) : controller_(controller) {}
    // Returns 1 with the buffer filled, or 0 with the buffer untouched when the controller gives
    // no reply. The length goes into an 8-bit field and the same count is copied out of the reply,
    // so len must fit both.
    int DirectRead(uint8_t address, uint8_t reg, uint8_t* buffer, uint32_t len) override {
        BusRequest r;
        r.address = address;
        r.reg = reg;
        r.length = static_cast<uint8_t>(len);
        const Outcome o = controller_.Transact(r);
        if (!o.reply) return 0;
        std::memcpy(buffer, o.data.data(), len);
        return 1;
    }
    // The data is copied into the request's own array, so len must fit that array as well as the
    // 8-bit length. The last parameter plays no part here.
    int DirectWrite(uint8_t address, uint8_t reg, const uint8_t* data, uint32_t len, uint32_t) override {
        BusRequest r;
        r.address = address;
        r.reg = reg;
        r.write = true;
        r.length = static_cast<uint8_t>(len);
        std::memcpy(r.data.data(), data, len);
        return controller_.Transact(r).reply ? 1 : 0;
    }

private:
    SimController& controller_;
};

// Keeps the notices it is sent, so that one arriving before the test starts to wait is still
// found. One mutex guards the list, since notices may come from a worker's thread while the test
// thread waits.
class Events {
public:
    static void Listener(int32_t code, int32_t value, void* context) {
        auto* self = static_cast<Events*>(context);
        std::lock_guard hold(self->mutex_);
        self->events_.emplace_back(code, value);
        self->changed_.notify_all();
    }
    // The value of the first event with this code, -1 when none came in time.
    int32_t WaitFor(int32_t code, std::chrono::seconds timeout = 60s) {
        std::unique_lock hold(mutex_);
        int32_t value = -1;
        // The predicate is checked before the first sleep, so an event already in the list returns
        // at once. A match is not taken out: a second wait for the same code returns the same old
        // value until Clear is called.
        changed_.wait_for(hold, timeout, [&] {
            for (const auto& e : events_) {
                if (e.first == code) {
                    value = e.second;
                    return true;
                }
            }
            return false;
        });
        return value;
    }

    void Clear() {
        std::lock_guard hold(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int32_t, int32_t>> events_;
};

// The low byte of i * 13 repeats every 256 bytes, so the term i >> 9 shifts the pattern by one in
// each further 512 bytes: byte 0 is 0, byte 512 is 1. Data stored 512 bytes off its place
// therefore shows in a comparison.
std::vector<uint8_t> Image(size_t n) {
    std::vector<uint8_t> image(n);
    for (size_t i = 0; i < n; ++i) image[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    return image;
}

// Rounds up to whole 32-byte blocks and fills with 0xFF, the form in which the store is expected:
// 300 bytes give 331 / 32 = 10 blocks, or 320 bytes, while 32 bytes stay 32.
std::vector<uint8_t> Padded(std::vector<uint8_t> image) {
    image.resize((image.size() + 31) / 32 * 32, 0xFF);
    return image;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string OutPath(const char* name) {
    return std::string(TARVEL_BINARY_DIR) + "/devsim_resource_" + name + "_" + std::to_string(::getpid()) + ".bin";
}

// A simulated controller of the given type with its resource handler, a
// multiplexer that reaches it directly, and both workers wired to it.
struct Rig {
    Rig(uint8_t type, ResourceOptions options, TurbineConfig turbine = {}) {
        DeviceState state;
        state.deviceType = type;
        controller = std::make_unique<SimController>(state, CoreBehaviour{}, FaultPlan{});
        options.restartMs = 20;
        // The handler's address is taken before ownership moves to the controller. Any type but
        // the resource handler's gets the turbine handler, and the other pointer stays null, so a
        // test may only use the one that fits its type.
        if (type == ResourceHandler::kDeviceType) {
            auto h = std::make_unique<ResourceHandler>(options);
            resource = h.get();
            controller->AddHandler(std::move(h));
        } else {
            auto h = std::make_unique<TurbineHandler>(turbine, options);
            turbineHandler = h.get();
            controller->AddHandler(std::move(h));
        }
        bus = std::make_unique<SimBus>(*controller);
        base.directLink = bus.get();
        base.SetGlobalListener(&Events::Listener, &events);

        ResourceTiming writerTiming;
        writerTiming.startDelay = 1ms;
        writerTiming.afterClose = 50ms;
        writerTiming.readyTimeout = 2s;
        writer.SetTiming(writerTiming);
        writer.SetDeviceLink(&base);
        writer.SetListener(&CDeviceResource::OnDeviceEvent, &writer);
        TurbineTiming monitorTiming;
        monitorTiming.startDelay = 1ms;
        monitorTiming.cycle = 5ms;
        monitor.SetTiming(monitorTiming);
        monitor.SetDeviceLink(&base);
        monitor.SetListener(&CDeviceTurbine::OnDeviceEvent, &monitor);

        base.linkKind = LinkSocket;
        base.linkUp = 1;
        base.StoreIdentity({.deviceType = type});
        base.SetDeviceOnline(1);
    }
    // Both workers are stopped while everything they reach still exists. Members then go in
    // reverse order of declaration, the workers first and the controller last, so the controller
    // and the bus must stay declared ahead of them.
    ~Rig() {
        writer.Stop();
        monitor.Stop();
    }

    std::unique_ptr<SimController> controller;
    ResourceHandler* resource = nullptr;
    TurbineHandler* turbineHandler = nullptr;
    std::unique_ptr<SimBus> bus;
    Events events;
    CDeviceBase base;
    CDeviceResource writer;
    CDeviceTurbine monitor;
};

TEST(DevsimResource, TypeThreeStoreHoldsTheImage) {
    struct Case {
        uint16_t window;
        size_t length;
    };
    // 5000 bytes pad to 5024 and so need more than one window of 4096; 300 pad to 320 with a
    // window that is no multiple of the 32-byte block; 32 bytes are exactly one block and need no
    // filler.
    const Case cases[] = {{4096, 5000}, {40, 300}, {1000, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.window) + " / " + std::to_string(c.length));
        ResourceOptions options;
        options.windowSize = c.window;
        options.outPath = OutPath("type3");
        Rig rig(3, options);
        const auto image = Image(c.length);
        ASSERT_EQ(rig.writer.SetImage(image.data(), static_cast<uint32_t>(image.size())), 1);
        EXPECT_EQ(rig.events.WaitFor(NotifyResourceEnd), 1);
        EXPECT_EQ(ReadFile(options.outPath), Padded(image));
        // The writer waited for the end of every erase and every store: the
        // controller was sent nothing it had to leave untaken.
        EXPECT_EQ(rig.resource->BusyRefusals(), 0u);
        std::remove(options.outPath.c_str());
    }
}

TEST(DevsimResource, TypeThreeFaultsEndInFailure) {
    struct Case {
        const char* what;
        ResourceFaults faults;
        int32_t result;
    };
    // The 400 bytes pad to 416, or 13 blocks, so leaving the bus after 3 falls inside the
    // transfer, and the absence of 5000 ms is longer than the 2 s ready timeout set in Rig.
    const Case cases[] = {
        {"a few refused blocks are retried", {.refuseBlocks = 5}, 1},
        {"stays busy", {.stayBusy = true}, 0},
        {"falls off the bus mid-write", {.offBusAfterBlocks = 3, .offBusMs = 5000}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResourceOptions options;
        options.windowSize = 64;
        options.faults = c.faults;
        Rig rig(3, options);
        const auto image = Image(400);
        ASSERT_EQ(rig.writer.SetImage(image.data(), 400), 1);
        EXPECT_EQ(rig.events.WaitFor(NotifyResourceEnd), c.result);
        if (c.result) {
            EXPECT_EQ(rig.resource->Store().Bytes(), Padded(image));
        }
    }
}

TEST(DevsimResource, TypeThreeTakesNoBlockOutsideAnOpenWindow) {
    ResourceOptions options;
    options.windowSize = 40;
    Rig rig(3, options);
    const uint8_t address[] = {0x03, 0xFC, 0x40, 0x00, 0x00};
    const uint8_t open[] = {0x02, 0xFD};
    const std::vector<uint8_t> block(32, 0x77);
    EXPECT_EQ(rig.base.LinkWrite(1, address, 5, 0), 1);
    EXPECT_EQ(rig.base.LinkWrite(2, block.data(), 32, 0), 0);  // no window yet
    EXPECT_EQ(rig.base.LinkWrite(1, open, 2, 0), 1);
    // Opening the window keeps the controller busy for a while, and a busy controller takes no
    // block. The pause lets that end, so the next write tests the window alone; the pause after
    // the block does the same for the store.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rig.base.LinkWrite(2, block.data(), 32, 0), 1);
    std::this_thread::sleep_for(50ms);
    // Setting the address is accepted even here. It is the block that is refused, since a window
    // of 40 bytes opened at 0x40 does not reach 0x80.
    const uint8_t beyond[] = {0x03, 0xFC, 0x80, 0x00, 0x00};  // 0x40 + two blocks
    EXPECT_EQ(rig.base.LinkWrite(1, beyond, 5, 0), 1);
    EXPECT_EQ(rig.base.LinkWrite(2, block.data(), 32, 0), 0);
}

TEST(DevsimTurbine, StoreHoldsTheImageAndTheFillerReadsBack) {
    ResourceOptions options;
    options.outPath = OutPath("type6");
    Rig rig(6, options);
    for (size_t length : {40u, 2000u}) {
        SCOPED_TRACE(length);
        const auto image = Image(length);
        ASSERT_EQ(rig.monitor.SetImage(image.data(), static_cast<uint32_t>(length)), 1);
        EXPECT_EQ(rig.events.WaitFor(NotifyTurbineWriteEnd), 1);
        EXPECT_EQ(ReadFile(options.outPath), Padded(image));
        // Without this the second round's WaitFor would return the first round's notice, and the
        // file would be read before the second image is stored.
        rig.events.Clear();
        // The write is over once the worker leaves its sequence.
        const auto until = std::chrono::steady_clock::now() + 10s;
        // The end notice can come before the worker has left its sequence, and the next SetImage
        // would then meet a write still running. The limit of 10 s keeps a stuck worker from
        // holding this loop forever.
        while (rig.monitor.WriteRunning() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
    }
    std::remove(options.outPath.c_str());
}

TEST(DevsimTurbine, FaultsEndInFailure) {
    struct Case {
        const char* what;
        ResourceFaults faults;
        std::array<uint8_t, 2> state;
        int32_t result;
    };
    // The refusal rows mark the limit: a write survives eight refusals and fails on nine, while a
    // single wrong read-back is enough to fail. The state pair holds the ready signature and the
    // block time, and the last two rows spoil one of them each.
    const Case cases[] = {
        {"8 refused block writes are retried", {.refuseBlocks = 8}, {0xA0, 2}, 1},
        {"9 refused block writes", {.refuseBlocks = 9}, {0xA0, 2}, 0},
        {"corrupted read-back", {.corruptReadBacks = 1}, {0xA0, 2}, 0},
        {"falls off the bus mid-write", {.offBusAfterBlocks = 2, .offBusMs = 5000}, {0xA0, 2}, 0},
        {"stays busy", {.stayBusy = true}, {0xA0, 2}, 0},
        {"no ready signature", {}, {0x50, 2}, 0},
        {"block time 0", {}, {0xA0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResourceOptions options;
        options.faults = c.faults;
        TurbineConfig turbine;
        turbine.loaderState = c.state;
        Rig rig(6, options, turbine);
        const auto image = Image(200);
        ASSERT_EQ(rig.monitor.SetImage(image.data(), 200), 1);
        EXPECT_EQ(rig.events.WaitFor(NotifyTurbineWriteEnd), c.result);
        if (c.result) {
            EXPECT_EQ(rig.turbineHandler->Store().Bytes(), Padded(image));
        }
    }
}

TEST(DevsimTurbine, ParametersAndStatusAreDecoded) {
    Rig rig(6, ResourceOptions{});
    // The notices carry 0 and WaitFor gives -1 on a timeout, so the value tells arrival from
    // silence. The texts below are asked for only after both have come.
    ASSERT_EQ(rig.events.WaitFor(NotifyTurbineParams), 0);
    ASSERT_EQ(rig.events.WaitFor(NotifyTurbineStatus), 0);
    char16_t text[32] = {};
    ASSERT_EQ(rig.monitor.GetParamText(0, text, nullptr), 1);
    EXPECT_EQ(std::u16string(text), u"devsim turbine");
    ASSERT_EQ(rig.monitor.GetParamText(1, text, nullptr), 1);
    EXPECT_EQ(std::u16string(text), u"900");
    ASSERT_EQ(rig.monitor.GetParamText(21, text, nullptr), 1);
    EXPECT_EQ(std::u16string(text), u"20.0");
    ASSERT_EQ(rig.monitor.GetParamText(25, text, nullptr), 1);
    EXPECT_EQ(std::u16string(text), u"300");
    ASSERT_EQ(rig.monitor.GetParamText(24, text, nullptr), 1);
    EXPECT_EQ(std::u16string(text).substr(0, 1), u"6");  // one hour and the seconds since the start
}

}  // namespace
}  // namespace devsim
