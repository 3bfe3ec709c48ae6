// Tells the user, once, when the adapter or the serial port is plugged in
// but this user may not open it (the usual cause: no udev rule yet).
#pragma once

class LinkAccessHints {
public:
    void Start() {}
    // Prints the hint for each device found without permission, once.
    void Report(bool chinese);

private:
    bool reported_ = false;
};
