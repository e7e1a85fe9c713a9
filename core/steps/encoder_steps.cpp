#include "steps/encoder_steps.h"

#include <algorithm>
#include <cstdio>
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
#include "steps/family_steps.h"
#include "steps/step_helpers.h"
#include "steps/steps_state.h"

namespace kiv {

namespace {
constexpr uint32_t kKeyWritePauseMs = 200;
constexpr uint8_t kKeyFirmwareMajor = 3;

uint32_t Load32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void Store32(uint32_t value, uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The key request for the encoder being programmed, with the configured key
// generation as its mode. A mode beyond a byte is sent as 0xFF, which no
// programmer knows, rather than cut to a mode it does.
void PutEncoderKeyRequestFrame() {
    const KivSettings& s = RunSettings();
    const uint32_t mode = s.KeyGenerationAlgorithm;
    uint8_t input[8];
    EncoderKeyRequestInput(Run().params.encoderData, mode, s.SeedLength, input);
    PutKeyRequestFrame(input, static_cast<uint8_t>(std::min<uint32_t>(mode, 0xFF)));
}
}  // namespace

KeyRequestState& KeyRequest() { return StepsRun().keyRequest; }

// The programmer decrypts the first four bytes (their low 28 bits) for the
// key's high half and the last four for its low half, whatever the seed's
// length: what differs between the lengths is what goes into the first four.
void EncoderKeyRequestInput(const uint8_t block[16], uint32_t mode, uint32_t seedLength, uint8_t input[8]) {
    const uint8_t* seed = block;
    const uint32_t serial = Load32(block + 8);
    std::memcpy(input, block + 8, 8);
    if (mode != kKeyModeSecure) return;
    const uint32_t seedHigh = Load32(seed + 4);
    uint32_t first = serial;
    if (seedLength == kSeedLength48) first = ((serial >> 16) & 0x0FFFu) << 16 | (seedHigh & 0xFFFFu);
    if (seedLength == kSeedLength60) first = seedHigh & 0x0FFFFFFFu;
    Store32(first, input);
    std::memcpy(input + 4, seed, 4);
}

std::string SecureLearningRefusal(const DeviceRecord& d, const int16_t* encoderLayout, const KivSettings& s,
                                  bool serialized) {
    if (!FamilyStepsOf(d).makesKeys || s.KeyGenerationAlgorithm != kKeyModeSecure || s.ProgrammerMode != 0 ||
        !serialized)
        return {};
    const uint32_t length = s.SeedLength;
    const uint32_t held = EncoderSeedBits(encoderLayout);
    const std::string name(d.Name, strnlen(d.Name, sizeof d.Name));
    char text[240];
    if (length != kSeedLength32 && length != kSeedLength48 && length != kSeedLength60) {
        // As the configuration file gives it: "SeedLength = -32" is -32.
        std::snprintf(text, sizeof text,
                      "SeedLength %d is not a seed length of secure learning (32, 48 or 60 bits): "
                      "no decoder could learn the key",
                      static_cast<int>(static_cast<int32_t>(length)));
    } else if (length > held) {
        if (held == 0)
            std::snprintf(text, sizeof text,
                          "Secure learning needs a seed, and the %s holds none: use normal or simple learning "
                          "(KeyGenerationAlgorithm 0 or 2)",
                          name.c_str());
        else
            std::snprintf(text, sizeof text,
                          "SeedLength %u: the %s holds a %u-bit seed, so no decoder could learn a key made from "
                          "%u seed bits",
                          static_cast<unsigned>(length), name.c_str(), static_cast<unsigned>(held),
                          static_cast<unsigned>(length));
    } else {
        return {};
    }
    return text;
}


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
        const ProgrammerInfo& info = RunProgrammer();
        if (info.firmwareMajor < kKeyFirmwareMajor) {
            k.subCode = kKeyCodeFirmwareTooOld;
            SetRunResult(kResultKeyGenerationError);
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
            SetRunResult(kResultKeyGenerationError);
            const std::string what = "KeyGenerationAlgorithm = " + std::to_string(static_cast<int32_t>(mode)) +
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
        SetRunResult(kResultKeyGenerationError);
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
