#include "device/device_resource.h"

CDeviceResource::CDeviceResource() = default;
CDeviceResource::~CDeviceResource() { Stop(); }
void CDeviceResource::SetDeviceLink(CDeviceBase*) {}
void CDeviceResource::SetListener(DeviceListenerFn, void*) {}
int CDeviceResource::SetImage(const uint8_t*, uint32_t) { return 0; }
void CDeviceResource::Stop() {}
