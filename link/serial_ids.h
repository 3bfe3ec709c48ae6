// Names of devices as Windows' device setup services give them: the USB ids
// inside a hardware id or a HID interface path, and the port path inside a
// friendly name.
// Plain text work, kept portable so it is tested on every system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Finds "VID_" and, after it, "PID_" and reads the hexadecimal numbers that
// follow each. False when either is missing or has no digits.
bool ParseUsbHardwareId(std::string_view hardwareId, uint16_t* vendorId, uint16_t* productId);

// The same for a device interface path, whose ids are in lower case
// (\\?\hid#vid_16c0&pid_06f5#...).
bool ParseUsbIdsInDevicePath(std::string_view path, uint16_t* vendorId, uint16_t* productId);

// "\\.\" followed by the friendly name from its first "COM" on, without the
// name's last character: "USB Serial Device (COM12)" gives \\.\COM12. Empty
// when the name has no "COM" or the path would pass 13 characters.
std::string PortPathFromFriendlyName(std::string_view friendlyName);

// Whether a device instance id names a USB device itself
// (USB\VID_16C0&PID_06F5\...), not one interface of a composite device
// (...&MI_00\...) nor a device of another bus.
bool IsUsbDeviceInstanceId(std::string_view instanceId);

// The serial number in a USB device's instance id, its last part. Empty
// when the device has none: Windows then makes up a part with '&' in it
// (USB\VID_16C0&PID_06F5\5&2A6B3C1&0&3), which no serial number holds.
std::string UsbSerialFromInstanceId(std::string_view instanceId);
