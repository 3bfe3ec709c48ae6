// Pieces shared by the two device workers that write resource images into
// a running device (the type-3 resource writer and the turbine worker).
#pragma once

#include <chrono>
#include <cstdint>

class CDeviceBase;

// Waits on the calling worker thread; false when the worker is being
// stopped (the wait then ends at once).
bool WorkerPause(std::chrono::milliseconds duration);
// True when the calling worker thread has been asked to stop.
bool WorkerStopping();

// Brings a device that runs its boot loader back to its application before
// a resource write: up to four LeaveBootLoader requests, `pause` apart.
// True when the device runs its application.
//
// LeaveBootLoader re-reads the identity, which takes the bus lock, so the
// callers run this before they take the bus lock for the write itself.
bool WorkerLeaveBootLoader(CDeviceBase& device, std::chrono::milliseconds pause);

// Percentage of `total` that `done` is, truncated (no 32-bit overflow).
int32_t WorkerPercent(uint32_t done, uint32_t total);
