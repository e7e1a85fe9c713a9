// Configuration words kept in the last program-memory page (PIC24FJ,
// dsPIC33E and the like). The words are program words at the record's
// configuration address, the last ones of implemented memory; the step
// moves the span that ends with them (device/pic24_layout.h) as program
// words, a block of whole words per frame, never more than a frame carries.
// A configuration word travels as {low, high, 0xFF}; read back, its first
// two bytes are the word.
#include <algorithm>

#include "device/current_device.h"
#include "device/erased_values.h"
#include "device/pic24_layout.h"
#include "frames/command_frames.h"
#include "frames/frame_copies.h"
#include "link/link.h"
#include "platform/status_lines.h"
#include "steps/block_walker.h"
#include "steps/error_report.h"
#include "steps/midrange_internal.h"
#include "steps/pic24_steps.h"
#include "steps/step_helpers.h"
#include "steps/steps_state.h"

namespace kiv {

using midrange::Dev;

namespace {

// The programmer's write row of these parts: 64 words.
constexpr uint16_t kRowBytes = 192;

// Configuration word k's image offset within the span, or none.
bool ConfigWordAt(const DeviceRecord& d, uint32_t address, uint32_t* index) {
    if (address < d.FuAbsAddr || address % 2 != 0) return false;
    *index = (address - d.FuAbsAddr) / 2;
    return *index < d.FuQuan && *index < kPic24ConfigMax;
}

bool SpanArea(WalkArea* area) {
    const DeviceRecord& d = Dev();
    if (!RunLayout().configInFlash || d.FuQuan == 0) return false;
    area->start = Pic24FlashConfigStart(d);
    area->end = Pic24FlashConfigEnd(d);
    area->deviceBlock = kRowBytes;
    return true;
}

bool BeginProgram(uint32_t, uint32_t, WalkArea* area) {
    if (!SpanArea(area)) return false;
    SetProgramConfigStatus();
    return true;
}

bool BeginRead(uint32_t, uint32_t, WalkArea* area) {
    if (!SpanArea(area)) return false;
    SetReadConfigStatus();
    return true;
}

uint32_t SpanAddress(uint32_t address) { return address; }

bool PutSpanStart(const TransferCursor& c) {
    PutSetAddressFrame(c.address);
    return true;
}

// The block's words: program words from the image below the configuration
// words, the configuration words from the image's configuration.
void PutSpanWriteBlock(const TransferCursor& c) {
    const DeviceRecord& d = Dev();
    uint8_t* stage = Pic24Steps().stage;
    const ImageSpan& pm = Frames().pmWrite;
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(c.blockLength, sizeof Pic24Steps().stage) / 3 * 3);
    for (uint16_t i = 0; i < n; i += 3) {
        const uint32_t address = c.address + i / 3 * 2;
        uint32_t index = 0;
        if (ConfigWordAt(d, address, &index)) {
            const uint16_t word = RunConfigWords()[index];
            stage[i] = static_cast<uint8_t>(word);
            stage[i + 1] = static_cast<uint8_t>(word >> 8);
            stage[i + 2] = 0xFF;
            continue;
        }
        const size_t at = Pic24ImageOffset(address);
        for (uint16_t k = 0; k < 3; ++k) {
            stage[i + k] = pm.data != nullptr && at + k < pm.size ? pm.data[at + k]
                                                                   : ErasedPmByte(d, k);
        }
    }
    PackWordsSwapA(stage, n);
    PutWriteWordsFrame(stage, n);
}

// Program words against the program image, configuration words against the
// configuration, each as its own kind of difference.
void CompareSpanBlock(const TransferCursor& c) {
    const DeviceRecord& d = Dev();
    const uint32_t pmBytes =
        d.FuAbsAddr > c.address ? std::min<uint32_t>(Pic24ImageOffset(d.FuAbsAddr - c.address), c.blockLength) : 0;
    if (pmBytes != 0) CheckPmWords24(Pic24ImageOffset(c.address), static_cast<uint16_t>(pmBytes));
    for (uint32_t i = pmBytes; i + 3 <= c.blockLength; i += 3) {
        uint32_t index = 0;
        if (!ConfigWordAt(d, c.address + i / 3 * 2, &index)) continue;
        const uint16_t word = GetReplyWord(static_cast<uint16_t>(i));
        Pic24Steps().readConfig[index] = word;
        NoteConfigWordRead(index, word);
        CompareConfigWordMaskedAt(static_cast<uint16_t>(index), static_cast<uint16_t>(i));
    }
}

constexpr BlockWalk kSpanProgramWalk{
    .wordBytes = 3,
    .wordStep = 2,
    .endExtra = 2,
    .blockSize = BlockSizeRule::DeviceCutToBuffer,
    .pointer = BlockPointer::Advances,
    .armRetryAddress = true,
    .begin = BeginProgram,
    .opening = {PutSpanStart},
    .blockAddress = SpanAddress,
    .putBlock = PutSpanWriteBlock,
};

// The configuration words too are kept in the read area, so that a read
// image holds them where the file has them.
constexpr BlockWalk kSpanReadWalk = ReadingWalk(
    kSpanProgramWalk,
    {.putBlock = PutPic24PmReadBlock, .takeBlock = TakePic24PmBlock, .compare = CompareSpanBlock, .begin = BeginRead});

}  // namespace

StepResult StepProgramFlashConfigPic24() { return RunBlockWalk(kSpanProgramWalk, 0, 0); }

StepResult StepReadVerifyFlashConfigPic24() { return RunBlockWalk(kSpanReadWalk, 0, 0); }

}  // namespace kiv
