// What the midrange step files share: sending and moving on, failing a step,
// little-endian bytes and the address forms. Internal to the steps.
#pragma once
#include <cstdint>

#include "device/current_device.h"
#include "device/families/midrange_facts.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "platform/library_state.h"
#include "platform/saturating.h"
#include "steps/step_helpers.h"
#include "steps/step_types.h"

namespace kiv::midrange {

constexpr uint16_t kPrefCheckCalibration = 0x100;
// The largest block of whole words that one frame (and one reply) carries.
constexpr uint16_t kMaxBlockBytes = 194;

inline StepResult Send(StepResult bits = kStepCallAgain) {
    SendFrame();
    ++StepSubState();
    return bits;
}

// A row erase once its family has filled the erase bytes (Frames().eraseBytes):
// the address frame of the first row, the erase key and the closing shutdown,
// under the erase's own link time-out.
StepResult RunRowErase(uint32_t address, uint8_t eraseCode);

// Moves on to the next sub-state without an exchange; the step's loop runs it
// in the same call.
inline void Skip() { ++StepSubState(); }

// Sends the word parameter that moves the address on by `words`; for 0 there
// is nothing to send and the sub-state moves on (the caller then continues
// its loop). True when a frame went out. A resend goes out behind the
// address the pointer stood at, so the advance is never carried out twice.
inline bool SendAdvance(uint32_t words) {
    if (words == 0) {
        Skip();
        return false;
    }
    PutWordParameterFrame(static_cast<uint16_t>(words));
    ArmRestoringAddress();
    Send();
    return true;
}

// The step failed with `result`: the script's condition tells it so.
inline void FailWith(int result) {
    SetRunResult(result);
    ConditionFlag() = 1;
}

inline void PutLe16(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutLe32(uint8_t* at, uint32_t v) {
    PutLe16(at, v);
    PutLe16(at + 2, v >> 16);
}

// The run's device (RunDevice()), by its short name in the family steps.
inline const DeviceRecord& Dev() { return RunDevice(); }

inline uint16_t PmOffset16(const DeviceRecord& d) { return static_cast<uint16_t>(d.PmStAddr); }

// Address 0 (or any word address) by the long or the short form.
inline void PutAddress(uint32_t wordAddress, bool longForm) {
    if (longForm) PutSetAddressFrame(wordAddress * 2);
    else PutSetWordAddressFrame(static_cast<uint16_t>(wordAddress));
}

inline void PutConfigAddress() { PutAddress(ConfigAddress16(Dev()), UsesLongAddress(Dev())); }

// The same address armed as the retry prefix: a resend of the frame built
// after it goes out behind it.
inline void ArmAddress(uint32_t wordAddress, bool longForm) {
    if (longForm) PutSetAddressFrameAll(wordAddress * 2);
    else PutSetWordAddressFrameAll(static_cast<uint16_t>(wordAddress));
}

// Strips the parity of the reply's words in place.
inline void StripReplyParity(uint16_t length, bool countErrors) {
    for (uint16_t i = 0; i + 1 < length; i += 2) TakeReplyWordWithParity(i, countErrors);
}

}  // namespace kiv::midrange
