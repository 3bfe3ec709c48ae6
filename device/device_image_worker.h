// The worker that writes a resource image into a controller while it runs
// its application: the scaffolding the type-3 resource writer and the
// turbine worker share, with the steps a device family differs in left to
// the family (its cycle, and the prepare, transfer and finish steps of its
// write).
//
// The base owns the worker thread and its run token (the wake semaphore),
// the request (the image, its binding to one controller and the deadline by
// which that controller must run its application), the listener
// registration in the multiplexer's table for the family's device type,
// SetImage, Stop, and how the last request ended. It runs a request as the
// families' writes run:
//
//   begin code, prepare (bus free), transfer (bus held), finish (bus free),
//   end code with the result, a short pause after a success.
//
// The worker runs only while it holds its run token. The listener hands
// the token out when a device of the family's type comes online or a
// firmware write ends, and takes it back when the device goes away or a
// firmware write begins.
//
// A derived worker starts the thread as the last step of its constructor
// (Start) and stops it first thing in its destructor (Stop): the thread
// calls the family's steps, which must not run on a half-built or
// half-destroyed object.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "device/device_worker.h"
#include "link/link_types.h"
#include "link/silence_guard.h"
#include "support/cm_buffer.h"
#include "support/cm_mutex.h"
#include "support/cm_semaphore.h"
#include "support/cm_thread.h"

class CDeviceBase;

class CDeviceImageWorker {
public:
    // Both families write 32-byte blocks; the bytes after the image end in
    // the last block are filler, 0xFF as erased flash reads, so the
    // device's copy there stays as if nothing had been written.
    static constexpr uint32_t kBlockSize = 32;
    static constexpr uint8_t kFiller = 0xFF;

    // What sets a family apart from the others, besides its steps.
    struct Family {
        uint16_t deviceType;
        // The largest image its block addresses reach.
        uint32_t maxImageLength;
        // The log's subject.
        const char* logTag;
        // The codes its write raises: it starts (value 0), a block is in
        // (percent), it ended (1 success, 0 failure).
        int32_t notifyBegin;
        int32_t notifyProgress;
        int32_t notifyEnd;
    };

    virtual ~CDeviceImageWorker() = default;
    CDeviceImageWorker(const CDeviceImageWorker&) = delete;
    CDeviceImageWorker& operator=(const CDeviceImageWorker&) = delete;

    // The multiplexer the worker talks through; set once before use.
    void SetDeviceLink(CDeviceBase* base);
    // Registers (function, context) as the multiplexer's listener for the
    // family's type (normally the family's OnDeviceEvent with the worker).
    // Needs the device link.
    void SetListener(DeviceListenerFn function, void* context);

    // Copies the image and asks the worker to write it. 0 (nothing changes)
    // with length 0 and while a write runs (replacing the image under the
    // writer would corrupt it); 0 with no image kept when the copy cannot
    // be allocated. An image above the family's limit is accepted as a
    // request that the worker ends at once with the end code and 0, so that
    // the window's second stage ends the usual way; no copy is kept (the
    // addresses would wrap and overwrite the start of the device's copy).
    int SetImage(const uint8_t* data, uint32_t length, const WorkerBinding& binding = {});
    // 1 when a device of the family's type is online on a connected link.
    int IsReady() const;
    // True while a write runs.
    bool WriteRunning() const { return writeRunning_.load(); }
    // A request is waiting or being written.
    bool WriteRequested() const { return writeRequested_.load() != 0; }
    // How the last request ended (read at the end code).
    WorkerEnd LastEnd() const { return lastEnd_.load(); }
    // Whether a copy of an image is kept (none after a refusal as too
    // large, a failed copy or Stop).
    bool ImageKept() const;

    // Ends the worker; prompt in every state (a running write ends as a
    // failure). Called by the owner before the multiplexer goes away.
    void Stop();

protected:
    explicit CDeviceImageWorker(const Family& family) : family_(family) {}

    // What the steps of one request learn of it.
    struct RequestRun {
        bool haveImage = false;      // an image within the limit is kept
        bool transferBegan = false;  // the transfer found the device there and began
    };

    // The pauses the base takes (the family's timing block has them).
    struct BaseTiming {
        std::chrono::milliseconds cycle;             // between two cycles
        std::chrono::milliseconds afterSuccess;      // after a successful write
        std::chrono::milliseconds applicationBound;  // how long a request waits for the application
        std::chrono::milliseconds stopGrace;         // the plain sleep of Stop
    };

    // Starts the worker thread: the last step of a derived constructor.
    void Start();

    // ---- the family's steps, on the worker thread ----
    virtual BaseTiming Timing() const = 0;
    // One cycle, with the run token held. Runs the pending request through
    // RunPendingRequest when the family's conditions for it hold.
    virtual void Cycle() = 0;
    // Between two cycles, without the token.
    virtual void BetweenCycles();
    // Before the bus is held: the controller brought back to its
    // application and confirmed. Written to go on.
    virtual WorkerEnd Prepare(RequestRun& run) = 0;
    // With the bus held: the image into the device. Written when every
    // block is in.
    virtual WorkerEnd Transfer(RequestRun& run) = 0;
    // With the bus free again, with how the transfer ended (Stopped already
    // when the worker is being stopped); returns how the request ends.
    virtual WorkerEnd Finish(WorkerEnd end, const RequestRun& /*run*/) { return end; }

    // ---- the family's reactions to the multiplexer's codes ----
    // A device came online, before the worker is given its token.
    virtual void OnArrival() {}
    // The device went away, before a request not yet begun is dropped and
    // the worker paused.
    virtual void OnDeparture() {}
    // Work was handed over (an image, or the stop): a worker that idles
    // until then is woken.
    virtual void WorkHandedOver() {}

    // The listener's body: a family's OnDeviceEvent calls it on its worker.
    void HandleDeviceEvent(int32_t code, int32_t value);

    // ---- for the steps ----
    CDeviceBase* Device() const { return device_; }
    bool Running() const { return running_.load() != 0; }
    // Runs the pending request, if any, to its end.
    void RunPendingRequest();
    // Ends a request that never began: the end code with 0.
    void DropRequest(WorkerEnd why);
    // The deadline of the pending request, under the image lock (SetImage
    // may replace it from another thread).
    std::chrono::steady_clock::time_point PendingDeadline();
    // Whether the controller there now is the one the pending request is
    // for (under the image lock).
    bool PendingForThisController();
    // The image during a write (SetImage refuses to replace it meanwhile).
    CMBuffer& Image() { return image_; }
    // The next block at the image's read position, filler after its end;
    // the read position advances past it.
    void TakeBlock(uint8_t (&block)[kBlockSize]);
    // The progress code with the share of the image written.
    void ReportProgress();
    // Runs `steps` under a silence guard for the bound controller: from
    // here on nothing goes to a controller that takes its place
    // (link/silence_guard.h); Replaced when one did.
    template <typename Steps>
    WorkerEnd Guarded(Steps&& steps);
    // The guard during Guarded, else none.
    SilenceGuard* Guard() const { return guard_; }

    // Brings a device that runs its boot loader back to its application:
    // up to `attempts` leave requests, each followed by `pause`, and none
    // once the request's deadline has passed. True when the device runs its
    // application. Leaving re-reads the identity, which takes the bus lock:
    // called before the bus is held.
    bool LeaveBootLoader(uint32_t attempts, std::chrono::milliseconds pause);
    // Reads the controller's identifier again (it takes the bus lock, so
    // called before it is held), up to `attempts` times `pause` apart, and
    // compares: a controller swapped without going silent long enough to
    // be counted as lost is caught here. Written when it is the bound one;
    // OtherController, or DeviceGone when the identifier cannot be read.
    // An unbound request is bound to the controller read now (its identity
    // and identifier), for the rest of the write.
    WorkerEnd ConfirmDevice(uint32_t attempts, std::chrono::milliseconds pause);
    // Waits on the worker thread; false when the worker is being stopped
    // (the wait then ends at once).
    static bool Pause(std::chrono::milliseconds duration);

private:
    static void ThreadEntry(void* context);
    void Run();
    void RunRequest();
    // Clears the request and the running flag under the image lock.
    void EndRequest();
    bool SameDevice(const WorkerBinding& binding) const;

    const Family family_;
    std::atomic<uint32_t> running_{1};
    CMSemaphore wakeSemaphore_{0, CMSemaphore::kDefaultMaximum};
    CMThread thread_;
    CDeviceBase* device_ = nullptr;
    // Guards the image, writeRequested_, the binding and the deadline
    // against SetImage during a write.
    mutable CMMutex imageLock_;
    std::atomic<uint32_t> writeRequested_{0};
    std::atomic<bool> writeRunning_{false};
    CMBuffer image_;
    WorkerBinding binding_;
    std::chrono::steady_clock::time_point applicationDeadline_{};
    // During the transfer: its steps go out only to the bound controller.
    SilenceGuard* guard_ = nullptr;
    std::atomic<WorkerEnd> lastEnd_{WorkerEnd::Written};
};

template <typename Steps>
WorkerEnd CDeviceImageWorker::Guarded(Steps&& steps) {
    SilenceGuard guard(*device_, binding_.controller);
    guard_ = &guard;
    WorkerEnd end = steps();
    if (guard.Replaced()) end = WorkerEnd::Replaced;
    guard_ = nullptr;
    return end;
}
