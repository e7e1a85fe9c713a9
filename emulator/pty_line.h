// The pseudo-terminal pair the emulator serves on. Kept apart because the
// kernel's termios2 header clashes with <termios.h>.
#pragma once

#include <cstdint>
#include <string>

namespace kivemu {

struct PtyPair {
    int master = -1;
    int slave = -1;       // held open so the master never sees a hang-up
    std::string slavePath;
};

// Opens a pair with posix_openpt/grantpt/unlockpt and puts both sides in raw
// mode (8N1, no flow control, no echo, no translation). On failure returns
// false and sets `error`; nothing stays open.
bool OpenPtyPair(PtyPair* pair, std::string* error);
void ClosePtyPair(PtyPair* pair);

// The line's rate as the PC set it (any number, read with TCGETS2); 0 when it
// cannot be read.
uint32_t ReadLineBaud(int fd);

}  // namespace kivemu
