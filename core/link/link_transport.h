// What the link talks to: a byte line to the programmer. Production uses the
// serial port layer (SerialPortTransport() in serial_port.h); a test may put
// another line in its place, such as the emulator's programmer model answering
// each frame at once. Each operation takes the link's 0-based port and returns
// what the serial port layer's would: a count or value, or a ComPortCode.
#pragma once
#include <cstdint>

namespace kiv {

class LinkTransport {
public:
    virtual ~LinkTransport() = default;
    // Opens the port at `baud`, 8N1, without flow control; 0 or a code.
    virtual int Open(int port, uint32_t baud) = 0;
    virtual int Close(int port) = 0;
    virtual int SetRate(int port, uint32_t baud) = 0;
    virtual int SetDtr(int port, bool on) = 0;
    virtual int SetBreak(int port, bool on) = 0;
    // Drops what waits to go out and to come in.
    virtual int Purge(int port) = 0;
    // Reads and drops every byte that waits.
    virtual int Drain(int port) = 0;
    // The number of bytes written.
    virtual int Write(int port, const uint8_t* bytes, int count) = 0;
    // Bytes waiting to be read, 0 when that cannot be asked.
    virtual int Available(int port) = 0;
    // Up to count bytes of what waits; never blocks.
    virtual int Read(int port, uint8_t* bytes, int count) = 0;
    // Sleeps at most ms on the current clock (platform/clock.h), ending early
    // when input comes.
    virtual void WaitForInput(int port, uint32_t ms) = 0;
    // Bytes received with a framing or parity error, or breaks, since the
    // last ask or drain; a line that cannot tell says 0.
    virtual int TakeLineErrors(int /*port*/) { return 0; }
};

// The line in force: the serial port unless a test installed another.
LinkTransport& CurrentLinkTransport();
// Installs a line (nullptr restores the serial port); returns the previous
// one (nullptr when it was the serial port).
LinkTransport* SetLinkTransport(LinkTransport* transport);

// Puts a line in force for the life of the object (tests).
class ScopedLinkTransport {
public:
    explicit ScopedLinkTransport(LinkTransport& transport) : previous_(SetLinkTransport(&transport)) {}
    ~ScopedLinkTransport() { SetLinkTransport(previous_); }
    ScopedLinkTransport(const ScopedLinkTransport&) = delete;
    ScopedLinkTransport& operator=(const ScopedLinkTransport&) = delete;

private:
    LinkTransport* previous_;
};

}  // namespace kiv
