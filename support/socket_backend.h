// The seam between CMSocket (support/cm_socket.cpp, the same on every OS)
// and the operating system's sockets: one call each, on a non-blocking
// IPv4 stream socket. One implementation per OS (support/os/socket_<os>.cpp,
// chosen by the build). The waits, time-outs and stop requests stay in the
// portable part; a backend never blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/cm_native.h"

namespace socketos {

// What a send, receive or accept call came to when it moved nothing.
constexpr long kWouldBlock = -2;  // nothing can move now: wait, then call again
constexpr long kFailed = -1;      // the OS refused: LastError() says why

// The OS error of the last failed call on this thread (errno or
// WSAGetLastError), read before anything else can change it.
int LastError();

// A new non-blocking socket that child processes do not inherit, or
// kCMInvalidHandle.
CMNativeHandle NewSocket();

// Starts a connection to addressBE:port (network byte order address): 1
// connected at once, 0 under way (wait until writable, then ask
// ConnectError), kFailed.
long StartConnect(CMNativeHandle h, uint32_t addressBE, uint16_t port);
// After the wait for a connection under way: 0 when it is up, else the OS
// error that ended it. waitFailed: the wait itself saw an error on the
// socket.
int ConnectError(CMNativeHandle h, bool waitFailed);

// Binds to addressBE:port and listens; false on failure.
bool BindAndListen(CMNativeHandle h, uint32_t addressBE, uint16_t port, int backlog);
// One connection taken off the queue as a non-blocking socket: 1 with *out,
// kWouldBlock, kFailed.
long AcceptOne(CMNativeHandle h, CMNativeHandle* out);

// One send or receive of at most n bytes: the bytes moved, kWouldBlock,
// kFailed; a receive returns 0 when the peer has closed. A send never
// raises a signal for a closed peer.
long SendSome(CMNativeHandle h, const void* bytes, size_t n);
long RecvSome(CMNativeHandle h, void* buffer, size_t n);

}  // namespace socketos
