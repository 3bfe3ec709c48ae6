// The request's binding to one controller and how a request ended: the
// types the two device workers that write resource images into a running
// device (the type-3 resource writer and the turbine worker) share with
// the change that hands them their images. The workers' common scaffolding
// is CDeviceImageWorker (device_image_worker.h).
#pragma once

#include <cstdint>

#include "link/device_identity.h"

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
