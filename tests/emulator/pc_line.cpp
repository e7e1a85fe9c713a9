/*
 * Opens the emulator's line as a Linux tty in raw 8N1 mode, non-blocking, and sets arbitrary rates
 * through termios2. Write and Read loop around write, read and poll. Read stops at a byte count or
 * a deadline, and Waiting and Purge report or discard pending input. Sum and Frame build wire
 * frames without the emulator's code, and Frame picks the checksum mode from the address byte's
 * top bit.
 */
#include "pc_line.h"

#include <asm/termbits.h>
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kivemu_test {

PcLine::PcLine(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // When open fails, fd_ stays -1, IsOpen reports false, and the ioctl-based calls fail.
    if (fd_ < 0) {
        return;
    }
    struct termios2 tio;
    if (ioctl(fd_, TCGETS2, &tio) == 0) {
        // Clearing these flags turns off line processing and echo. CLOCAL ignores modem lines, and
        // VMIN and VTIME of 0 make read return at once.
        tio.c_iflag = 0;
        tio.c_oflag = 0;
        tio.c_lflag = 0;
        tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB)) | CS8 | CREAD | CLOCAL;
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        ioctl(fd_, TCSETS2, &tio);
    }
}

PcLine::~PcLine() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool PcLine::SetBaud(uint32_t baud) {
    struct termios2 tio;
    if (ioctl(fd_, TCGETS2, &tio) != 0) {
        return false;
    }
    // The rate codes for both directions are cleared. BOTHER then takes c_ispeed and c_ospeed as
    // plain numbers, such as 1234567.
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return ioctl(fd_, TCSETS2, &tio) == 0;
}

void PcLine::Write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else {
            // On a non-blocking descriptor a full buffer makes write fail. The loop waits up to
            // 100 ms for room and retries until every byte is out.
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

std::vector<uint8_t> PcLine::Read(size_t count, std::chrono::milliseconds limit) {
    std::vector<uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < count) {
        // The time left is recomputed on each pass, so the whole call stays within limit. A poll
        // timeout loops back and ends on this check.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        uint8_t buf[256];
        // Reading no more than is still wanted leaves later bytes in the line for the next Read.
        const size_t want = std::min(sizeof buf, count - out.size());
        ssize_t n = read(fd_, buf, want);
        if (n > 0) {
            out.insert(out.end(), buf, buf + n);
        }
    }
    return out;
}

int PcLine::Waiting() const {
    int n = 0;
    ioctl(fd_, FIONREAD, &n);
    return n;
}

// Only unread input is discarded.
void PcLine::Purge() { ioctl(fd_, TCFLSH, TCIFLUSH); }

uint8_t Sum(const std::vector<uint8_t>& bytes, int mode) {
    unsigned sum = 0;
    for (uint8_t b : bytes) {
        sum += b;
        if (sum > 0xFF) {
            // In mode 0, 0xF0 + 0xF0 = 0x1E0 becomes 0xE1, while mode 1 gives 0xE0. Folding at
            // each step keeps sum at or below 0x1FF.
            sum = (sum & 0xFF) + (mode == 0 ? 1u : 0u);
        }
    }
    return static_cast<uint8_t>(sum);
}

std::vector<uint8_t> Frame(uint8_t address, uint8_t command, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> body{address, command};
    body.insert(body.end(), payload.begin(), payload.end());
    // N counts the address, command and payload, so Frame(kAddr0, 33) has N 2.
    std::vector<uint8_t> frame{static_cast<uint8_t>(body.size())};
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(Sum(body, (address & 0x80) ? 1 : 0));
    return frame;
}

}  // namespace kivemu_test
