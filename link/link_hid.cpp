#include "link/link_hid.h"

CDeviceLinkHID::CDeviceLinkHID() = default;
CDeviceLinkHID::~CDeviceLinkHID() { StopHid(); }
int CDeviceLinkHID::OnLinkState(int, uint32_t) { return 0; }
void CDeviceLinkHID::ConfigureHid(const LinkSettings&) {}
void CDeviceLinkHID::StartHid() {}
void CDeviceLinkHID::StopHid() {}
int CDeviceLinkHID::HidRead(uint8_t, uint8_t, uint8_t*, uint32_t) { return LinkIoError; }
int CDeviceLinkHID::HidWrite(uint8_t, uint8_t, const uint8_t*, uint32_t, uint32_t) { return LinkIoError; }
