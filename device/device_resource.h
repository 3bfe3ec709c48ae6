// Writer of resource images into devices of type 3. (Placeholder: the
// shape the window wires; the worker itself is built on it.)
#pragma once

#include <cstdint>

#include "link/link_types.h"

class CDeviceBase;

class CDeviceResource {
public:
    CDeviceResource();
    virtual ~CDeviceResource();
    CDeviceResource(const CDeviceResource&) = delete;
    CDeviceResource& operator=(const CDeviceResource&) = delete;

    void SetDeviceLink(CDeviceBase* base);
    void SetListener(DeviceListenerFn function, void* context);
    // Hands over the image and starts the write; 0 when refused.
    int SetImage(const uint8_t* data, uint32_t length);
    void Stop();
};
