// Byte-range transfers to the programmer's own serial flash: an environment
// image sent to its place in the programmer and read back (steps 89-92), and
// the serial-flash devices, whose whole array is program memory in bytes
// (steps 165-169). Blocks of 128 bytes, each behind the broadcast address
// frame of where it goes, so that a resend starts there.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "steps/state/transfer_state.h"
#include "steps/step_types.h"

namespace kiv {

constexpr uint16_t kTransferBlock = 128;
// Where environment n lies in the programmer's flash.
constexpr uint32_t kEnvironmentSlotSize = 0x80000;
constexpr uint32_t EnvironmentBase(uint32_t environment) { return environment * kEnvironmentSlotSize; }

EnvironmentTransferState& EnvironmentTransfer();

// The range start..end (inclusive) of `source` to base + start on.
// `environment`: a finished walk sets the environment-transferred flag.
StepResult StepTransferEnvironment(uint32_t start, uint32_t end, uint32_t base, std::span<const uint8_t> source,
                                   bool environment);
// The same range read back into `destination` at the same offsets.
StepResult StepVerifyEnvironment(uint32_t start, uint32_t end, uint32_t base, std::span<uint8_t> destination);
// Bytes start..end of `source` over `destination`.
StepResult StepCopyReadBackRange(uint32_t start, uint32_t end, std::span<uint8_t> destination,
                                 std::span<const uint8_t> source);
// Bytes start..end of `buffer` that differ from `blank` count as errors.
StepResult StepBlankCheckRange(uint32_t start, uint32_t end, std::span<const uint8_t> buffer, uint8_t blank);
// Bytes start..end that differ between the two buffers count as errors.
StepResult StepCompareRange(uint32_t start, uint32_t end, std::span<const uint8_t> a, std::span<const uint8_t> b);

// The dispatcher's entries: steps 89-92 on the environment of the transfer,
// steps 165-169 on the program-memory image and its read copy.
StepResult RunTransferStep(uint16_t code);

}  // namespace kiv
