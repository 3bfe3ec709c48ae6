#pragma once

#include <cstdint>

// The OS's handle of a socket or device: a file descriptor on POSIX, a
// SOCKET or HANDLE value on Windows.
using CMNativeHandle = intptr_t;
constexpr CMNativeHandle kCMInvalidHandle = -1;
