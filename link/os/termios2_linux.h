// Line settings through termios2, which can set any bit rate (BOTHER).
// Kept apart because <asm/termbits.h> clashes with glibc's <termios.h>.
#pragma once

#include <cstdint>

// Reads the port's settings, switches it to raw 8-bit bytes at `baud` bits
// per second (receiver on, modem control lines not required) and applies
// them; every other setting stays as found. Then reads back the rate the
// driver took (into *actual): some USB serial chips round a rate to the
// nearest one they have. 0 on success, ERANGE when the driver's rate is too
// far from `baud` for a UART to follow, else the errno of the call that
// failed.
int UartApplyRawSpeed(int fd, uint32_t baud, uint32_t* actual);
