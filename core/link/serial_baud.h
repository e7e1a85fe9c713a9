// Line settings of a tty through termios2, so that any rate can be set with
// BOTHER (the rates of the programmers' fast link have no B-constant on every
// system, and a configured custom rate never has one). Kept apart because
// <asm/termbits.h> cannot share a translation unit with <termios.h>.
#pragma once
#include <cstdint>

namespace kiv {

struct LineSettings {
    uint32_t baud = 19200;
    uint8_t parity = 0;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t stopBits = 0;   // 0 one, 1 one and a half (taken as two), 2 two
    uint8_t dataBits = 8;   // 5..8
    bool hardwareFlow = false;  // RTS/CTS
    bool softwareFlow = false;  // XON/XOFF on input and output
};

// The tty state as it was before the port was opened, restored at close.
struct SavedLineState {
    alignas(8) unsigned char bytes[64];
    bool valid = false;
};

// Each returns 0 or the errno of the failed call.
int SaveLineState(int fd, SavedLineState& saved);
int RestoreLineState(int fd, const SavedLineState& saved);
// Full raw mode (no echo, no CR/LF translation, VMIN = VTIME = 0) with the
// given rate and format, applied at once; bytes received with a framing or
// parity error, and breaks, marked in the input (INPCK, PARMRK).
int ApplyLineSettings(int fd, const LineSettings& settings);
// The output rate the tty is set to (what the other side of a pty sees).
int ReadLineBaud(int fd, uint32_t& baud);

}  // namespace kiv
