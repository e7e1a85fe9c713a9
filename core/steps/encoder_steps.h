// The steps of the encoder devices: their program-memory walks (those of the
// word-addressed cores, but verify opens with the target options and
// programming keeps the supply on for the key steps), and the manufacturer's
// key steps: writing the key into the programmer, and asking the programmer
// for a key, either for KivGenKey or for the encoder device being programmed.
#pragma once
#include <cstdint>

#include "device/device_record.h"
#include "steps/step_types.h"

namespace kiv {

// The key generation the configuration chooses ("KeyGenerationAlgorithm"),
// sent as the key request's mode byte.
constexpr uint32_t kKeyModeNormal = 0;  // from the serial number
constexpr uint32_t kKeyModeSecure = 1;  // from the serial number and the seed
constexpr uint32_t kKeyModeSimple = 2;  // the manufacturer's key itself

// Sub-codes the runner turns into its warning.
constexpr uint8_t kKeyCodeInvalid = 3;
constexpr uint8_t kKeyCodeFirmwareTooOld = 4;

// How the last key request ended. KivGenKey's bytes are the run's
// parameters and its key the run's results (Run().params.keyInput,
// Run().results.key).
struct KeyRequestState {
    uint8_t subCode = 0;     // 0, kKeyCodeInvalid or kKeyCodeFirmwareTooOld
    bool reasonGiven = false;  // the last-error text says why the request failed
};

KeyRequestState& KeyRequest();

// An encoder device.
bool IsEncoderDevice(const DeviceRecord& d);

StepResult StepWriteManufacturerKey();
// forCaller: 1 for KivGenKey (step 68), 0 for the encoder being programmed (69).
StepResult StepRequestManufacturerKey(uint8_t forCaller);

}  // namespace kiv
