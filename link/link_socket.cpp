#include "link/link_socket.h"

CDeviceLinkSocket::CDeviceLinkSocket() = default;
CDeviceLinkSocket::~CDeviceLinkSocket() { StopSocket(); }
int CDeviceLinkSocket::OnLinkState(int, uint32_t) { return 0; }
void CDeviceLinkSocket::ConfigureSocket(const LinkSettings&) {}
void CDeviceLinkSocket::StartSocket() {}
void CDeviceLinkSocket::StopSocket() {}
bool CDeviceLinkSocket::SocketRead(uint8_t, uint8_t, uint8_t*, uint32_t) { return false; }
bool CDeviceLinkSocket::SocketWrite(uint8_t, uint8_t, const uint8_t*, uint32_t) { return false; }
