// The steps of the encoder devices: their program-memory walks (those of the
// word-addressed cores, but verify opens with the target options and
// programming keeps the supply on for the key steps), and the manufacturer's
// key steps: writing the key into the programmer, and asking the programmer
// for a key, either for KivGenKey or for the encoder device being programmed.
#pragma once
#include <cstdint>
#include <string>

#include "device/device_record.h"
#include "kiv_api.h"
#include "steps/state/encoder_state.h"
#include "steps/step_types.h"

namespace kiv {

// The key generation the configuration chooses ("KeyGenerationAlgorithm"),
// sent as the key request's mode byte.
constexpr uint32_t kKeyModeNormal = 0;  // from the serial number
constexpr uint32_t kKeyModeSecure = 1;  // from the serial number and the seed
constexpr uint32_t kKeyModeSimple = 2;  // the manufacturer's key itself

// The seed lengths of secure learning ("SeedLength"): a standard decoder
// makes the key's low half from the seed's low 32 bits and its high half
// from the 28-bit serial number (32-bit seed), from serial-number bits 16-27
// over seed bits 32-47 (48-bit seed), or from seed bits 32-59 (60-bit seed).
constexpr uint32_t kSeedLength32 = 32;
constexpr uint32_t kSeedLength48 = 48;
constexpr uint32_t kSeedLength60 = 60;

// The eight bytes of the key request for an encoder: the programmer makes
// the key's high half from the first four and, for secure learning, its low
// half from the last four (each least significant byte first). `block` is
// the encoder's data block: 8 seed bytes, then the serial number twice.
// Normal and simple learning send the serial number twice.
void EncoderKeyRequestInput(const uint8_t block[16], uint32_t mode, uint32_t seedLength, uint8_t input[8]);

// Why the configured secure learning cannot give the part a key a decoder
// learns from its transmission: a seed length that is not one of the three,
// or more seed bits than the part holds. Empty when it can, or when the run
// writes no generated key into the part.
std::string SecureLearningRefusal(const DeviceRecord& d, const int16_t* encoderLayout, const KivSettings& s,
                                  bool serialized);

KeyRequestState& KeyRequest();

StepResult StepWriteManufacturerKey();
// forCaller: 1 for KivGenKey (step 68), 0 for the encoder being programmed (69).
StepResult StepRequestManufacturerKey(uint8_t forCaller);

}  // namespace kiv
