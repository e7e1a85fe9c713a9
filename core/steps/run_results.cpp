/*
 * Copies into Run().results what the compares found, how the key request ended and any firmware
 * header still stashed, so that these answers no longer depend on the steps' working state.
 */
#include "steps/run_results.h"

#include <cstring>

#include "frames/run_context.h"
#include "steps/encoder_steps.h"
#include "steps/error_report.h"
#include "steps/firmware_steps.h"

namespace kiv {

// Ties the two header sizes together, so the copy below takes the whole stashed header.
static_assert(kFirmwareHeaderSize == kFirmwareHeaderBytes);

void HandOverRunResults() {
    OperationResults& results = Run().results;
    results.compare = FindingsOfRun();
    results.keySubCode = KeyRequest().subCode;
    results.keyReasonGiven = KeyRequest().reasonGiven;
    const FirmwareStepState& firmware = FirmwareSteps();
    results.firmwareHeaderStashed = firmware.headerStashed;
    std::memcpy(results.firmwareHeader, firmware.header, sizeof results.firmwareHeader);
}

}  // namespace kiv
