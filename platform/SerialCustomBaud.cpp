/*
 * Sets a terminal's speed as a plain number by reading, changing and writing back its termios2
 * settings.
 */
#include "platform/SerialCustomBaud.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace quarn::detail {

int SetCustomBaudRate(int handle, uint32_t baudRate)
{
    struct termios2 tio {};
    if (ioctl(handle, TCGETS2, &tio) != 0)
        return errno;
    // Output and input speed codes are both cleared first, or old bits would mix with BOTHER.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baudRate;
    tio.c_ospeed = baudRate;
    return ioctl(handle, TCSETS2, &tio) == 0 ? 0 : errno;
}

} // namespace quarn::detail
