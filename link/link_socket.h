// The socket link to the device bus. (Placeholder: carries only what the
// multiplexer calls; the link itself is built on this shape.)
#pragma once

#include <cstdint>

#include "link/link_settings.h"
#include "link/link_types.h"

class CDeviceLinkSocket {
public:
    CDeviceLinkSocket();
    virtual ~CDeviceLinkSocket();
    CDeviceLinkSocket(const CDeviceLinkSocket&) = delete;
    CDeviceLinkSocket& operator=(const CDeviceLinkSocket&) = delete;

    // The link's thread reports its connection state here; the multiplexer
    // overrides it. 1 when the change was taken, 0 when refused.
    virtual int OnLinkState(int connected, uint32_t kind);

    void ConfigureSocket(const LinkSettings& settings);
    // Starts the link's own thread (once).
    void StartSocket();
    // Ends the link's thread and closes the link; prompt in every state.
    void StopSocket();

    // One register transaction; true on success.
    bool SocketRead(uint8_t address, uint8_t reg, uint8_t* buffer, uint32_t len);
    bool SocketWrite(uint8_t address, uint8_t reg, const uint8_t* data, uint32_t len);
};
