/*
 * Keeps one slot per serial port index, holding the open tty descriptor, its line format, the tty
 * state saved at open and a decoder for the error marks the tty puts in the input. Each public
 * function looks up its slot through OpenSlot and returns a result or one of the kCom codes;
 * system failures go through Fail, which records errno in the shared layer for GetComErrorText.
 * Calls with port -1 set the defaults that the next OpenComPort applies, so rate, format and
 * DTR/RTS defaults must be set before opening. SerialTransport at the end passes LinkTransport
 * calls on to these functions.
 */
#include "link/serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "link/line_marks.h"
#include "link/serial_baud.h"
#include "platform/clock.h"
#include "platform/port_names.h"
#include "link/link_state.h"

namespace kiv {
namespace {

// SetComBaud reads a rate below 12 as an index here: 6 gives 9600 and 11 gives 460800, while 12
// and above are taken as rates in baud.
constexpr uint32_t kRateByIndex[12] = {110,   300,   1200,  2400,   4800,   9600,
                                       19200, 38400, 57600, 115200, 230400, 460800};
// A write that the tty cannot take at once is given this long to drain.
constexpr int kWriteStallMs = 1000;

// One per port index; fd -1 marks the slot as closed, and every call but OpenComPort refuses such
// a slot with kComNotOpen.
struct PortSlot {
    int fd = -1;
    // ReraiseLines sets these lines again after a flow or format change reapplies the line
    // settings.
    uint8_t lineFlags = 0;  // bit 0 DTR, bit 1 RTS set by this layer
    LineSettings line;
    SavedLineState saved;
    // Kept so that ResetPortLayer can close the slot by its index.
    int port = -1;
    // ANDed over every received data byte: 0xFF for 8 data bits, 0x7F for 7.
    uint8_t receiveMask = 0xFF;
    // The break count from the last TIOCGICOUNT; SetComBreak 'D' reports a break when the count
    // differs.
    uint32_t breaksSeen = 0;
    LineMarkDecoder marks;
    // The driver's low-latency flag: -1 the driver offers none, 0 it was
    // off and this layer set it (cleared again on close), 1 it was on.
    int lowLatencyBefore = -1;
};

// Process-wide state shared by every port function; Layer returns the single instance.
struct PortLayer {
    std::array<PortSlot, kComPortCount> slots{};
    LineSettings defaults;  // 19200 8N1
    // Set by OpenComPort(-1, ...): bit 0 from inQueue, bit 1 from outQueue, copied into each slot
    // at open.
    uint8_t defaultLineFlags = 0;
    // Written by every Fail, so it holds the errno of the latest failure on any port.
    int lastError = 0;
    std::string lastDevice;
    int openError = 0;  // of the last OpenComPort: 0 when it opened the port
};

PortLayer& Layer() {
    static PortLayer layer;  // every handle -1, flags 0
    return layer;
}

// Callers get one code for every system failure; the errno behind it stays readable through
// GetComErrorText.
int Fail(int err) {
    Layer().lastError = err;
    return kComSystemError;
}

int FailOpen(int err) {
    Layer().openError = err;
    return Fail(err);
}

// The port number check, then the open check; nullptr with the code in *code.
PortSlot* OpenSlot(int port, int* code) {
    // A bad index is reported before a closed port, so kComBadPort wins when both apply.
    if (CheckPortIndex(port) != 0) {
        *code = kComBadPort;
        return nullptr;
    }
    PortSlot& slot = Layer().slots[static_cast<size_t>(port)];
    if (slot.fd < 0) {
        *code = kComNotOpen;
        return nullptr;
    }
    return &slot;
}

// dataBits must be 5..8: 8 gives (256 - 1) = 0xFF and 5 gives 0x1F. SetComLineFormat refuses any
// other size.
uint8_t MaskFor(uint8_t dataBits) { return static_cast<uint8_t>((1u << dataBits) - 1u); }

// A pseudo-terminal has no modem lines: the flag is kept, the refusal ignored.
void SetModemLine(int fd, int line, bool on) {
    int bits = line;
    (void)ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

// Only raises lines flagged as set; a line this layer cleared is left as it is.
void ReraiseLines(const PortSlot& slot) {
    if (slot.lineFlags & 1) SetModemLine(slot.fd, TIOCM_DTR, true);
    if (slot.lineFlags & 2) SetModemLine(slot.fd, TIOCM_RTS, true);
}

// A USB serial adapter holds received bytes back until its latency timer
// runs out (16 ms on common adapters), once per exchange; the low-latency
// flag asks the driver to pass them on at once. Drivers without the flag
// (a pseudo-terminal, some adapters) refuse the request: the port works
// as it is.
void SetLowLatency(PortSlot& slot) {
    // Reset first, so that a driver refusing TIOCGSERIAL leaves the record saying it offers no
    // flag.
    slot.lowLatencyBefore = -1;
    struct serial_struct serial {};
    if (ioctl(slot.fd, TIOCGSERIAL, &serial) != 0) return;
    if (serial.flags & ASYNC_LOW_LATENCY) {
        slot.lowLatencyBefore = 1;
        return;
    }
    serial.flags |= ASYNC_LOW_LATENCY;
    // Records 0 only when the set succeeds, so RestoreLowLatency clears only a flag this layer
    // turned on.
    if (ioctl(slot.fd, TIOCSSERIAL, &serial) == 0) slot.lowLatencyBefore = 0;
}

void RestoreLowLatency(PortSlot& slot) {
    if (slot.lowLatencyBefore != 0) return;
    struct serial_struct serial {};
    if (ioctl(slot.fd, TIOCGSERIAL, &serial) != 0) return;
    serial.flags &= ~ASYNC_LOW_LATENCY;
    (void)ioctl(slot.fd, TIOCSSERIAL, &serial);
    slot.lowLatencyBefore = -1;
}

int Apply(PortSlot& slot) {
    if (int err = ApplyLineSettings(slot.fd, slot.line)) return Fail(err);
    return 0;
}

// Names the device's group when it can be found; a gid with no group entry is named by its number,
// so gid 20 gives group "20".
std::string PermissionText(const std::string& device) {
    std::string group;
    struct stat st {};
    if (!device.empty() && stat(device.c_str(), &st) == 0) {
        if (const struct group* g = getgrgid(st.st_gid)) group = g->gr_name;
        else group = std::to_string(st.st_gid);
    }
    std::string text = "Permission denied on " + (device.empty() ? std::string("the port") : device);
    if (!group.empty())
        text += ": add the user to its group \"" + group + "\"";
    else
        text += ": the user needs read and write access to it";
    return text;
}

}  // namespace

int CheckPortIndex(int port) { return (port >= 0 && port < kComPortCount) ? 0 : kComBadPort; }

// Port -1 only stores the default DTR/RTS flags: OpenComPort(-1, 1, 0) makes later opens raise DTR
// alone.
int OpenComPort(int port, int inQueue, int outQueue) {
    PortLayer& layer = Layer();
    if (port == -1) {
        layer.defaultLineFlags = static_cast<uint8_t>((inQueue & 1) | ((outQueue & 1) << 1));
        return 0;
    }
    // Cleared first, so a refused index leaves openError 0 and lastError unchanged.
    layer.openError = 0;
    if (CheckPortIndex(port) != 0) return kComBadPort;
    PortSlot& slot = layer.slots[static_cast<size_t>(port)];
    // ComPortPath takes the port number counted from 1, the slot index counted from 0.
    const std::string device = ComPortPath(static_cast<unsigned>(port) + 1);
    layer.lastDevice = device;
    if (slot.fd >= 0) return FailOpen(EBUSY);  // no sharing, not even with ourselves

    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FailOpen(errno);
    // The exclusive lock stands for the sharing mode none of the original.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A lock held elsewhere is reported as EBUSY, so GetComErrorText gives "Port already in
        // use" for it as for a slot that is already open here.
        const int err = (errno == EWOULDBLOCK) ? EBUSY : errno;
        close(fd);
        return FailOpen(err);
    }
    slot.fd = fd;  // from here a failure leaves the port for CloseComPort
    slot.port = port;
    slot.breaksSeen = 0;
    slot.marks.Reset();
    // The state is saved before any setting changes, so that CloseComPort can restore the tty as
    // it was found.
    if (int err = SaveLineState(fd, slot.saved)) return FailOpen(err);
    SetLowLatency(slot);

    // A port always opens without flow control, whatever the defaults hold; SetComFlowControl
    // turns it on later.
    slot.line = layer.defaults;
    slot.line.hardwareFlow = false;
    slot.line.softwareFlow = false;
    slot.lineFlags = layer.defaultLineFlags;
    if (int rc = Apply(slot)) {
        // Apply has already recorded the errno in lastError through Fail; it is copied so
        // LastComOpenError reports it too.
        layer.openError = layer.lastError;
        return rc;
    }
    SetModemLine(fd, TIOCM_DTR, slot.lineFlags & 1);
    SetModemLine(fd, TIOCM_RTS, (slot.lineFlags & 2) != 0);
    // A tty has no queue sizes to set: the kernel's buffers stand for them.
    slot.receiveMask = MaskFor(slot.line.dataBits);
    return 0;
}

// Returns 1 on success, not 0. The tty state and low-latency flag are restored before the
// descriptor is closed, and failures of both are ignored.
int CloseComPort(int port) {
    int code = 0;
    PortSlot* slot = OpenSlot(port, &code);
    if (!slot) return code;
    (void)RestoreLineState(slot->fd, slot->saved);
    RestoreLowLatency(*slot);
    const int fd = slot->fd;
    // The slot is marked closed before close(), so even a failing close leaves the port free to
    // open again.
    slot->fd = -1;
    slot->lineFlags = 0;
    if (close(fd) != 0) return Fail(errno);
    return 1;
}

// The index conversion comes first, so SetComBaud(-1, 6) stores 9600 as the default. An open port
// takes the rate at once and returns 1.
int SetComBaud(int port, uint32_t rate) {
    if (rate < 12) rate = kRateByIndex[rate];
    if (port == -1) {
        Layer().defaults.baud = rate;
        return 0;
    }
    int code = 0;
    PortSlot* slot = OpenSlot(port, &code);
    if (!slot) return code;
    slot->line.baud = rate;
    if (int rc = Apply(*slot)) return rc;
    return 1;
}

// Loops over partial writes and returns the count written. A write error after some bytes returns
// that count instead of the error; a queue that stays full for kWriteStallMs ends the loop with
// what was written, possibly 0.
int WriteComPort(int port, const void* buffer, int count) {
    int code = 0;
    PortSlot* slot = OpenSlot(port, &code);
    if (!slot) return code;
    if (buffer == nullptr || count <= 0) return kComBadArgument;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int written = 0;
    while (written < count) {
        const ssize_t n = write(slot->fd, bytes + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return written > 0 ? written : Fail(errno);
        // The output queue is full: wait for room, but never for ever.
        struct pollfd pfd {slot->fd, POLLOUT, 0};
        if (poll(&pfd, 1, kWriteStallMs) <= 0) break;
    }
    return written;
}

// Returns one decoded byte, masked to the data bits, or kComNoByte. FIONREAD is checked first so
// nothing waits on an empty input. A byte that only starts or continues a mark decodes to nothing,
// so the loop reads on: a doubled 0xFF takes two reads to yield one 0xFF.
int ReadComByte(int port) {
    int code = 0;
    PortSlot* slot = OpenSlot(port, &code);
    if (!slot) return code;
    // A mark takes up to three bytes of the input for one byte received.
    for (;;) {
        int waiting = 0;
        if (ioctl(slot->fd, FIONREAD, &waiting) != 0) return Fail(errno);
        if (waiting <= 0) return kComNoByte;
        uint8_t byte = 0;
        const ssize_t n = read(slot->fd, &byte, 1);
        if (n < 0) return errno == EAGAIN ? kComNoByte : Fail(errno);
        if (n == 0) return kComNoByte;
        if (slot->marks.Decode(&byte, 1) == 1) return byte & slot->receiveMask;
    }
}

// One non-blocking read, so no input gives 0. Decode rewrites the buffer in place and returns the
// decoded count, which can be smaller than the count read.
int ReadComBytes(int port, void* buffer, int count) {
    int code = 0;
    PortSlot* slot = OpenSlot(port, &code);
    if (!slot) return code;
    if (count <= 0) return 0;
    if (buffer == nullptr) return kComBadArgument;
    ssize_t n = read(slot->fd, buffer, static_cast<size_t>(count));
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return 0;
        return Fail(errno);
    }
    n = static_cast<ssize_t>(slot->marks.Decode(static_cast<uint8_t*>(buffer), static_cast<size_t>(n)));
    // With 8 data bits the mask is 0xFF, so the pass is skipped.
    if (slot->receiveMask < 0xFF) {
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (ssize_t i = 0; i < n; ++i) bytes[i] &= slot->receiveMask;
    }
    return static_cast<int>(n);
}

// 'S' sets and 'C' clears DTR, both recording it in lineFlags; 'R' returns the recorded flag, 0 or
// 1, not the line read from the device.
int SetComDtr(int port, char letter) {
    int code = 0;
    PortSlot* slot = OpenSlot(port, &code);
    if (!slot) return code;
    switch (letter) {
        case 'S':
            slot->lineFlags |= 1;
            SetModemLine(slot->fd, TIOCM_DTR, true);
            return 0;
        case 'C':
            slot->lineFlags &= static_cast<uint8_t>(~1u);
            SetModemLine(slot->fd, TIOCM_DTR, false);
            return 0;
        case 'R':
            return slot->lineFlags & 1;
        default:
            return kComBadArgument;
    }
}

int PurgeComPort(int port) {
    int code = 0;
    PortSlot* slot = OpenSlot(port, &code);
    if (!slot) return code;
    // Purging with no flags discards nothing; the link drains the input itself.
    return 0;
}

// At most 128 reads of 512 bytes, 65536 bytes in all. The mark decoder is reset because a mark cut
// off by the drain would garble the next bytes.
int DrainComInput(int port) {
    int code = 0;
    PortSlot* slot = OpenSlot(port, &code);
    if (!slot) return code;
    // A line that never stops sending is not drained for ever.
    uint8_t scratch[512];
    for (int reads = 0; reads < 128; ++reads) {
        const ssize_t n = read(slot->fd, scratch, sizeof scratch);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    slot->marks.Reset();
    return 0;
}

int TakeComLineErrors(int port) {
    int code = 0;
    PortSlot* slot = OpenSlot(port, &code);
    if (!slot) return code;
    return slot->marks.TakeErrors();
}

// The count is of raw tty bytes, marks included, so it can be more than ReadComBytes then returns;
// a failed query gives 0.
int GetComInputCount(int port) {
    int code = 0;
    PortSlot* slot = OpenSlot(port, &code);
    if (!slot) return code;
    int waiting = 0;
    if (ioctl(slot->fd, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return waiting;
}

int GetComDescriptor(int port) {
    int code = 0;
    PortSlot* slot = OpenSlot(port, &code);
    return slot ? slot->fd : -1;
}

// An unknown letter keeps the flow setting but still reapplies the line. The result is 0 even when
// applying fails.
int SetComFlowControl(int port, char letter) {
    int code = 0;
    PortSlot* slot = OpenSlot(port, &code);
    if (!slot) return code;
    switch (letter) {
        case 'H': slot->line.hardwareFlow = true; slot->line.softwareFlow = false; break;
        case 'N': slot->line.hardwareFlow = false; slot->line.softwareFlow = false; break;
        case 'S': slot->line.hardwareFlow = false; slot->line.softwareFlow = true; break;
        default: break;
    }
    if (ApplyLineSettings(slot->fd, slot->line) == 0) ReraiseLines(*slot);
    return 0;
}

// Port -1 changes only the defaults used by the next open. The slot is looked up before the values
// are checked, so a bad port is reported ahead of a bad format.
int SetComLineFormat(int port, int parity, int stopBits, int dataBits) {
    PortSlot* slot = nullptr;
    if (port != -1) {
        int code = 0;
        slot = OpenSlot(port, &code);
        if (!slot) return code;
    }
    // Formats the line cannot carry are refused: a byte size outside 5..8
    // would make the receive mask meaningless.
    if (parity < 0 || parity > 4 || stopBits < 0 || stopBits > 2 || dataBits < 5 || dataBits > 8)
        return kComBadArgument;
    LineSettings& line = slot ? slot->line : Layer().defaults;
    line.parity = static_cast<uint8_t>(parity);
    line.stopBits = static_cast<uint8_t>(stopBits);
    line.dataBits = static_cast<uint8_t>(dataBits);
    if (!slot) return 0;
    // The mask follows the new size, so 7 data bits give 0x7F on the next reads.
    slot->receiveMask = MaskFor(line.dataBits);
    if (ApplyLineSettings(slot->fd, slot->line) == 0) ReraiseLines(*slot);
    return 0;
}

// 'A' sets and 'C' clears a break, returning 1. 'D' returns 0x10 when the driver's break count has
// changed since the last 'D' or the open; the count starts at 0 at open, so a port with earlier
// breaks reports one at the first 'D'. A driver without TIOCGICOUNT gives 0.
int SetComBreak(int port, char letter) {
    int code = 0;
    PortSlot* slot = OpenSlot(port, &code);
    if (!slot) return code;
    switch (letter) {
        case 'A':
            if (ioctl(slot->fd, TIOCSBRK) != 0) return Fail(errno);
            return 1;
        case 'C':
            if (ioctl(slot->fd, TIOCCBRK) != 0) return Fail(errno);
            return 1;
        case 'D': {
            struct serial_icounter_struct counts {};
            if (ioctl(slot->fd, TIOCGICOUNT, &counts) != 0) return 0;
            const auto brk = static_cast<uint32_t>(counts.brk);
            const bool detected = brk != slot->breaksSeen;
            slot->breaksSeen = brk;
            return detected ? 0x10 : 0;
        }
        default:
            return kComBadArgument;
    }
}

// The text is truncated to size bytes, terminated; the errno is returned even with no buffer.
int GetComErrorText(char* buffer, int size) {
    const PortLayer& layer = Layer();
    if (buffer != nullptr && size > 0) {
        std::string text;
        switch (layer.lastError) {
            case ENOENT:
            case ENXIO:
            case ENODEV:
                text = "Cannot open port";
                break;
            case EACCES:
            case EPERM:
                text = PermissionText(layer.lastDevice);
                break;
            case EBUSY:
                text = "Port already in use: " + layer.lastDevice;
                break;
            default:
                text = std::strerror(layer.lastError);
                break;
        }
        std::snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
    }
    return layer.lastError;
}

int LastComOpenError(std::string* device) {
    if (device != nullptr) *device = Layer().lastDevice;
    return Layer().openError;
}

const char* SerialErrorTableText(int code) {
    struct Row {
        int code;
        const char* text;
    };
    // The first matching row wins, so the second -100 row is never reached.
    static constexpr Row kRows[] = {
        {-100, "VORT_BUSY error"},
        {-100, "Receive queue is empty"},
        {-101, "Parameter is out of range"},
        {-102, "Version of VORT corrupted"},
        {-103, ""},
        {-105, "VORT_BUFFERS error"},
        {-1, "No such RS-232 port"},
        {-2, "Port already opened"},
        {-3, "Cannot close not opened port"},
        {-4, "Cannot allocate memory for queues"},
        {-5, "Error in default parameters"},
        {-10, "Cannot open COM port"},
        {-11, "Unsupported byte size"},
        {-12, "Unsupported baud rate"},
        {0, nullptr},
    };
    // The {0, nullptr} row ends the search: an unknown code gives nullptr, while -103 gives an
    // empty string.
    for (const Row& row : kRows) {
        if (row.code == 0) break;
        if (row.code == code) return row.text;
    }
    return nullptr;
}

// Gives 0 when the driver offers no flag; otherwise the flag as the driver reports it now.
int GetComLowLatency(int port) {
    int code = 0;
    PortSlot* slot = OpenSlot(port, &code);
    if (!slot) return code;
    if (slot->lowLatencyBefore < 0) return 0;
    struct serial_struct serial {};
    if (ioctl(slot->fd, TIOCGSERIAL, &serial) != 0) return 0;
    return (serial.flags & ASYNC_LOW_LATENCY) ? 1 : 0;
}

int GetComReceiveMask(int port) {
    int code = 0;
    PortSlot* slot = OpenSlot(port, &code);
    if (!slot) return code;
    return slot->receiveMask;
}

// Closes each open slot, restoring its tty, before replacing the whole layer, so defaults and
// errors return to their starting values too.
void ResetPortLayer() {
    PortLayer& layer = Layer();
    for (PortSlot& slot : layer.slots) {
        if (slot.fd >= 0) (void)CloseComPort(slot.port);
    }
    layer = PortLayer{};
}

namespace {

class SerialTransport final : public LinkTransport {
public:
    // The defaults are set before the open because OpenComPort applies them: the given rate, no
    // parity, one stop bit, 8 data bits. Their results are ignored; an open failure is returned as
    // is.
    int Open(int port, uint32_t baud) override {
        SetComBaud(-1, baud);
        SetComLineFormat(-1, 0, 0, 8);
        if (const int rc = OpenComPort(port, kLinkQueueSize, kLinkQueueSize); rc != 0) return rc;
        SetComFlowControl(port, 'N');
        return 0;
    }
    int Close(int port) override { return CloseComPort(port); }
    int SetRate(int port, uint32_t baud) override { return SetComBaud(port, baud); }
    int SetDtr(int port, bool on) override { return SetComDtr(port, on ? 'S' : 'C'); }
    int SetBreak(int port, bool on) override { return SetComBreak(port, on ? 'A' : 'C'); }
    int Purge(int port) override { return PurgeComPort(port); }
    int Drain(int port) override { return DrainComInput(port); }
    int Write(int port, const uint8_t* bytes, int count) override { return WriteComPort(port, bytes, count); }
    int Available(int port) override { return GetComInputCount(port); }
    int Read(int port, uint8_t* bytes, int count) override { return ReadComBytes(port, bytes, count); }
    void WaitForInput(int port, uint32_t ms) override {
        CurrentClock().WaitForInputMs(GetComDescriptor(port), ms);
    }
    // Any negative result, such as an error code, reads as 0 errors.
    int TakeLineErrors(int port) override { return std::max(TakeComLineErrors(port), 0); }

private:
    static constexpr int kLinkQueueSize = 512;
};

}  // namespace

LinkTransport& SerialPortTransport() {
    // Never destroyed: the library closes its port from its own destructor
    // at exit, when a static object may already be gone.
    static SerialTransport* const transport = new SerialTransport;
    return *transport;
}

}  // namespace kiv
