// Cost of one register transaction over the HID link, against the
// emulated adapter: what the link itself adds around the adapter's
// answer. The status is polled back to back, so a reply that needs a few
// busy polls costs those polls and no sleep.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "link/hid_emulated.h"
#include "link/link_hid.h"

namespace {

class CBenchHidLink final : public CDeviceLinkHID {
public:
    ~CBenchHidLink() override { StopHid(); }
    int OnLinkState(int, uint32_t) override { return 1; }
};

struct Rig {
    Rig() {
        adapter = bus->PlugAdapter();
        link.SetHidBackend(bus);
        link.StartHid();
        while (!link.connected.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::shared_ptr<CHidEmulatedBus> bus = std::make_shared<CHidEmulatedBus>();
    std::shared_ptr<CHidEmulatedDevice> adapter;
    CBenchHidLink link;
};

void BM_HidRead32(benchmark::State& state) {
    Rig rig;
    rig.adapter->SetBusyPolls(static_cast<int>(state.range(0)));
    uint8_t buffer[32];
    for (auto _ : state) {
        if (rig.link.HidRead(31, 4, buffer, 32) != LinkOk) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["status_fetches"] =
        benchmark::Counter(rig.adapter->statusFetches.load(), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HidRead32)->Arg(0)->Arg(10)->Arg(500);

void BM_HidWrite32(benchmark::State& state) {
    Rig rig;
    uint8_t data[32] = {};
    for (auto _ : state) {
        if (rig.link.HidWrite(31, 5, data, 32, 0) != LinkOk) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_HidWrite32);

}  // namespace

BENCHMARK_MAIN();
