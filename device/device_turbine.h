// Worker for turbine controllers (device type 6). (Placeholder: the shape
// the window wires; the worker itself is built on it.)
#pragma once

#include <cstdint>

#include "device/device_param.h"
#include "link/link_types.h"

class CDeviceBase;

class CDeviceTurbine : public CDeviceParam {
public:
    CDeviceTurbine();
    ~CDeviceTurbine() override;

    void SetDeviceLink(CDeviceBase* base);
    void SetListener(DeviceListenerFn function, void* context);
    // Hands over the resource image and starts the write; 0 when refused.
    int SetImage(const uint8_t* data, uint32_t length);
    void Stop();
};
