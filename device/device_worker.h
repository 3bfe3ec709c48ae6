// Pieces shared by the two device workers that write resource images into
// a running device (the type-3 resource writer and the turbine worker).
#pragma once

#include <chrono>
#include <cstdint>

#include "link/device_identity.h"

class CDeviceBase;

// The controller a resource request is for: the one whose firmware was just
// written. A request is dropped, never written into another controller.
struct WorkerBinding {
    // false: whatever controller of the worker's type is there when the
    // write begins (it is then bound to that one)
    bool bound = false;
    DeviceIdentity controller;  // its identifier, type and hardware version count
};

// How the last resource request ended, for the window to tell the user.
enum class WorkerEnd : uint8_t {
    Written,
    Failed,            // a step of the transfer failed
    DeviceGone,        // the controller went away before or during the write
    OtherController,   // another controller answers before anything was written
    Replaced,          // another controller answered during the write: it stopped there
    NotInApplication,  // the controller did not return to its application in time
    Stopped,           // the worker is being stopped
};

// "written", "failed", ...: for the log.
const char* WorkerEndName(WorkerEnd end);

// Whether the controller there now is the bound one, by the identity the
// poll thread keeps.
bool WorkerSameDevice(const CDeviceBase& device, const WorkerBinding& binding);

// Reads the controller's identifier again (it takes the bus lock, so the
// callers run it before they hold it), up to `attempts` times `pause`
// apart, and compares: a controller swapped without going silent long
// enough to be counted as lost is caught here. Written when it is the
// bound one; OtherController, or DeviceGone when the identifier cannot be
// read. An unbound binding is bound to the controller read now (its
// identity and identifier), for the rest of the write.
WorkerEnd WorkerConfirmDevice(CDeviceBase& device, WorkerBinding& binding, uint32_t attempts,
                              std::chrono::milliseconds pause);

// Waits on the calling worker thread; false when the worker is being
// stopped (the wait then ends at once). A worker asks whether it is being
// stopped with CMStopRequested (support/cm_thread.h).
bool WorkerPause(std::chrono::milliseconds duration);

// Brings a device that runs its boot loader back to its application before
// a resource write: up to `attempts` LeaveBootLoader requests, each followed
// by `pause`, and none once `deadline` has passed. True when the device
// runs its application.
//
// LeaveBootLoader re-reads the identity, which takes the bus lock, so the
// callers run this before they take the bus lock for the write itself.
bool WorkerLeaveBootLoader(CDeviceBase& device, uint32_t attempts, std::chrono::milliseconds pause,
                           std::chrono::steady_clock::time_point deadline);
