// Settings of the three links to the device bus. The defaults are what the
// tool uses; tests and unusual set-ups change them before the threads start.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "link/adapter_selector.h"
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
    // One adapter to use, when several are plugged in (link/adapter_selector.h):
    // a USB port path, a USB serial number, a node path or tcp:PORT, parsed
    // once where the settings are read. Only the links that can reach it
    // run, and they open that adapter alone; a serial node named here is
    // opened as `serialPort` would be, a tcp:PORT replaces
    // `linkServicePort`. None: every link, as without a choice.
    AdapterSelector adapter;
    // How long a refused open must last before the links report it.
    std::chrono::milliseconds accessPatience = kLinkAccessPatience;
};
