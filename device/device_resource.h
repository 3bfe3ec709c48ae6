// Writer of resource images into devices of type 3, on a worker thread of
// its own, while the device runs its application (CDeviceImageWorker owns
// the thread, the request and its run token; this class adds the type-3
// cycle and steps).
//
// The image goes out in windows whose size the device reports; each window
// is opened by a command, and filled with 32-byte blocks that are each
// preceded by their 24-bit address. The device's busy bit is polled after
// every step. Progress and the result go to the multiplexer's listeners.
//
// Besides the write, the worker reads the device's status byte each time a
// type-3 device comes online.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "device/device_image_worker.h"
#include "device/device_worker.h"
#include "device/resource_timing.h"
#include "support/cm_semaphore.h"

enum ResourceNotify : int32_t {
    NotifyResourceQuery = 400,     // the status byte was read after the device came online; value 0
    NotifyResourceBegin = 402,     // a write sequence starts; value 0
    NotifyResourceEnd = 403,       // a write sequence ended; value 1 success, 0 failure
    NotifyResourceProgress = 404,  // a block was written; value percent 0..100
};

class CDeviceResource : public CDeviceImageWorker {
public:
    static constexpr uint16_t kDeviceType = 3;
    // Block addresses are 24 bits: an image must end at or below 16 MiB.
    static constexpr uint32_t kMaxImageLength = 1u << 24;

    CDeviceResource();
    ~CDeviceResource() override;

    // The pauses; set before the first image is handed over.
    void SetTiming(const ResourceTiming& timing) { timing_ = timing; }

    // The listener for device type 3; context is the worker.
    static void OnDeviceEvent(int32_t code, int32_t value, void* context);

    // The byte last read from register 5.
    uint8_t StatusByte() const { return statusByte_.load(); }
    // The status read after the device came online is still to be done.
    bool QueryRequested() const { return queryRequested_.load() != 0; }

    // Steps of the write sequence, on the calling thread.
    // Sends the 24-bit address of the next block; up to 100 attempts.
    int SetAddress(uint32_t offset);
    // Bit 0 of the busy state; 0 also when every read fails.
    int ReadBusy();

private:
    BaseTiming Timing() const override;
    void Cycle() override;
    // A pending status query is retried every cycle; with nothing to do
    // the worker sleeps until work is handed over (or it is stopped).
    void BetweenCycles() override;
    WorkerEnd Prepare(RequestRun& run) override;
    WorkerEnd Transfer(RequestRun& run) override;
    WorkerEnd Finish(WorkerEnd end, const RequestRun& run) override;
    void OnArrival() override;
    void WorkHandedOver() override { workSignal_.Release(1); }

    // The status read after the device came online, when it runs its
    // application and no firmware write is under way.
    void QueryStatus();
    WorkerEnd TransferWindows();
    // Sets the address, opens the window there and waits until it is
    // ready; `round` counts the openings after silence.
    WorkerEnd OpenWindowAt(uint32_t address, uint32_t round = 0);
    // One block at `address`; `reopened` when its window had to be opened
    // again (at this block) because the device went silent.
    WorkerEnd SendBlock(uint32_t address, const uint8_t block[kBlockSize], bool& reopened);
    // How a step inside a window ended; after silence the window is opened
    // again at `address`.
    WorkerEnd StepEnd(bool ok, uint32_t address, uint32_t round);
    int ReadWindowSize(uint32_t& size);
    int WriteRetried(uint8_t reg, const uint8_t* data, uint32_t len, std::chrono::milliseconds settle);
    int WaitUntilReady();
    void CloseResource();
    // The closing command alone, one attempt.
    int SendCloseCommand();

    ResourceTiming timing_;
    std::atomic<uint32_t> queryRequested_{0};
    // Released when a status query or an image is handed over, so that the
    // worker idles on it instead of cycling every millisecond for nothing.
    CMSemaphore workSignal_{0, 1};
    std::atomic<uint8_t> statusByte_{0};
};
