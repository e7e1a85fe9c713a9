// The serial port layer: a table of ports addressed by a 0-based number
// (port n is COMn+1, whose device path kiv::ComPortPath gives), opened in
// non-blocking polling mode. Every operation returns a count or value when
// non-negative and one of the codes below on failure. The programmer link is
// its only user; it runs in the host's thread, so the table has no lock.
#pragma once
#include <cstdint>
#include <string>

#include "link/link_transport.h"

namespace kiv {

constexpr int kComPortCount = 128;

enum ComPortCode : int {
    kComBadPort = -1,        // port number outside 0..127
    kComNotOpen = -3,        // port not open
    kComNoByte = -100,       // no byte waiting (single-byte read)
    kComBadArgument = -101,  // no data to write, unlisted line letter, unsupported format
    kComSystemError = -103,  // a system call failed; its error code stays stored
    kComQueueError = -105,   // the system refused the queue sizes
};

// 0 for 0..127, else -1.
int CheckPortIndex(int port);
// Opens the port with the default rate and line format. Port -1 only stores
// the default DTR flag (bit 0 of inQueue) and RTS flag (bit 0 of outQueue).
int OpenComPort(int port, int inQueue, int outQueue);
// Restores the line state the port had before it was opened and closes it.
// 1 on success.
int CloseComPort(int port);
// A rate below 12 is an index into 110 .. 460800; port -1 stores the default
// rate. 1 when the rate was applied.
int SetComBaud(int port, uint32_t rate);
// The number of bytes written.
int WriteComPort(int port, const void* buffer, int count);
// One byte, masked by the receive mask, or -100 when none waits.
int ReadComByte(int port);
// Up to count bytes of what waits, the line's marks decoded; never blocks.
int ReadComBytes(int port, void* buffer, int count);
// 'S' raise DTR, 'C' lower it, 'R' read the flag back.
int SetComDtr(int port, char letter);
int PurgeComPort(int port);
// Reads and drops every byte that waits, and forgets the errors counted.
int DrainComInput(int port);
// Bytes received with a framing or parity error, and breaks, since the last
// ask, drain or opening (the line marks them; the reads drop their bytes).
int TakeComLineErrors(int port);
// Bytes waiting in the input queue, 0 when that cannot be asked.
int GetComInputCount(int port);
// The open port's descriptor (for waiting on input), -1 when it is not open.
int GetComDescriptor(int port);
// 'H' hardware, 'N' none, 'S' software; other letters change nothing.
int SetComFlowControl(int port, char letter);
// parity 0..4 (none, odd, even, mark, space), stop bits 0..2, data bits 5..8.
// Port -1 stores the defaults.
int SetComLineFormat(int port, int parity, int stopBits, int dataBits);
// 'A' break on, 'C' break off, 'D' 0x10 when a break was detected since the
// last ask.
int SetComBreak(int port, char letter);
// Fills buffer (when size > 0) with the text of the last system error and
// returns its code.
int GetComErrorText(char* buffer, int size);

// The system error with which the last OpenComPort failed (EBUSY: another
// program holds the port), 0 when it opened the port or failed before a
// system call; the device path it tried goes to *device.
int LastComOpenError(std::string* device);

// The serial error table's text for a code ("" for -103, whose text is the
// system's), or nullptr for a code without a row.
const char* SerialErrorTableText(int code);

// 1 when the open port's driver passes received bytes on at once (its
// low-latency flag, asked for on open), 0 when it offers no such flag or
// refused; -3/-1 for a port that is not open.
int GetComLowLatency(int port);

// The receive mask of an open port (tests and diagnostics), -3/-1 otherwise.
int GetComReceiveMask(int port);

// The link's line on this layer's ports: the transport the link uses unless
// a test installs another.
LinkTransport& SerialPortTransport();

}  // namespace kiv
