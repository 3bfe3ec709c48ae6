// Worker for turbine controllers (device type 6), on a thread of its own.
//
// While a type-6 device runs its application the worker reads its live
// status every 50 ms; on each connection its listener reads the parameter,
// settings and name blocks. When the window hands it a resource image the
// worker writes it into the device in 32-byte blocks, each read back and
// compared. The decoded parameters are offered as texts (CDeviceParam).
//
// As with the resource writer, the worker runs only while it holds its run
// token; its listener (type 6 in the multiplexer's table) hands the token
// out and takes it back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "device/device_param.h"
#include "device/device_turbine_params.h"
#include "device/device_worker.h"
#include "device/turbine_timing.h"
#include "link/link_types.h"
#include "support/cm_buffer.h"
#include "support/cm_mutex.h"
#include "support/cm_semaphore.h"
#include "support/cm_thread.h"

class CDeviceBase;
class SilenceGuard;

enum TurbineNotify : int32_t {
    NotifyTurbineParams = 501,         // parameters decoded, or the device went offline; value 0
    NotifyTurbineStatus = 502,         // a status read succeeded; value 0
    NotifyTurbineWriteBegin = 503,     // a resource write starts; value 0
    NotifyTurbineWriteEnd = 504,       // a resource write ended; value 1 success, 0 failure
    NotifyTurbineWriteProgress = 505,  // a block was verified; value percent 0..100
};

class CDeviceTurbine : public CDeviceParam {
public:
    static constexpr uint16_t kDeviceType = 6;
    // Block offsets are 16 bits: an image must end at or below 64 KiB.
    static constexpr uint32_t kMaxImageLength = 1u << 16;
    static constexpr uint32_t kBlockSize = 32;

    CDeviceTurbine();
    ~CDeviceTurbine() override;

    // The multiplexer the worker talks through; set once before use.
    void SetDeviceLink(CDeviceBase* base);
    // Registers (function, context) as the multiplexer's listener for type 6
    // (normally OnDeviceEvent with this worker). Needs the device link.
    void SetListener(DeviceListenerFn function, void* context);

    // Copies the resource image and asks the worker to write it; the same
    // contract as CDeviceResource::SetImage, with 64 KiB as the limit above
    // which the request ends at once with 504 and 0.
    int SetImage(const uint8_t* data, uint32_t length, const WorkerBinding& binding = {});
    // 1 when a type-6 device is online on a connected link.
    int IsReady() const;
    // IsReady, and the device runs its application.
    int IsMonitorReady() const;
    bool WriteRunning() const { return writeRunning_.load(); }
    // How the last request ended (read at 504).
    WorkerEnd LastEnd() const { return lastEnd_.load(); }

    // The listener for device type 6; context is the worker.
    static void OnDeviceEvent(int32_t code, int32_t value, void* context);

    // Ends the worker; prompt in every state (a running write ends as a
    // failure). Called by the owner before the multiplexer goes away.
    void Stop();

    // Reads the parameter, settings and name blocks (up to 10 rounds until
    // the parameter block carries its signature); raises 501. 1 on success.
    int ReadParameters();
    // Reads the status record and the 3 status bytes of register 7; raises
    // 502. 1 on success.
    int ReadStatus();

    // Only while the device runs its application; see CDeviceParam.
    int GetParamText(int index, char16_t* text, int32_t* number) override;
    int SetParamText(int index, const char16_t* text) override;
    // A copy of the blocks and decoded values, taken under their lock.
    CTurbineParams Params() const;

    CMSemaphore wakeSemaphore{0, CMSemaphore::kDefaultMaximum};
    std::atomic<uint32_t> running{1};
    CMThread thread;
    CDeviceBase* device = nullptr;
    std::atomic<uint32_t> writeRequested{0};
    CMBuffer image;
    // Set before the first image is handed over.
    TurbineTiming timing;

private:
    static void ThreadEntry(void* context);
    void Run();
    void Cycle();
    void RunResourceWrite();
    // Clears the request and the running flag under the image lock.
    void EndRequest();
    // Ends a request that never began: 504 with 0.
    void DropRequest(WorkerEnd why);
    // The binding and the deadline of the request, taken under the image
    // lock (SetImage may replace them from another thread).
    struct Pending {
        WorkerBinding binding;
        std::chrono::steady_clock::time_point deadline;
    };
    Pending PendingRequest();
    // The device runs its application and no firmware write is under way:
    // its application registers answer.
    bool ApplicationAnswers() const;
    // The reads of a connection (parameters, then status), or of a cycle.
    void ReadOnConnection();
    void ReadInCycle();
    // The reads of ReadParameters and ReadStatus without their reports.
    int ReadParameterBlocks();
    int ReadStatusRecord();
    // The transfer, with the bus held: Written when every block is in.
    WorkerEnd TransferImage();
    WorkerEnd TransferBlocks();
    int ReadLoaderState(uint8_t state[2]);
    int WriteBlockVerified(const uint8_t block[kBlockSize], uint32_t blockTimeMs);

    mutable CMMutex paramLock_;
    CTurbineParams params_;
    // Guards image, writeRequested and the binding against SetImage during
    // a write.
    CMMutex imageLock_;
    std::atomic<bool> writeRunning_{false};
    // During the transfer: its steps go out only to the bound controller.
    SilenceGuard* guard_ = nullptr;
    WorkerBinding binding_;
    std::chrono::steady_clock::time_point applicationDeadline_{};
    std::atomic<WorkerEnd> lastEnd_{WorkerEnd::Written};
    // The parameters of a connection made while the boot loader ran are
    // read once the application answers.
    std::atomic<bool> paramsRequested_{false};
};
