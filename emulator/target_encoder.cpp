/*
 * Drives the encoder parts using the midrange driver's storage. Only the bulk word write is
 * replaced, so that the pointer wraps to word 0 after the last program word. A stream longer than
 * program memory therefore starts over at the first word.
 */
#include "target_encoder.h"

namespace kivemu {

std::unique_ptr<TargetDriver> EncoderDriver::Clone() const { return std::make_unique<EncoderDriver>(*this); }

void EncoderDriver::WriteWords(const uint8_t* bytes, size_t count, bool parity, TargetCounters& counts) {
    // Bytes are taken in pairs, low byte first; an odd trailing byte is dropped.
    for (size_t k = 0; k + 1 < count; k += 2) {
        StoreCell(pointer_, static_cast<uint16_t>(bytes[k] | (bytes[k + 1] << 8)), parity, counts);
        ++pointer_;
        if (pointer_ == Model().pmWords) pointer_ = 0;
    }
}

namespace {
bool IsEncoderRow(const DeviceModel& model) { return model.family == Family::Midrange && model.IsEncoder(); }
std::unique_ptr<TargetDriver> MakeEncoderDriver(const DeviceModel& model) {
    return std::make_unique<EncoderDriver>(model);
}
}  // namespace

const TargetFamily kEncoderFamily = {
    .name = "KeeLoq encoder",
    .matches = IsEncoderRow,
    .make = MakeEncoderDriver,
    .i2cBus = false,
    .serialFlash = false,
};

}  // namespace kivemu
