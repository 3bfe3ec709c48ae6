#include "link/os/usb_place_windows.h"

#include <initguid.h>
#include <devpkey.h>

#include <vector>

#include "link/serial_ids.h"
#include "support/os/win_text_windows.h"

namespace {

// A HID collection sits below the USB device, or below one interface of a
// composite device: a few levels are searched, never up to the root.
constexpr int kUsbDeviceSearchDepth = 4;

std::string InstanceId(DEVINST inst) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(inst, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
    return wintext::Narrow(id);
}

// The first string of the node's location paths (a list of strings).
std::string FirstLocationPath(DEVINST inst) {
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    if (CM_Get_DevNode_PropertyW(inst, &DEVPKEY_Device_LocationPaths, &type, nullptr, &size, 0) != CR_BUFFER_SMALL ||
        size == 0)
        return {};
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    if (CM_Get_DevNode_PropertyW(inst, &DEVPKEY_Device_LocationPaths, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                 &size, 0) != CR_SUCCESS ||
        type != DEVPROP_TYPE_STRING_LIST)
        return {};
    return wintext::Narrow(buffer.data());
}

}  // namespace

UsbWindowsPlace FindUsbPlace(DEVINST start) {
    UsbWindowsPlace place;
    DEVINST inst = start;
    for (int i = 0; i <= kUsbDeviceSearchDepth; ++i) {
        const std::string id = InstanceId(inst);
        if (id.empty()) break;
        if (IsUsbDeviceInstanceId(id)) {
            place.port = FirstLocationPath(inst);
            place.serial = UsbSerialFromInstanceId(id);
            break;
        }
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, inst, 0) != CR_SUCCESS) break;
        inst = parent;
    }
    return place;
}
