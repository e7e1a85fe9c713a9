// The step table's rows, built from steps/step_table.def: each row runs its
// step with the arguments its code stands for.
#include "steps/step_table.h"

#include "device/current_device.h"
#include "device/pic32_layout.h"
#include "device/pic24_layout.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/status_lines.h"
#include "steps/encoder_steps.h"
#include "steps/executive_steps.h"
#include "steps/firmware_steps.h"
#include "steps/general_steps.h"
#include "steps/midrange_steps.h"
#include "steps/pic18_steps.h"
#include "steps/pic24_steps.h"
#include "steps/pic32_steps.h"
#include "steps/ram_steps.h"
#include "steps/result_steps.h"
#include "steps/serial_eeprom_steps.h"
#include "steps/standalone_steps.h"
#include "steps/step_helpers.h"
#include "steps/transfer_steps.h"

namespace kiv {
namespace {

const AreaRange& PmRange() { return GeneralSteps().ranges.pm; }
const AreaRange& DmRange() { return GeneralSteps().ranges.dm; }

// The end of the main part of program memory of the wide families: the
// operation's range, short of the tail the family keeps apart.
uint32_t Pic24MainEnd() { return ClampPmEndPic24Tail(RunDevice(), PmRange().end); }
uint32_t Pic32MainEnd() { return ClampPmEndPic32Main(RunDevice(), PmRange().end); }

// The skips: the next entry is passed over when the condition flag has the value.
StepResult StepSkipIfFlag(uint8_t value) {
    if (Sequencer().condition == value) Sequencer().index = static_cast<uint16_t>(Sequencer().index + 1);
    return kStepDone;
}

constexpr StepEntry kStepTable[] = {
#define STEP(code, name, area, run) {code, #name, area, []() -> StepResult { return run; }},
#include "steps/step_table.def"
#undef STEP
};

constexpr bool EveryRowAtItsCode() {
    for (size_t i = 0; i < std::size(kStepTable); ++i) {
        if (kStepTable[i].code != i) return false;
    }
    return true;
}
static_assert(EveryRowAtItsCode(), "the step table lists every code from 0 up, in order");

}  // namespace

std::span<const StepEntry> StepTable() { return kStepTable; }

const StepEntry* FindStep(uint16_t code) {
    return code < std::size(kStepTable) ? &kStepTable[code] : nullptr;
}

}  // namespace kiv
