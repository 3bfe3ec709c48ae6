// Settings of the three links to the device bus. The defaults are what the
// tool uses; tests and unusual set-ups change them before the threads start.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "link/link_access.h"

struct LinkSettings {
    bool hidEnabled = true;
    // Root of the sysfs tree searched for the adapter and the serial port.
    std::string sysfsRoot = "/sys";
    bool uartEnabled = true;
    // A device path here skips the serial port discovery.
    std::string serialPort;
    bool socketEnabled = true;
    // The local link service listens on 127.0.0.1 at this port.
    uint16_t linkServicePort = 8987;
    // How long a refused open must last before the links report it.
    std::chrono::milliseconds accessPatience = kLinkAccessPatience;
};
