// Worker for turbine controllers (device type 6), on a thread of its own.
//
// While a type-6 device runs its application the worker reads its live
// status every 50 ms; on each connection its listener reads the parameter,
// settings and name blocks. When the window hands it a resource image the
// worker writes it into the device in 32-byte blocks, each read back and
// compared. The decoded parameters are offered as texts (CDeviceParam).
//
// As with the resource writer, CDeviceImageWorker owns the thread, the
// request and the run token; this class adds the type-6 cycle, the reads of
// a connection and the steps of the write.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "device/device_image_worker.h"
#include "device/device_param.h"
#include "device/device_turbine_params.h"
#include "device/device_worker.h"
#include "device/turbine_timing.h"
#include "support/cm_mutex.h"

enum TurbineNotify : int32_t {
    NotifyTurbineParams = 501,         // parameters decoded, or the device went offline; value 0
    NotifyTurbineStatus = 502,         // a status read succeeded; value 0
    NotifyTurbineWriteBegin = 503,     // a resource write starts; value 0
    NotifyTurbineWriteEnd = 504,       // a resource write ended; value 1 success, 0 failure
    NotifyTurbineWriteProgress = 505,  // a block was verified; value percent 0..100
};

class CDeviceTurbine : public CDeviceImageWorker, public CDeviceParam {
public:
    static constexpr uint16_t kDeviceType = 6;
    // Block offsets are 16 bits: an image must end at or below 64 KiB.
    static constexpr uint32_t kMaxImageLength = 1u << 16;

    CDeviceTurbine();
    ~CDeviceTurbine() override;

    // The pauses; set before the first image is handed over.
    void SetTiming(const TurbineTiming& timing) { timing_ = timing; }

    // IsReady, and the device runs its application.
    int IsMonitorReady() const;

    // The listener for device type 6; context is the worker.
    static void OnDeviceEvent(int32_t code, int32_t value, void* context);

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

private:
    BaseTiming Timing() const override;
    // While the device runs its boot loader (or a firmware write runs) a
    // pending write waits, for as long as the device has to come back.
    void Cycle() override;
    WorkerEnd Prepare(RequestRun& run) override;
    WorkerEnd Transfer(RequestRun& run) override;
    // The reads of a connection; a request waiting for its device is not
    // written into another.
    void OnArrival() override;
    // Listeners clear what they show before the worker pauses.
    void OnDeparture() override;

    // The device runs its application and no firmware write is under way:
    // its application registers answer.
    bool ApplicationAnswers() const;
    // The reads of a connection (parameters, then status), or of a cycle.
    void ReadOnConnection();
    void ReadInCycle();
    // The reads of ReadParameters and ReadStatus without their reports.
    int ReadParameterBlocks();
    int ReadStatusRecord();
    WorkerEnd TransferBlocks();
    int ReadLoaderState(uint8_t state[2]);
    int WriteBlockVerified(const uint8_t block[kBlockSize], uint32_t blockTimeMs);

    TurbineTiming timing_;
    mutable CMMutex paramLock_;
    CTurbineParams params_;
    // The parameters of a connection made while the boot loader ran are
    // read once the application answers.
    std::atomic<bool> paramsRequested_{false};
};
