// Types shared by the link multiplexer, the links and their listeners.
#pragma once

#include <cstdint>

enum LinkKind : uint32_t {
    LinkHid = 0,
    LinkSocket = 1,
    LinkUart = 2,
    LinkNone = 10,
};

// Results of the HID link's own transactions (0 is success).
enum LinkResult : int {
    LinkOk = 0,
    LinkIoError = 1,
    LinkNoReply = 2,
    LinkRetryExhausted = 3,
    LinkFault = 4,
    LinkError = 5,
    LinkBadArgument = 6,
};

// Notification codes raised through the listener table by the device link.
enum DeviceNotify : int32_t {
    NotifyLinkState = 0,
    NotifyDeviceOnline = 1,
    NotifyWriteBegin = 3,
    NotifyWriteEnd = 4,
    NotifyWriteProgress = 5,
    NotifyFlagA = 6,
};

using DeviceListenerFn = void (*)(int32_t code, int32_t value, void* context);

struct DeviceListener {
    DeviceListenerFn function = nullptr;
    void* context = nullptr;
};

// Device commands: an operation byte followed by its bitwise complement,
// written to the command register 0.
constexpr uint8_t kRegCommand = 0;
constexpr uint8_t CmdLeaveLoader = 0x01;
constexpr uint8_t CmdEnterLoader = 0x02;
constexpr uint8_t CmdIdentify = 0x04;
constexpr uint8_t CmdReadUid = 0x05;
constexpr uint8_t CmdCloseResource = 0x08;

// Largest transaction any link carries.
constexpr uint32_t kLinkMaxTransfer = 32;
