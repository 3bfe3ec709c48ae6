// Where a device sits on the USB, as Windows' configuration manager tells
// it: the USB device at or above a device node (a HID collection's parent,
// a composite device's interface's parent), its location path and its
// serial number. Shared by the Windows HID and serial backends.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>

#include <string>

struct UsbWindowsPlace {
    // The first of its location paths, PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3):
    // the place on the bus, which stays while the adapter stays in its port.
    std::string port;
    std::string serial;
};

UsbWindowsPlace FindUsbPlace(DEVINST start);
