#include "device/device_worker.h"

const char* WorkerEndName(WorkerEnd end) {
    switch (end) {
        case WorkerEnd::Written: return "written";
        case WorkerEnd::Failed: return "failed";
        case WorkerEnd::DeviceGone: return "the controller went away";
        case WorkerEnd::OtherController: return "another controller answers";
        case WorkerEnd::Replaced: return "another controller answered during the write";
        case WorkerEnd::NotInApplication: return "the controller did not return to its application in time";
        case WorkerEnd::Stopped: return "stopped";
    }
    return "?";
}
