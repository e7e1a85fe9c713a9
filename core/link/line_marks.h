// The input of a tty that marks its errors (termios INPCK and PARMRK, IGNPAR
// and IGNBRK off): a received 0xFF comes as 0xFF 0xFF, a byte X received
// with a framing or parity error as 0xFF 0x00 X, a break as 0xFF 0x00 0x00.
// The decoder turns that back into the bytes received and counts the
// errors; a mark split across reads is finished by the next read. A lone
// 0xFF before another byte, which such a tty never delivers, counts as an
// error too.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

class LineMarkDecoder {
public:
    // Decodes n raw bytes in place; returns how many data bytes they hold.
    // The byte of an error mark is dropped and the error counted.
    size_t Decode(uint8_t* bytes, size_t n);
    // Errors counted since the last call.
    int TakeErrors();
    // Forgets a mark begun and the errors counted (the input was dropped).
    void Reset();

private:
    enum class State : uint8_t { Plain, AfterMark, AfterError };
    State state_ = State::Plain;
    int errors_ = 0;
};

}  // namespace kiv
