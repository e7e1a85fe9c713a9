// The midrange calibration steps: the calibration word in program memory,
// the calibration bits in the configuration word, and the check that
// programming kept them.
#include "platform/result_codes.h"
#include "steps/midrange_steps.h"

#include <algorithm>
#include <cstring>

#include "device/current_device.h"
#include "device/fuse_set.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/library_state.h"
#include "platform/status_lines.h"
#include "steps/block_walker.h"
#include "steps/encoder_steps.h"
#include "steps/error_report.h"
#include "steps/general_steps.h"
#include "steps/midrange_internal.h"
#include "steps/step_helpers.h"

namespace kiv {

using namespace midrange;

// ---- Calibration word in program memory -----------------------------------------------

namespace {

// The calibration word failed its check. A word of all 0 is the data line's
// level, not a word the part holds: the part most likely never entered
// programming mode, and the run says so beside the result (steps/error_report.h).
void FailCalibrationCheck(uint16_t read) {
    if (read == 0) StepHelpers().noAnswer = 1;
    FailWith(kResultNoCalibrationInstruction);
}

}  // namespace

StepResult StepReadCalibrationWord() {
    const DeviceRecord& d = Dev();
    MidrangeStepState& m = MidrangeSteps();
    for (;;) {
        switch (StepSubState()) {
        case 0:
            // The flag is cleared for every device: a part without a
            // calibration word must not inherit an earlier step's flag.
            ConditionFlag() = 0;
            m.calibKept = false;
            if (!(d.SpacePreserve & 0x01)) return kStepDone;
            PutTargetOptionsFrame(false, false);
            return Send();
        case 1:
            PutSetAddressFrame(d.PmPreserveAddr1 * 2);
            return Send();
        case 2:
            PutReadOneWordFrame();
            ArmRestoringAddress();
            return Send();
        case 3:
            m.calibWord1 = TakeReplyWordWithParity(0, false);
            m.calibWord2 = static_cast<uint16_t>(d.PmInitW);
            m.calibKept = true;
            if ((RunSettings().Preferences & kPrefCheckCalibration) &&
                !IsMovlwRetlwWord(static_cast<uint8_t>(m.calibWord1 >> 8)))
                FailCalibrationCheck(m.calibWord1);
            if (d.PmPresOffset2 == 0) {
                StepSubState() = 6;
                continue;
            }
            // The read has moved the address on by one word already.
            if (SendAdvance(d.PmPresOffset2 - 1)) return kStepCallAgain;
            continue;
        case 4:
            PutReadOneWordFrame();
            ArmRestoringAddress();
            return Send();
        case 5:
            m.calibWord2 = TakeReplyWordWithParity(0, false);
            Skip();
            continue;
        case 6:
            PutShutdownFrame();
            return Send();
        case 7:
            PutTargetOptionsFrame(false, true);
            return Send();
        default:
            return kStepDone;
        }
    }
}

StepResult StepRestoreCalibrationWord() {
    const DeviceRecord& d = Dev();
    MidrangeStepState& m = MidrangeSteps();
    // The word goes again, should its answer be lost, behind the address it
    // was written at: the pointer has moved on once it was carried out.
    auto putWord = [](uint16_t w) {
        uint8_t bytes[2];
        PutLe16(bytes, w);
        PutWriteWordsFrame(bytes, 2);
        ArmRestoringAddress();
    };
    for (;;) {
        switch (StepSubState()) {
        case 0:
            ConditionFlag() = 0;
            if (!(d.SpacePreserve & 0x01)) return kStepDone;
            PutSetAddressFrame(d.PmPreserveAddr1 * 2);
            return Send();
        case 1:
            putWord(m.calibWord1);
            return Send();
        case 2:
            if (d.PmPresOffset2 == 0) {
                StepSubState() = 5;
                continue;
            }
            if (SendAdvance(d.PmPresOffset2 - 1)) return kStepCallAgain;
            continue;
        case 3:
            putWord(m.calibWord2);
            return Send();
        case 4:
            Skip();
            continue;
        case 5:
            PutShutdownFrame();
            return Send();
        case 6:
            if (!(RunSettings().Preferences & kPrefCheckCalibration)) return kStepDone;
            PutTargetOptionsFrame(false, false);
            return Send();
        case 7:
            PutSetAddressFrame(d.PmPreserveAddr1 * 2);
            return Send();
        case 8:
            PutReadOneWordFrame();
            ArmRestoringAddress();
            return Send();
        case 9:
            if (const uint16_t read = TakeReplyWordWithParity(0, false); read != m.calibWord1) FailCalibrationCheck(read);
            PutShutdownFrame();
            return Send();
        case 10:
            PutTargetOptionsFrame(false, true);
            return Send();
        default:
            return kStepDone;
        }
    }
}

// ---- Calibration bits in the configuration word ------------------------------------------

namespace {

// For a device that keeps calibration bits in its configuration word: the
// word's address, the frame `put` builds, then `answer` on its reply and the
// shutdown.
template <typename Put, typename Answer>
StepResult ConfigCalibrationWalk(Put put, Answer answer) {
    switch (StepSubState()) {
    case 0:
        if (!(Dev().SpacePreserve & 0x10)) return kStepDone;
        PutConfigAddress();
        return Send();
    case 1:
        put();
        return Send();
    case 2:
        answer();
        PutShutdownFrame();
        return Send();
    default:
        return kStepDone;
    }
}

}  // namespace

StepResult StepReadConfigCalibrationBits() {
    return ConfigCalibrationWalk([] { PutReadOneWordFrame(); },
                                 [] { MergeConfigWordBits(TakeReplyWordWithParity(0, false)); });
}

StepResult StepRestoreConfigCalibrationBits() {
    return ConfigCalibrationWalk(
        [] {
            const uint16_t old = FillConfigWordUnmaskedBits();
            LoadConfigWordsToSend();
            PutConfigWordFrame(0);
            SetFirstConfigWord(old);
        },
        [] {});
}

// ---- Calibration check before and after programming ---------------------------------------

StepResult StepCheckCalibrationWords(uint8_t which) {
    const DeviceRecord& d = Dev();
    MidrangeStepState& m = MidrangeSteps();
    const uint32_t quan = d.tlCompareCalibQuan;
    if (StepSubState() == 0) ConditionFlag() = 0;
    if (quan != 1 && quan != 2) return kStepDone;
    if (which == 2) {
        ConditionFlag() = 0;
        if (m.calibBefore[0] != m.calibAfter[0]) FailWith(kResultCalibrationWord1Corrupted);
        else if (quan == 2 && m.calibBefore[1] != m.calibAfter[1]) FailWith(kResultCalibrationWord2Corrupted);
        return kStepDone;
    }
    uint16_t* pair = which == 0 ? m.calibBefore : m.calibAfter;
    for (;;) {
        switch (StepSubState()) {
        case 0:
            ConditionFlag() = 0;
            PutTargetOptionsFrame(false, false);
            return Send();
        case 1:
            PutSetWordAddressFrame(static_cast<uint16_t>(d.tlCompareCalibOffset));
            return Send();
        case 2:
            PutReadOneWordFrame();
            return Send();
        case 3:
            pair[0] = TakeReplyWordWithParity(0, false);
            if (quan == 2) {
                PutReadOneWordFrame();
                return Send();
            }
            Skip();
            continue;
        case 4:
            if (quan == 2) pair[1] = TakeReplyWordWithParity(0, false);
            PutShutdownFrame();
            return Send();
        case 5:
            PutTargetOptionsFrame(false, true);
            return Send();
        default:
            return kStepDone;
        }
    }
}


}  // namespace kiv
