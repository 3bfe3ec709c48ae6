#include "device/device_turbine.h"

CDeviceTurbine::CDeviceTurbine() = default;
CDeviceTurbine::~CDeviceTurbine() { Stop(); }
void CDeviceTurbine::SetDeviceLink(CDeviceBase*) {}
void CDeviceTurbine::SetListener(DeviceListenerFn, void*) {}
int CDeviceTurbine::SetImage(const uint8_t*, uint32_t) { return 0; }
void CDeviceTurbine::Stop() {}
