#include "steps/midrange_steps.h"

#include <algorithm>
#include <cstring>

#include "device/current_device.h"
#include "device/family.h"
#include "device/fuse_set.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/library_state.h"
#include "platform/status_lines.h"
#include "steps/block_walker.h"
#include "steps/encoder_steps.h"
#include "steps/error_report.h"
#include "steps/family_steps.h"
#include "steps/general_steps.h"
#include "steps/midrange_internal.h"
#include "steps/step_helpers.h"
#include "steps/steps_state.h"

namespace kiv {

using namespace midrange;

MidrangeStepState& MidrangeSteps() { return StepsRun().midrange; }


// ---- Ranges -------------------------------------------------------------------------

void GetOverrideRangePm16(uint32_t* start, uint32_t* end) { GetSecureBufferRange(0, 2, 1, start, end); }
int CheckRowEraseRangeMidrange(uint32_t start, uint32_t end) { return CheckRowEraseRange(start, end, 1); }

bool IsMovlwRetlwWord(uint8_t highByte) {
    // 14-bit cores (RETLW byte 0x34): MOVLW or RETLW; the 12-bit calibration word is a MOVLW.
    if (Dev().Retlw == 0x34) return (highByte & 0x3C) == 0x34;
    return (highByte & 0x0F) == 0x0C;
}

int CalibrationWordAt(uint32_t wordAddress) {
    const DeviceRecord& d = Dev();
    if (!(d.SpacePreserve & 0x01)) return 0;
    if (wordAddress == d.PmPreserveAddr1) return 1;
    if (d.PmPresOffset2 != 0 && wordAddress == d.PmPreserveAddr1 + d.PmPresOffset2) return 2;
    return 0;
}

// ---- Erase ------------------------------------------------------------------------

namespace {

// Chip erase and the caller's erase share one walk; `chip` erases by
// ChipEraseSeq from address 0 after the pre-erase increment.
StepResult EraseWalk(bool longForm, uint32_t increment, uint16_t sequence) {
    for (;;) {
        switch (StepSubState()) {
        case 0:
            if (Dev().Mode84 == 0) return kStepDone;
            PutDeviceFlagsFrame(false, 20);
            return Send();
        case 1:
            PutAddress(0, longForm);
            return Send();
        case 2:
            if (SendAdvance(increment)) return kStepCallAgain;
            continue;
        case 3:
            // A whole-chip erase carries no row parameters: stale ones left by
            // an earlier row erase would make it a row erase.
            std::memset(Frames().eraseBytes, 0, sizeof Frames().eraseBytes);
            PutEraseKeyFrame(static_cast<uint8_t>(sequence));
            return Send();
        case 4:
            PutShutdownFrame();
            return Send();
        case 5:
            PutDeviceFlagsFrame(false, 0);
            return Send();
        default:
            return kStepDone;
        }
    }
}

}  // namespace

StepResult StepChipEraseMidrange() {
    const DeviceRecord& d = Dev();
    return EraseWalk(UsesLongAddress(d), d.IncBeforeBulk, static_cast<uint16_t>(d.ChipEraseSeq));
}

StepResult StepEraseCalib(uint8_t memoryType, uint32_t offset, uint16_t eraseCode) {
    return EraseWalk(memoryType == 0, offset, eraseCode);
}

StepResult midrange::RunRowErase(uint32_t address, uint8_t eraseCode) {
    switch (StepSubState()) {
    case 0:
        SetLinkTimeout(300);
        PutSetAddressFrame(address);
        SetRowEraseStatus();
        return Send(kStepLinesShow);
    case 1:
        PutEraseKeyFrame(eraseCode);
        return Send();
    case 2:
        PutShutdownFrame();
        return Send();
    default:
        SetLinkTimeout(kDefaultLinkTimeout);
        return kStepDone;
    }
}

StepResult StepRowEraseMidrange(uint32_t start, uint32_t end) {
    const DeviceRecord& d = Dev();
    if (StepSubState() == 0) {
        const int check = CheckRowEraseRangeMidrange(start, end);
        if (check != 0) {
            FailWith(check);
            return kStepDone;
        }
        uint8_t* p = Frames().eraseBytes;
        std::memset(p, 0, sizeof Frames().eraseBytes);
        PutLe32(p, start);
        PutLe16(p + 4, d.tlRowEraseSize);
        PutLe16(p + 6, (end - start + 1) / d.tlRowEraseSize);
    }
    return RunRowErase(start * 2, static_cast<uint8_t>(d.tlRowEraseSeq));
}

// ---- Single words ---------------------------------------------------------------------------

namespace {

// One word of a word-addressed core: address 0 by the requested form, on by
// `offset` words, then the word written from `write` or, without one, read
// into `read` (when given).
StepResult SingleWordWalk(uint8_t memoryType, uint32_t offset, const uint16_t* write, uint16_t* read) {
    for (;;) {
        switch (StepSubState()) {
        case 0:
            PutAddress(0, memoryType != 1);
            return Send();
        case 1:
            if (SendAdvance(offset)) return kStepCallAgain;
            continue;
        case 2:
            if (write != nullptr) PutWriteSingleWordFrame(*write);
            else PutReadOneWordFrame();
            return Send();
        case 3:
            if (write == nullptr && read != nullptr) *read = GetReplyWord(0);
            PutShutdownFrame();
            return Send();
        default:
            return kStepDone;
        }
    }
}

StepResult FailSingleWord(int code) {
    FailWith(code);
    return kStepDone;
}

// PIC18 and the 24-bit cores: the word at its address, read by the family's
// command (PIC18 reads words, the 24-bit cores one word).
StepResult WordAtAddress(uint32_t offset, uint16_t* result, bool readWords) {
    switch (StepSubState()) {
    case 0:
        PutSetAddressFrame(offset);
        return Send();
    case 1:
        if (readWords) PutReadWordsFrame(2);
        else PutReadSingleWordFrame(2);
        return Send();
    case 2:
        if (result) *result = GetReplyWord(0);
        PutShutdownFrame();
        return Send();
    default:
        return kStepDone;
    }
}

}  // namespace

StepResult SingleWordReadWordAddressed(uint8_t memoryType, uint32_t offset, uint16_t* result) {
    return SingleWordWalk(memoryType, offset, nullptr, result);
}

StepResult SingleWordReadRefused(uint8_t, uint32_t, uint16_t*) { return FailSingleWord(79); }

StepResult SingleWordReadPic18(uint8_t, uint32_t offset, uint16_t* result) {
    return WordAtAddress(offset, result, true);
}

StepResult SingleWordReadPic24(uint8_t memoryType, uint32_t offset, uint16_t* result) {
    if (StepSubState() == 0) {
        if (memoryType == 0 || memoryType == 3) return FailSingleWord(79);
        if (RunProgrammer().versionWord < 0x1105) return FailSingleWord(26);
    }
    return WordAtAddress(offset, result, false);
}

StepResult StepSingleWordRead(uint8_t memoryType, uint32_t offset, uint16_t* result) {
    if (StepSubState() == 0) ConditionFlag() = 0;
    return FamilyStepsOf(Dev()).singleWordRead(memoryType, offset, result);
}

StepResult StepSingleWordWrite(uint8_t memoryType, uint32_t offset, uint16_t word) {
    return SingleWordWalk(memoryType, offset, &word, nullptr);
}

// ---- Code protection ----------------------------------------------------------------------

namespace {

// The configuration word's code-protection fuse is not at its unprotected
// ("OFF") setting.
int WordIsCodeProtected(const uint16_t* words) {
    const DeviceRecord& d = Dev();
    const FuseDescriptor* cp = FindCodeProtectFuse(d.FuseSet);
    if (cp == nullptr || cp->settingCount == 0 || cp->word >= ConfigWordsMoved(d)) return 0;
    // Without an "OFF" setting, the erased state (every fuse bit 1: protection
    // bits are active low) is the unprotected one, else the first setting.
    const uint32_t count = std::min<uint32_t>(cp->settingCount, kMaxFuseSettings);
    uint16_t off = cp->settingValues[0];
    bool named = false;
    for (uint32_t i = 0; i < count && !named; ++i) {
        if (std::strcmp(cp->settingNames[i], "OFF") == 0) {
            off = cp->settingValues[i];
            named = true;
        }
    }
    for (uint32_t i = 0; i < count && !named; ++i) {
        if ((cp->settingValues[i] & cp->mask) == cp->mask) {
            off = cp->settingValues[i];
            break;
        }
    }
    const uint16_t mask = static_cast<uint16_t>(cp->mask & ConfigWordCompareMask(d, cp->word));
    return ((words[cp->word] ^ off) & mask) != 0 ? 1 : 0;
}

}  // namespace

StepResult StepTestCodeProtectedMidrange() {
    // The test looks at the words the chip gave (step 39), not at the image.
    const MidrangeStepState& m = MidrangeSteps();
    int cp = 0;
    if (!StepHelpers().configRead) {
        // Nothing read in this run: no verdict.
    } else if (ReadsConfigByCommand48(Dev())) {
        FrameBuffers& b = Frames();
        const uint16_t saved = b.configWords[0];
        b.configWords[0] = m.readConfig[0];
        cp = TestConfigByte1Bit7Clear();
        b.configWords[0] = saved;
    } else {
        cp = WordIsCodeProtected(m.readConfig);
    }
    SetProtectionVerdict(cp != 0);
    return kStepDone;
}


}  // namespace kiv
