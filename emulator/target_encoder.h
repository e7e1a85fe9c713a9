// The KeeLoq/HCS encoders: word-addressed like the midrange parts, 16-bit
// words with no ID or configuration memory. An encoder that has taken its
// last word goes into verify and sends its words from the first one.
#pragma once

#include "target_midrange.h"

namespace kivemu {

class EncoderDriver final : public MidrangeDriver {
public:
    explicit EncoderDriver(const DeviceModel& model) : MidrangeDriver(model) {}

    std::unique_ptr<TargetDriver> Clone() const override;
    void WriteWords(const uint8_t* bytes, size_t count, bool parity, TargetCounters& counts) override;
};

extern const TargetFamily kEncoderFamily;

}  // namespace kivemu
