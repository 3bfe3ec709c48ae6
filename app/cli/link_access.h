// Tells the user, once per cause, when the adapter or the serial port is
// plugged in but cannot be used: no permission (the usual cause: no udev
// rule yet), another program holds it, or the kernel is too old. On
// standard error, so that --json output stays clean.
#pragma once

#include "app/link_hints.h"

class CDeviceBase;

class LinkAccessHints {
public:
    // Prints each cause the links report that was not told before.
    void Report(const CDeviceBase& links, bool chinese);

private:
    CLinkHints hints_;
};
