// Fault rules the tests hand to the emulator.
#pragma once
#include <cstdint>

#include "fault_injector.h"

namespace kivtest {

// One byte of one exchange garbled: byte `index` of frame `frame`'s answer
// (FaultSide::Answer; 0 is the ack) or of the PC's frame (FaultSide::Frame;
// 0 is its length) with `mask` XORed in.
inline kivemu::FaultRule GarbleAt(kivemu::FaultSide side, uint64_t frame, int index, uint8_t mask) {
    kivemu::FaultRule rule;
    rule.kind = kivemu::FaultKind::Garble;
    rule.side = side;
    rule.trigger = kivemu::FaultTrigger::Frame;
    rule.at = frame;
    rule.index = index;
    rule.mask = mask;
    return rule;
}

}  // namespace kivtest
