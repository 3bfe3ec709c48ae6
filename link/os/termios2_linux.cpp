#include "link/os/termios2_linux.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cerrno>

// <sys/ioctl.h> would pull in glibc's termios definitions again.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace {
// How far the rate the driver runs may be from the one asked for: two
// UARTs whose clocks differ by more than about 2% lose bits within a byte.
constexpr uint64_t kRateTolerancePercent = 2;
}  // namespace

int UartApplyRawSpeed(int fd, uint32_t baud, uint32_t* actual) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return errno;

    // Raw bytes: no break, parity or CR/LF handling, no software flow
    // control (0x11 and 0x13 are ordinary frame bytes here), no output
    // processing, no echo, no canonical lines, no signal characters.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                           IXOFF | IXANY);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // One byte satisfies a read and there is no inter-byte timer. The port
    // is non-blocking (the receiver waits with poll()), so an empty read says
    // EAGAIN; with VMIN 0 it would return 0, which looks like a hang-up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;

    // Output and input speed as a plain number of bits per second.
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ospeed = baud;
    tio.c_ispeed = baud;

    if (ioctl(fd, TCSETS2, &tio) != 0) return errno;

    // The rate the driver took: a chip with a table of rates (the CP2102's
    // runs 115200 for anything from 77609 to 117028) reports the one it
    // runs. Further off than a UART's tolerance, no frame would get through.
    struct termios2 back {};
    if (ioctl(fd, TCGETS2, &back) != 0) return errno;
    if (actual) *actual = back.c_ospeed;
    const uint64_t off = back.c_ospeed > baud ? back.c_ospeed - baud : baud - back.c_ospeed;
    if (off * 100 > uint64_t{baud} * kRateTolerancePercent) return ERANGE;
    return 0;
}
