/*
 * Turns the tty's marked input back into the bytes received, in place, with a state that lasts
 * across calls so a mark split between reads finishes on the next one. The output is never longer
 * than the input, since each step writes at most one byte.
 */
#include "link/line_marks.h"

namespace kiv {

size_t LineMarkDecoder::Decode(uint8_t* bytes, size_t n) {
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        switch (state_) {
            case State::Plain:
                // A mark begins; nothing is written until its next byte tells what it is.
                if (b == 0xFF) state_ = State::AfterMark;
                else bytes[out++] = b;
                break;
            case State::AfterMark:
                if (b == 0x00) {
                    // 0xFF 0x00 opens an error mark: the byte after it is dropped and counted
                    // below.
                    state_ = State::AfterError;
                } else if (b == 0xFF) {
                    // 0xFF 0xFF stands for one received 0xFF.
                    bytes[out++] = 0xFF;
                    state_ = State::Plain;
                } else {
                    // A lone 0xFF is no mark the tty writes: the input is not
                    // what the line carried.
                    ++errors_;
                    bytes[out++] = b;
                    state_ = State::Plain;
                }
                break;
            case State::AfterError:
                ++errors_;
                state_ = State::Plain;
                break;
        }
    }
    return out;
}

// Returns the count and clears it, so each error is reported once.
int LineMarkDecoder::TakeErrors() {
    const int errors = errors_;
    errors_ = 0;
    return errors;
}

void LineMarkDecoder::Reset() {
    state_ = State::Plain;
    errors_ = 0;
}

}  // namespace kiv
