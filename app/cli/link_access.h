// Tells the user, once, when the adapter or the serial port is plugged in
// but this user may not open it (the usual cause: no udev rule yet).
#pragma once

class CDeviceBase;

class LinkAccessHints {
public:
    // Prints the hint for each device the links found without permission,
    // each once.
    void Report(const CDeviceBase& links, bool chinese);

private:
    bool adapterTold_ = false;
    bool serialTold_ = false;
};
