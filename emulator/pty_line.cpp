/*
 * Opens a pseudo-terminal pair for the emulator, puts both ends in raw byte mode through the
 * kernel's termios2 ioctls, closes them again, and reads back the rate the PC set on the line.
 * OpenPtyPair fills a PtyPair that ClosePtyPair later releases, and ReadLineBaud works on either
 * descriptor.
 */
#include "pty_line.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kivemu {
namespace {

// Strips input translation, output processing, echo, signals, parity, second stop bit and hardware
// flow control, then sets 8 data bits with the receiver on and modem lines ignored. VMIN and VTIME
// of 0 make a read return at once with whatever is buffered.
bool MakeRaw(int fd) {
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) {
        return false;
    }
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

// Maps a classic speed code to its rate; any other code, including B0, gives 0.
uint32_t RateOfCode(tcflag_t code) {
    switch (code) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 0;
    }
}

}  // namespace

bool OpenPtyPair(PtyPair* pair, std::string* error) {
    *pair = PtyPair{};
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        *error = std::string("posix_openpt: ") + std::strerror(errno);
        return false;
    }
    char name[128] = {};
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        *error = std::string("pseudo-terminal setup: ") + std::strerror(errno);
        close(master);
        return false;
    }
    int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        *error = std::string("open ") + name + ": " + std::strerror(errno);
        close(master);
        return false;
    }
    if (!MakeRaw(slave) || !MakeRaw(master)) {
        *error = std::string("raw mode: ") + std::strerror(errno);
        close(slave);
        close(master);
        return false;
    }
    // The slave was opened non-blocking; the master is made non-blocking only here, after raw mode
    // succeeded.
    int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    pair->master = master;
    pair->slave = slave;
    pair->slavePath = name;
    return true;
}

void ClosePtyPair(PtyPair* pair) {
    if (pair->slave >= 0) {
        close(pair->slave);
    }
    if (pair->master >= 0) {
        close(pair->master);
    }
    // Marking both as -1 makes a second close of the same pair do nothing.
    pair->slave = -1;
    pair->master = -1;
}

uint32_t ReadLineBaud(int fd) {
    struct termios2 tio;
    if (fd < 0 || ioctl(fd, TCGETS2, &tio) != 0) {
        return 0;
    }
    // A rate set as an arbitrary number lives in c_ospeed; when that is 0, the CBAUD code is used,
    // e.g. B115200 gives 115200.
    if (tio.c_ospeed != 0) {
        return tio.c_ospeed;
    }
    return RateOfCode(tio.c_cflag & CBAUD);
}

}  // namespace kivemu
