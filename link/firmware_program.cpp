// Boot-loader firmware programming. (Placeholder: every request is refused.)
#include "link/device_base.h"

int CDeviceBase::RequestFirmwareWrite(uint32_t, const uint8_t*) { return 0; }
int CDeviceBase::ProgramFirmware() { return 0; }
int CDeviceBase::EnterBootLoader() { return 0; }
int CDeviceBase::LeaveBootLoader() { return 0; }
int CDeviceBase::ReadLoaderTiming() { return 0; }
int CDeviceBase::ReadLoaderInfo() { return 0; }
int CDeviceBase::EraseApplication() { return 0; }
int CDeviceBase::SetBlockNumber(uint16_t) { return 0; }
int CDeviceBase::WriteBlock(uint8_t, const uint8_t*, uint32_t) { return 0; }
