#include "link/link_uart.h"

CDeviceLinkUart::CDeviceLinkUart() = default;
CDeviceLinkUart::~CDeviceLinkUart() { StopUart(); }
int CDeviceLinkUart::OnLinkState(int, uint32_t) { return 0; }
void CDeviceLinkUart::ConfigureUart(const LinkSettings&) {}
void CDeviceLinkUart::StartUart() {}
void CDeviceLinkUart::StopUart() {}
bool CDeviceLinkUart::SerialRead(uint8_t, uint8_t, uint8_t*, uint32_t) { return false; }
bool CDeviceLinkUart::SerialWrite(uint8_t, uint8_t, const uint8_t*, uint32_t) { return false; }
