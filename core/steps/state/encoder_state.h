// The encoder steps' part of the run's state: the key request.
#pragma once
#include <cstdint>

namespace kiv {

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

}  // namespace kiv
