// The rate a tty's driver reports, read with TCGETS2. The kernel's struct
// termios2 (<asm/termbits.h>) clashes with the C library's <termios.h>, so
// it has this translation unit to itself.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <unistd.h>

#include "kernel_fixture.h"

// <sys/ioctl.h> would pull in the C library's termios again.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace kernelcase {

uint32_t TtyOutputRate(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct termios2 settings {};
    const bool read = ioctl(fd, TCGETS2, &settings) == 0;
    ::close(fd);
    // A rate given as a number (BOTHER) is the one the driver took; a
    // table rate would say so by its own bits.
    if (!read || (settings.c_cflag & CBAUD) != BOTHER) return 0;
    return settings.c_ospeed;
}

}  // namespace kernelcase
