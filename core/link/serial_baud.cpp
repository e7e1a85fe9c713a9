#include "link/serial_baud.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace kiv {

static_assert(sizeof(struct termios2) <= sizeof(SavedLineState::bytes));

namespace {

int GetTermios2(int fd, struct termios2& tio) {
    return ioctl(fd, TCGETS2, &tio) == 0 ? 0 : errno;
}

tcflag_t DataBitsFlag(uint8_t bits) {
    switch (bits) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        default: return CS8;
    }
}

}  // namespace

int SaveLineState(int fd, SavedLineState& saved) {
    struct termios2 tio {};
    saved.valid = false;
    if (int err = GetTermios2(fd, tio)) return err;
    std::memcpy(saved.bytes, &tio, sizeof tio);
    saved.valid = true;
    return 0;
}

int RestoreLineState(int fd, const SavedLineState& saved) {
    if (!saved.valid) return 0;
    struct termios2 tio {};
    std::memcpy(&tio, saved.bytes, sizeof tio);
    return ioctl(fd, TCSETS2, &tio) == 0 ? 0 : errno;
}

int ApplyLineSettings(int fd, const LineSettings& s) {
    struct termios2 tio {};
    if (int err = GetTermios2(fd, tio)) return err;

    // Raw: the programmer's bytes 0x11, 0x13, 0x0D and 0xFF are data. A byte
    // with a framing or parity error and a break are marked in the input
    // (0xFF 0x00 X, a received 0xFF doubled) rather than passed on as data or
    // dropped unseen: the port layer decodes the marks (line_marks.h).
    tio.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                     IXANY | IUCLC | IMAXBEL);
    tio.c_iflag |= INPCK | PARMRK;
    tio.c_oflag &= ~(OPOST | ONLCR | OCRNL);
    tio.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= CREAD | CLOCAL | DataBitsFlag(s.dataBits);

    switch (s.parity) {
        case 1: tio.c_cflag |= PARENB | PARODD; break;
        case 2: tio.c_cflag |= PARENB; break;
        case 3: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case 4: tio.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    if (s.stopBits != 0) tio.c_cflag |= CSTOPB;
    if (s.hardwareFlow) tio.c_cflag |= CRTSCTS;
    if (s.softwareFlow) tio.c_iflag |= IXON | IXOFF;
    tio.c_cc[VSTART] = 0x11;
    tio.c_cc[VSTOP] = 0x13;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = s.baud;
    tio.c_ospeed = s.baud;
    return ioctl(fd, TCSETS2, &tio) == 0 ? 0 : errno;
}

int ReadLineBaud(int fd, uint32_t& baud) {
    struct termios2 tio {};
    if (int err = GetTermios2(fd, tio)) return err;
    baud = tio.c_ospeed;
    return 0;
}

}  // namespace kiv
