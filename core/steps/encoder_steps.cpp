#include "steps/encoder_steps.h"

#include <cstring>
#include <string>

#include "device/current_device.h"
#include "device/family.h"
#include "files/id_locations.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "steps/block_walker.h"
#include "steps/midrange_steps.h"
#include "steps/step_helpers.h"
#include "steps/steps_state.h"

namespace kiv {

namespace {
constexpr uint32_t kKeyWritePauseMs = 200;
constexpr uint8_t kKeyFirmwareMajor = 3;

// The key request for the encoder being programmed: what the configured key
// generation needs of the encoder's data block (8 seed bytes, then the
// serial number twice). Normal learning makes the key from the serial
// number, so it gets the block's second half; secure learning from the
// serial number and the seed, so the seed's low 32 bits follow the number;
// simple learning needs nothing but the programmer's key and is sent the
// number as normal learning is. Any other mode is refused before (below).
void PutEncoderKeyRequestFrame() {
    const uint32_t mode = RunSettings().KeyGenerationAlgorithm;
    const uint8_t* block = Run().params.encoderData;
    uint8_t input[8];
    std::memcpy(input, block + 8, 8);
    if (mode == kKeyModeSecure) std::memcpy(input + 4, block, 4);
    PutKeyRequestFrame(input, static_cast<uint8_t>(mode));
}
}  // namespace

KeyRequestState& KeyRequest() { return StepsRun().keyRequest; }


bool IsEncoderDevice(const DeviceRecord& d) { return IsFamily(d, Family::Encoder); }


StepResult StepWriteManufacturerKey() {
    if (StepSubState() == 0) {
        PutWriteKeyFrame();
        SendFrame();
        ++StepSubState();
        return kStepCallAgain;
    }
    // The programmer stores the key in its own memory before it answers again.
    SleepMs(kKeyWritePauseMs);
    return kStepDone;
}

StepResult StepRequestManufacturerKey(uint8_t forCaller) {
    KeyRequestState& k = KeyRequest();
    if (StepSubState() == 0) {
        ConditionFlag() = 0;
        k.subCode = 0;
        k.reasonGiven = false;
        const ProgrammerInfo& info = LiveProgrammerInfo();
        if (info.firmwareMajor < kKeyFirmwareMajor) {
            k.subCode = kKeyCodeFirmwareTooOld;
            SetLastResult(kResultKeyGenerationError);
            const std::string has = "the programmer has firmware " + std::to_string(info.firmwareMajor) + "." +
                                    std::to_string(info.firmwareMinor) + ", which makes no keys";
            SetLastErrorText2("Firmware version should be 3.0 or greater", has.c_str());
            k.reasonGiven = true;
            ConditionFlag() = 1;
            return kStepDone;
        }
        // A settings record from a host's blob may hold a mode the
        // configuration file would have refused: the programmer knows no
        // other, and would answer with no key and no reason.
        const uint32_t mode = RunSettings().KeyGenerationAlgorithm;
        if (!forCaller && mode > kKeyModeSimple) {
            SetLastResult(kResultKeyGenerationError);
            const std::string what = "KeyGenerationAlgorithm = " + std::to_string(mode) +
                                     " is none of 0 (normal), 1 (secure), 2 (simple)";
            SetLastErrorText2("Key generation error", what.c_str());
            k.reasonGiven = true;
            ConditionFlag() = 1;
            return kStepDone;
        }
        if (forCaller) {
            PutKeyRequestFrame(Run().params.keyInput, Run().params.keyExtra);
        } else {
            PutEncoderKeyRequestFrame();
        }
        SendFrame();
        ++StepSubState();
        return kStepCallAgain;
    }
    const uint8_t valid = GetReplyByte(8, 0);
    if (forCaller) {
        OperationResults& results = Run().results;
        results.keyValid = valid;
        if (valid) for (uint8_t i = 0; i < 8; ++i) results.key[i] = GetReplyByte(i, 0);
    } else {
        uint8_t key[8];
        for (uint8_t i = 0; i < 8; ++i) key[i] = GetReplyByte(i, 0);
        WriteEncoderKeyToImage(RunSettings(), key);
    }
    if (valid == 0) {
        // The mode is one the programmer knows (above): it made no key
        // because it holds no manufacturer's key to make one from.
        k.subCode = kKeyCodeInvalid;
        SetLastResult(kResultKeyGenerationError);
        SetLastErrorText2("Invalid manufacturer's key",
                          forCaller ? "the programmer made no key: it holds no manufacturer's key, or knows not "
                                      "the mode asked for"
                                    : "the programmer made no key: it holds no manufacturer's key (store one in "
                                      "it first)");
        k.reasonGiven = true;
        ConditionFlag() = 1;
    }
    return kStepDone;
}

}  // namespace kiv
