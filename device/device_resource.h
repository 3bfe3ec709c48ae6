// Writer of resource images into devices of type 3, on a worker thread of
// its own, while the device runs its application.
//
// The image goes out in windows whose size the device reports; each window
// is opened by a command, and filled with 32-byte blocks that are each
// preceded by their 24-bit address. The device's busy bit is polled after
// every step. Progress and the result go to the multiplexer's listeners.
//
// The worker runs only while it holds its run token (wakeSemaphore). Its
// listener, registered in the multiplexer's table for type 3, hands the
// token out when a type-3 device comes online or a firmware write ends, and
// takes it back when the device goes away or a firmware write begins.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "device/device_worker.h"
#include "device/resource_timing.h"
#include "link/link_types.h"
#include "support/cm_buffer.h"
#include "support/cm_mutex.h"
#include "support/cm_semaphore.h"
#include "support/cm_thread.h"

class CDeviceBase;
class SilenceGuard;

enum ResourceNotify : int32_t {
    NotifyResourceQuery = 400,     // the status byte was read after the device came online; value 0
    NotifyResourceBegin = 402,     // a write sequence starts; value 0
    NotifyResourceEnd = 403,       // a write sequence ended; value 1 success, 0 failure
    NotifyResourceProgress = 404,  // a block was written; value percent 0..100
};

class CDeviceResource {
public:
    static constexpr uint16_t kDeviceType = 3;
    // Block addresses are 24 bits: an image must end at or below 16 MiB.
    static constexpr uint32_t kMaxImageLength = 1u << 24;
    static constexpr uint32_t kBlockSize = 32;

    CDeviceResource();
    ~CDeviceResource();
    CDeviceResource(const CDeviceResource&) = delete;
    CDeviceResource& operator=(const CDeviceResource&) = delete;

    // The multiplexer the worker talks through; set once before use.
    void SetDeviceLink(CDeviceBase* base);
    // Registers (function, context) as the multiplexer's listener for type 3
    // (normally OnDeviceEvent with this worker). Needs the device link.
    void SetListener(DeviceListenerFn function, void* context);

    // Copies the image and asks the worker to write it. 0 (nothing changes)
    // with length 0 and while a write sequence runs (replacing the image
    // under the writer would corrupt it); 0 with no image kept when the copy
    // cannot be allocated. An image above 16 MiB is accepted as a request
    // that the worker ends at once with 403 and 0, so that the window's
    // second stage ends the usual way.
    int SetImage(const uint8_t* data, uint32_t length, const WorkerBinding& binding = {});
    // 1 when a type-3 device is online on a connected link.
    int IsReady() const;
    // True while a write sequence runs.
    bool WriteRunning() const { return writeRunning_.load(); }
    // How the last request ended (read at 403).
    WorkerEnd LastEnd() const { return lastEnd_.load(); }

    // The listener for device type 3; context is the worker.
    static void OnDeviceEvent(int32_t code, int32_t value, void* context);

    // Ends the worker; prompt in every state (a running sequence ends as a
    // failure). Called by the owner before the multiplexer goes away.
    void Stop();

    // Steps of the write sequence, on the calling thread.
    // Sends the 24-bit address of the next block; up to 100 attempts.
    int SetAddress(uint32_t offset);
    // Bit 0 of the busy state; 0 also when every read fails.
    int ReadBusy();

    std::atomic<uint32_t> running{1};
    CMSemaphore wakeSemaphore{0, CMSemaphore::kDefaultMaximum};
    std::atomic<uint32_t> queryRequested{0};
    // Released when a status query or an image is handed over, so that the
    // worker idles on it instead of cycling every millisecond for nothing.
    CMSemaphore workSignal{0, 1};
    CMThread thread;
    CDeviceBase* device = nullptr;
    std::atomic<uint32_t> writeRequested{0};
    CMBuffer image;
    std::atomic<uint8_t> statusByte{0};
    // Set before the first image is handed over.
    ResourceTiming timing;

private:
    static void ThreadEntry(void* context);
    void Run();
    void Cycle();
    void RunWriteSequence();
    // Clears the request and the running flag under the image lock.
    void EndRequest();
    // Ends a request that never began (its device went away): 403 with 0.
    void DropRequest(WorkerEnd why);
    // The status read after the device came online, when it runs its
    // application and no firmware write is under way.
    void QueryStatus();
    WorkerEnd PrepareDevice();
    // The transfer, with the bus held: Written when every block is in.
    WorkerEnd TransferImage();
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

    // Guards image, writeRequested and the binding against SetImage during
    // a sequence.
    CMMutex imageLock_;
    std::atomic<bool> writeRunning_{false};
    // During the transfer: its steps go out only to the bound controller.
    SilenceGuard* guard_ = nullptr;
    WorkerBinding binding_;
    std::chrono::steady_clock::time_point applicationDeadline_{};
    std::atomic<WorkerEnd> lastEnd_{WorkerEnd::Written};
};
