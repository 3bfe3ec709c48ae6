// The operating system's side of the serial link: finding the USB serial
// interface among the system's serial ports, and one open port. One backend
// per OS (link/os/serial_linux.cpp; a Windows one follows the same shape);
// everything above it (framing, transactions, the link's thread) is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The USB serial interface of the link adapter.
constexpr uint16_t kUartVendorId = 0x16C0;
constexpr uint16_t kUartProductId = 0x06F6;
// Line speed of the link in bits per second.
constexpr uint32_t kUartBaud = 100000;

struct UartPortInfo {
    // Position of the port in the system's list of serial ports (the trace
    // line shows it).
    int index = 0;
    // Product name and device node, e.g. "Vexilo Serial (/dev/ttyACM0)".
    std::string friendlyName;
    // What to open: the device node.
    std::string path;
    // Where the port's USB device sits (Linux: the kernel's port path such
    // as "1-2.3"; Windows: its location path) and its USB serial number;
    // empty when not known.
    std::string usbPort;
    std::string usbSerial;
};

// The matching ports in the system's order. `sysfsRoot` is the root of the
// sysfs tree on Linux (tests lay out a fake one); other systems ignore it.
std::vector<UartPortInfo> UartFindPorts(const std::string& sysfsRoot);

enum class UartOpenStatus {
    Opened,
    NotFound,
    PermissionDenied,  // the port exists but this user may not open it
    Busy,              // another program holds it
    Failed,
};

// One open serial port. Closing is the destructor's job.
class CUartPort {
public:
    virtual ~CUartPort() = default;

    // Line settings of the link: 100000 baud, raw bytes, DTR and RTS
    // asserted where the port has modem lines; everything else as found.
    // false (with the OS's reason in `error`) when they cannot be applied.
    virtual bool Configure(std::string* error) = 0;
    // Waits up to timeoutMs for received bytes; a CMWaitResult. The calling
    // worker thread's stop request ends the wait at once.
    virtual int WaitReadable(int timeoutMs) = 0;
    // Reads what is queued, at most `max` bytes, without blocking: the byte
    // count, 0 when nothing is queued, -1 when the port is gone or broken.
    virtual int Read(uint8_t* buffer, size_t max) = 0;
    // Drops unread input and unsent output.
    virtual bool Purge() = 0;
    // Queues all bytes for sending; false when the port does not take them.
    virtual bool Write(const uint8_t* bytes, size_t n) = 0;
    // Waits (briefly, with a bound) until the queued bytes have left.
    virtual bool Flush() = 0;
};

// Opens a port for reading and writing, exclusively.
std::unique_ptr<CUartPort> UartOpenPort(const std::string& path, UartOpenStatus* status, std::string* error);

// How the link opens ports; tests substitute their own ports.
using UartPortOpener =
    std::function<std::unique_ptr<CUartPort>(const std::string& path, UartOpenStatus* status, std::string* error)>;
