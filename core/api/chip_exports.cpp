// Chip-operation exports: each runs one programmer operation through the
// runner and translates its outcome for the caller, either as the result
// code itself or, for the interactive road, as 0 / 1024 / 2048.
#include <cstring>

#include "api/callbacks.h"
#include "api/chip_outcome.h"
#include "api/export_guard.h"
#include "engine/run_snapshot.h"
#include "engine/runner.h"
#include "frames/command_frames.h"
#include "kiv_api.h"
#include "link/programmer_info.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/settings.h"
#include "steps/step_types.h"

namespace kiv {
namespace {

// Operation numbers handed to RunOperation; the value chooses which programmer operation the
// runner performs.
constexpr int kOpBlindConnect = 5;
constexpr int kOpListSearch = 6;
constexpr int kOpSelfTest = 4;
constexpr int kOpWriteSettingByte = 13;
constexpr int kOpReadSettingByte = 14;
constexpr int kOpGenerateKey = 17;
constexpr int kOpEraseCalib = 18;
constexpr int kOpSingleWordRead = 19;
constexpr int kOpSingleWordWrite = 20;
constexpr int kOpReadAllEnvironments = 25;


// ProgrammerType values that StandaloneSpan tells apart; 0 and any other value reach its default
// case and count no channel.
constexpr uint32_t kTypeSingle = 1;
constexpr uint32_t kTypeGang = 2;
constexpr uint32_t kTypeGangAsSingle = 3;
constexpr uint32_t kTypePortable = 4;

// The memory type only tells command 1 (0) from command 31 (any other value).
uint8_t MemoryType(uint16_t a) { return a > 0xFF ? 0xFF : static_cast<uint8_t>(a); }

// A run that was broken off counts as failed, whatever result it returned.
bool BreakTaken() { return Sequencer().breakTaken != 0; }

// 0 for result 0, 2048 for a device that failed verification, else 1024.
int Classify(int result) {
    // A verification error gives 2048 (device failed). Any other nonzero result, such as invalid
    // parameters, gives 1024.
    if (result == 0) return kChipOk;
    return result == kResultVerificationError ? kChipDeviceFailed : kChipFailed;
}

// A pointer the caller must give is missing: nothing runs.
int RefuseParameters() {
    // Sets both the last-error text and the last result, so a caller reading either one afterwards
    // sees why nothing ran.
    SetLastErrorText("Invalid function parameters");
    SetLastResult(kResultInvalidParameters);
    return kResultInvalidParameters;
}

// The parameters of the single-word exports: the memory type, the word
// offset and the word to write (or the erase code).
OperationParameters SingleWordAt(uint16_t a, uint32_t address, uint16_t value) {
    OperationParameters params;
    // MemoryType saturates instead of truncating. For a = 0x100 it gives 0xFF, which is nonzero
    // and selects command 31; a plain cast would give 0 and select command 1.
    params.singleWord.memoryType = MemoryType(a);
    params.singleWord.offset = address;
    params.singleWord.value = value;
    return params;
}

// Channels counted by KivStaProgram: [first, last) by programmer type.
void StandaloneSpan(const KivSettings& s, unsigned* first, unsigned* last) {
    *first = *last = 0;
    // Both outputs were set to 0 first, so an unknown type yields an empty span and KivStaProgram
    // counts nothing.
    switch (s.ProgrammerType) {
        case kTypeSingle:
        case kTypePortable:
            *last = 1;
            break;
        // Four channels per box, capped at the table size. For example, 3 boxes give [0, 12), and
        // kChannelTotal / 4 boxes or more give [0, kChannelTotal), so no channel beyond the table
        // is counted.
        case kTypeGang: {
            // The box count comes from a settings file; the table has 64 channels.
            const uint32_t boxes = s.NumberOfGangBoxes;
            *last = boxes >= kChannelTotal / 4 ? kChannelTotal : 4 * boxes;
            break;
        }
        case kTypeGangAsSingle: {
            const uint32_t channel = s.GangChannelInSingleType;
            // A channel number outside the table leaves the span empty instead of naming a channel
            // that does not exist.
            if (channel < static_cast<uint32_t>(kChannelTotal)) {
                *first = channel;
                *last = channel + 1;
            }
            break;
        }
        default: break;
    }
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

// The best-fit range is chosen first, so when an auto-range preference asks for it, programming
// covers only the image's used memory. A break taken during the run gives 1024 even when the
// result was 0.
KIV_API int KIV_CALL KivChipProgram(void) {
    return GuardedExport<int>(kChipFailed, [] {
        if (IsOperationActive()) return kChipFailed;
        SelectBestOrFullRange(1, 0);
        const int result = RunOperation(kOpProgram);
        if (BreakTaken()) return kChipFailed;
        return Classify(result);
    });
}

KIV_API int KIV_CALL KivChipVerify(void) {
    return GuardedExport<int>(kChipFailed, [] {
        if (IsOperationActive()) return kChipFailed;
        SelectBestOrFullRange(1, 0);
        return Classify(RunOperation(kOpVerify));
    });
}

KIV_API int KIV_CALL KivChipBlankCheck(void) {
    return GuardedExport<int>(kChipFailed, [] {
        if (IsOperationActive()) return kChipFailed;
        // With useBest 0 and an auto-range preference set, the ranges become the full memory, so
        // the whole part is checked. Any nonzero result gives 1024, since this export has no
        // device-failed outcome.
        SelectBestOrFullRange(0, 0);
        return RunOperation(kOpBlankCheck) == 0 ? kChipOk : kChipFailed;
    });
}

KIV_API int KIV_CALL KivChipRead(void) {
    return GuardedExport<int>(kChipFailed, [] {
        if (IsOperationActive()) return kChipFailed;
        SelectBestOrFullRange(0, 0);
        return RunOperation(kOpRead) == 0 ? kChipOk : kChipFailed;
    });
}

KIV_API int KIV_CALL KivBlindConnect(void) {
    return GuardedExport<int>(kChipFailed, [] { return RunConnectOperation(kOpBlindConnect); });
}

KIV_API int KIV_CALL KivListSearch(void) {
    return GuardedExport<int>(kChipFailed, [] { return RunConnectOperation(kOpListSearch); });
}

KIV_API int KIV_CALL KivSelfTest(uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        if (IsOperationActive()) return kResultOperationInProgress;  // its frames may still read the parameters
        // The four bytes go into the shared frame area, so they must be in place before
        // RunOperation starts the self-test.
        uint8_t* bytes = Frames().selfTestBytes;
        bytes[0] = p1;
        bytes[1] = p2;
        bytes[2] = p3;
        bytes[3] = p4;
        // Returns the raw result code, not the 0 / 1024 / 2048 outcome.
        return RunOperation(kOpSelfTest);
    });
}

KIV_API int KIV_CALL KivStaProgram(uint32_t* processed, uint32_t* passed) {
    return GuardedExport<int>(kChipFailed, [&] {
        if (IsOperationActive()) return kChipFailed;
        // The return value of the run is not used; its result is read back through LastResult
        // below.
        RunOperation(kOpStandaloneProgram);
        const KivSettings& s = LiveSettings();
        // A portable programmer's channel list is redrawn straight after the run, whatever the
        // outcome. For other types, the list is redrawn only on 0 or on a gang-report result.
        if (s.ProgrammerType == kTypePortable) CallRedrawChannelList();

        uint32_t done = 0, good = 0;
        const int result = LastResult();
        // Channels are counted only when the whole run ended in 0 or a gang report; any other
        // result leaves both counters at 0.
        if (result == 0 || IsGangReportResult(result)) {
            unsigned first = 0, last = 0;
            StandaloneSpan(s, &first, &last);
            for (unsigned channel = first; channel < last; ++channel) {
                if (!IsGangBoxPresent(channel)) continue;
                const int code = Standalone().results[channel].result;
                // A channel counts as processed when its result is 0 or a gang report, and as
                // passed only on 0. For example, channels with 0, a gang report and an absent box
                // give processed 2 and passed 1.
                if (code != 0 && !IsGangReportResult(code)) continue;
                ++done;
                if (code == 0) ++good;
            }
        }
        // The counters are optional for the caller.
        if (processed != nullptr) *processed = done;
        if (passed != nullptr) *passed = good;

        // The counters are written before the break test, so the caller gets them even when the
        // export then returns 1024.
        if (BreakTaken()) return kChipFailed;
        if (result == 0) {
            CallRedrawChannelList();
            return kChipOk;
        }
        // A gang-report result gives 2048 after a redraw; any other nonzero result gives 1024 with
        // no redraw.
        if (!IsGangReportResult(result)) return kChipFailed;
        CallRedrawChannelList();
        return kChipDeviceFailed;
    });
}

KIV_API int KIV_CALL KivStaGetResults(void) {
    return GuardedExport<int>(kChipFailed, [] {
        if (IsOperationActive()) return kChipFailed;
        const int result = RunOperation(kOpReadStandaloneResults);
        if (LiveSettings().ProgrammerType == kTypePortable) CallRedrawChannelList();
        if (BreakTaken()) return kChipFailed;
        // Only 0 and a verification error go through Classify, giving 0 or 2048; every other
        // result gives 1024.
        if (result == 0 || result == kResultVerificationError) {
            CallRedrawChannelList();
            return Classify(result);
        }
        return kChipFailed;
    });
}

KIV_API int KIV_CALL KivStaGetProjAll(void) {
    return GuardedExport<int>(kChipFailed, [] {
        if (IsOperationActive()) return kChipFailed;
        const int result = RunOperation(kOpReadAllEnvironments);
        // The list is redrawn before the break test, so the host shows whatever was read even when
        // the run was broken off.
        CallRedrawChannelList();
        if (BreakTaken()) return kChipFailed;
        return Classify(result);
    });
}

KIV_API int KIV_CALL KivGenKey(uint8_t* key, const uint8_t* input) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        if (IsOperationActive()) return kResultOperationInProgress;
        if (key == nullptr || input == nullptr) return RefuseParameters();
        OperationParameters params;
        // Copies sizeof params.keyInput bytes, so input must hold at least that many.
        std::memcpy(params.keyInput, input, sizeof params.keyInput);
        params.keyExtra = 0;
        const int result = RunOperation(kOpGenerateKey, params);
        // Only a key the programmer returned counts.
        const OperationResults& results = Run().results;
        // When no valid key came back, the caller's key buffer is left as it was, but the result
        // code is still returned.
        if (results.keyValid != 0) std::memcpy(key, results.key, sizeof results.key);
        return result;
    });
}

KIV_API int KIV_CALL KivEraseCalib(uint16_t a, uint32_t address, uint16_t b) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        if (IsOperationActive()) return kResultOperationInProgress;
        return RunOperation(kOpEraseCalib, SingleWordAt(a, address, b));
    });
}

KIV_API int KIV_CALL KivSingleWordRead(uint16_t a, uint32_t address, uint16_t* word) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        if (IsOperationActive()) return kResultOperationInProgress;
        if (word == nullptr) return RefuseParameters();
        // The word is copied out of the run results whatever the result, so it is meaningful only
        // when the result is 0.
        const int result = RunOperation(kOpSingleWordRead, SingleWordAt(a, address, 0));
        *word = Run().results.singleWord;
        return result;
    });
}

KIV_API int KIV_CALL KivSingleWordWrite(uint16_t a, uint32_t address, uint16_t word) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        if (IsOperationActive()) return kResultOperationInProgress;
        return RunOperation(kOpSingleWordWrite, SingleWordAt(a, address, word));
    });
}

KIV_API int KIV_CALL KivSaveByte24Lc01(uint8_t address, uint8_t value) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        if (IsOperationActive()) return kResultOperationInProgress;
        OperationParameters params;
        params.eepromOffset = address;
        params.eepromValue = value;
        return RunOperation(kOpWriteSettingByte, params);
    });
}

KIV_API int KIV_CALL KivReadByte24Lc01(uint8_t address, uint8_t* value) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        if (IsOperationActive()) return kResultOperationInProgress;
        if (value == nullptr) return RefuseParameters();
        OperationParameters params;
        params.eepromOffset = address;
        // The byte is copied out whatever the result.
        const int result = RunOperation(kOpReadSettingByte, params);
        *value = Run().results.eepromValue;
        return result;
    });
}

}  // extern "C"
