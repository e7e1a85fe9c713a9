/*
 * PIC24 and dsPIC memory steps: chip and row erase, program memory in a main area and a tail area,
 * byte-wise ID locations, data EEPROM, configuration registers and the code-protection test.
 * Program and data memory run as BlockWalk tables through RunBlockWalk. Their begin callbacks
 * check the area and set the status lines, the openings send the start address, and putBlock or
 * takeBlock move one block. The ID and configuration steps are sub-state machines: the address
 * frame goes first, then the write or read frame, and a later call reads the reply. Pic24Steps()
 * holds the shared stage buffer, the enhanced-mode flag and readConfig, which is filled by the
 * verify steps and then used by the store and protection steps.
 */
#include "steps/pic24_steps.h"

#include <algorithm>
#include <cstring>

#include "device/current_device.h"
#include "device/erased_values.h"
#include "device/family.h"
#include "device/pic24_layout.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/library_state.h"
#include "platform/status_lines.h"
#include "steps/block_walker.h"
#include "steps/error_report.h"
#include "steps/general_steps.h"
#include "steps/midrange_internal.h"
#include "steps/step_helpers.h"
#include "steps/steps_state.h"

namespace kiv {

using midrange::Dev;
using midrange::PutLe16;
using midrange::PutLe32;
using midrange::RunRowErase;
using midrange::Send;

// The frame carries the block length as a single byte. The flash-configuration span's read walk
// uses this too.
void PutPic24PmReadBlock(const TransferCursor& c) { PutReadWordsFrame(static_cast<uint8_t>(c.blockLength)); }

// The reply's payload starts after its first byte. It is unpacked in place and stored at the
// packed image offset of the block's address.
void TakePic24PmBlock(const TransferCursor& c) {
    const uint16_t got = WalkReceivedBytes(c);
    PackWordsSwapB(Link().reply + 1, got);
    StoreReplyInPmRead(Pic24ImageOffset(c.address), got);
}

namespace {

// Preference bits: 0x400 asks for enhanced ICSP, and 0x80 keeps data memory out of the row-erase
// table.
constexpr uint16_t kPrefEnhancedIcsp = 0x400;
constexpr uint16_t kPrefExcludeDmFromRowErase = 0x80;
// The code passed to RunRowErase.
constexpr uint8_t kRowEraseCode = 128;
// Devices whose read-back goes through the executive's address window.
constexpr uint32_t kWindowReadFirst = 955;
// The range is inclusive, so devices 955 to 959 read this way.
constexpr uint32_t kWindowReadLast = 959;
constexpr uint32_t kWindowOffset = 0x800000;

// Checks the run's device number against the window range. For example, 957 gives true and 960
// gives false.
bool ReadsThroughWindow() {
    const uint32_t n = RunSettings().Device;
    return n >= kWindowReadFirst && n <= kWindowReadLast;
}

}  // namespace

// The PIC24 part of the run's step state, shared by every step in this file.
Pic24StepState& Pic24Steps() { return StepsRun().pic24; }


// The preference bit alone is not enough. The family must also report enhanced ICSP as Optional,
// and any other family value gives false.
bool IsEnhancedProgrammingOn() {
    const DeviceRecord& d = Dev();
    return (RunSettings().Preferences & kPrefEnhancedIcsp) != 0 && FamilyOf(d).enhancedIcsp(d) == EnhancedIcsp::Optional;
}

// Sends nothing and finishes in one call. It leaves 1 or 0 in ConditionFlag for the scripts to
// branch on, and needsExecutive also requires a nonzero tlPeNumber.
StepResult StepTestEnhancedProgramming(bool needsExecutive) {
    const bool on = IsEnhancedProgrammingOn() && (!needsExecutive || Dev().tlPeNumber != 0);
    ConditionFlag() = on ? 1 : 0;
    return kStepDone;
}

// ---- Erase ---------------------------------------------------------------------------

StepResult StepChipErasePic24() {
    // Three calls each send one frame: address 0, then the erase key with ChipEraseSeq, then
    // shutdown. The fourth call is done. eraseBytes is cleared first because StepRowErasePic24
    // fills the same buffer with its table.
    switch (StepSubState()) {
    case 0:
        PutSetAddressFrame(0);
        return Send();
    case 1:
        std::memset(Frames().eraseBytes, 0, sizeof Frames().eraseBytes);
        PutEraseKeyFrame(static_cast<uint8_t>(Dev().ChipEraseSeq));
        return Send();
    case 2:
        PutShutdownFrame();
        return Send();
    default:
        return kStepDone;
    }
}

// Without programmer row erase the step does nothing. Sub-state 0 fills three little-endian
// records at offsets 0, 8 and 16, each a 32-bit address followed by two 16-bit values. Later calls
// leave the table to RunRowErase.
StepResult StepRowErasePic24() {
    const DeviceRecord& d = Dev();
    if (!RunLayout().programmerRowErase) return kStepDone;
    if (StepSubState() == 0) {
        uint8_t* p = Frames().eraseBytes;
        std::memset(p, 0, sizeof Frames().eraseBytes);
        PutLe32(p, 0);
        PutLe16(p + 4, 64);
        // Integer division truncates; for example, PmSize 49152 gives 512.
        PutLe16(p + 6, d.PmSize / 96);
        PutLe32(p + 8, d.DmAbsAddr);
        PutLe16(p + 12, 32);
        const bool keepDm = (RunSettings().Preferences & kPrefExcludeDmFromRowErase) != 0;
        // With the 0x80 preference the data record's count is 0. Otherwise it is DmSize/32, so
        // 1024 gives 32.
        PutLe16(p + 14, keepDm ? 0 : d.DmSize / 32);
        PutLe32(p + 16, 0x800000);
        PutLe16(p + 20, 64);
        PutLe16(p + 22, 0);
    }
    return RunRowErase(0, kRowEraseCode);
}

// ---- Program memory ------------------------------------------------------------------

namespace {

// Fails when area 0 is skipped, when a tail is asked for on a device without one, or when the
// configuration-page limit rejects or clips the range to empty. The device block is BufferSize
// capped at 0xFFFF. pmWalkEnhanced is set on every begin, so no flag lingers from an earlier walk.
bool PmArea(uint32_t start, uint32_t end, bool inTail, bool limit, WalkArea* area) {
    const DeviceRecord& d = Dev();
    if (IsAreaSkipped(0)) return false;
    if (inTail && !Pic24HasTail(d)) return false;
    if (limit && !LimitBelowPic24ConfigPage(d, RunLayout(), start, &end)) return false;
    if (end < start) return false;
    area->start = start;
    area->end = end;
    area->deviceBlock = static_cast<uint16_t>(std::min<uint32_t>(d.BufferSize, 0xFFFF));
    Pic24Steps().pmWalkEnhanced = IsEnhancedProgrammingOn();
    return true;
}

// Declared ahead because the begin callbacks pass its address to SetStatusAddressMap.
template <bool kTail>
uint32_t PmDeviceAddress(uint32_t address);

template <bool kTail>
bool BeginPmProgram(uint32_t start, uint32_t end, WalkArea* area) {
    if (!PmArea(start, end, kTail, true, area)) return false;
    const DeviceRecord& d = Dev();
    // The status shows device addresses, with tail addresses mapped, rather than walk addresses.
    SetProgramPmStatus(MapTailAddressPic24(d, area->start, kTail), MapTailAddressPic24(d, area->end, kTail));
    SetStatusAddressMap(PmDeviceAddress<kTail>);
    return true;
}

template <bool kTail>
bool BeginPmRead(uint32_t start, uint32_t end, WalkArea* area) {
    // Window reads skip the configuration-page limit, so they cover the whole requested range.
    if (!PmArea(start, end, kTail, !ReadsThroughWindow(), area)) return false;
    const DeviceRecord& d = Dev();
    SetReadPmStatus(MapTailAddressPic24(d, area->start, kTail), MapTailAddressPic24(d, area->end, kTail));
    SetStatusAddressMap(PmDeviceAddress<kTail>);
    return true;
}

// The first opening. It puts a shutdown frame only in enhanced mode; otherwise it returns false
// without putting one.
bool PutEnhancedEntry(const TransferCursor&) {
    if (!Pic24Steps().pmWalkEnhanced) return false;
    PutShutdownFrame();
    return true;
}

template <bool kTail>
uint32_t PmDeviceAddress(uint32_t address) {
    return MapTailAddressPic24(Dev(), address, kTail);
}

template <bool kTail>
uint32_t PmReadAddress(uint32_t address) {
    // Window devices add 0x800000 with no tail mapping, so 0x1000 reads from 0x801000.
    return ReadsThroughWindow() ? address + kWindowOffset : MapTailAddressPic24(Dev(), address, kTail);
}

template <bool kTail>
bool PutPmStart(const TransferCursor& c) {
    PutSetAddressFrame(PmDeviceAddress<kTail>(c.address));
    return true;
}

template <bool kTail>
bool PutPmReadStart(const TransferCursor& c) {
    PutSetAddressFrame(PmReadAddress<kTail>(c.address));
    return true;
}

// The block's image bytes in packed order.
void PutPmWriteBlock(const TransferCursor& c) {
    // Bytes beyond the image, or all bytes when there is none, take the erased value of their
    // position within the 3-byte word. The stage is then packed and sent.
    uint8_t* stage = Pic24Steps().stage;
    const ImageSpan& pm = Frames().pmWrite;
    const uint32_t offset = Pic24ImageOffset(c.address);
    // Capping at the stage size keeps a large block from overrunning the stage.
    const uint16_t n = std::min<uint16_t>(c.blockLength, sizeof Pic24Steps().stage);
    for (uint16_t i = 0; i < n; ++i) {
        const size_t at = size_t{offset} + i;
        stage[i] = pm.data != nullptr && at < pm.size ? pm.data[at]
                                                      : ErasedPmByte(Dev(), i % 3);
    }
    PackWordsSwapA(stage, n);
    PutWriteWordsFrame(stage, n);
}

void ComparePmBlock(const TransferCursor& c) { CheckPmWords24(Pic24ImageOffset(c.address), c.blockLength); }

// The program walk closes with shutdown only in enhanced mode. The read walk's CloseAlways closes
// every time.
bool CloseEnhanced() {
    if (!Pic24Steps().pmWalkEnhanced) return false;
    PutShutdownFrame();
    return true;
}

bool CloseAlways() {
    PutShutdownFrame();
    return true;
}

// Each 3-byte word advances the address by 2. endExtra 2 matches StepStoreReadPmPic24, which
// counts end + 2 - start, so the end names the last word.
template <bool kTail>
constexpr BlockWalk PmProgramWalk() {
    return BlockWalk{
        .wordBytes = 3,
        .wordStep = 2,
        .endExtra = 2,
        .blockSize = BlockSizeRule::DeviceCutToBuffer,
        .pointer = BlockPointer::Advances,
        .armRetryAddress = true,
        .progress = WalkProgress::Blocks,
        .progressExtra = 2,
        .begin = BeginPmProgram<kTail>,
        .opening = {PutEnhancedEntry, PutPmStart<kTail>},
        .blockAddress = PmDeviceAddress<kTail>,
        .putBlock = PutPmWriteBlock,
        .close = CloseEnhanced,
    };
}

// Differs from the program walk in its begin, start address, block address, read, take and compare
// callbacks, and in always closing.
template <bool kTail>
constexpr BlockWalk PmReadWalk() {
    return BlockWalk{
        .wordBytes = 3,
        .wordStep = 2,
        .endExtra = 2,
        .blockSize = BlockSizeRule::DeviceCutToBuffer,
        .pointer = BlockPointer::Advances,
        .armRetryAddress = true,
        .progress = WalkProgress::Blocks,
        .progressExtra = 2,
        .begin = BeginPmRead<kTail>,
        .opening = {PutEnhancedEntry, PutPmReadStart<kTail>},
        .blockAddress = PmReadAddress<kTail>,
        .putBlock = PutPic24PmReadBlock,
        .takeBlock = TakePic24PmBlock,
        .compare = ComparePmBlock,
        .close = CloseAlways,
    };
}

// The four walks are built once at static initialisation; the step picks one by inTail.
const BlockWalk kPmProgramMain = PmProgramWalk<false>();
const BlockWalk kPmProgramTail = PmProgramWalk<true>();
const BlockWalk kPmReadMain = PmReadWalk<false>();
const BlockWalk kPmReadTail = PmReadWalk<true>();

}  // namespace

StepResult StepProgramPmPic24(uint32_t start, uint32_t end, bool inTail) {
    return RunBlockWalk(inTail ? kPmProgramTail : kPmProgramMain, start, end);
}

StepResult StepReadVerifyPmPic24(uint32_t start, uint32_t end, bool inTail) {
    return RunBlockWalk(inTail ? kPmReadTail : kPmReadMain, start, end);
}

StepResult StepStoreReadPmPic24(uint32_t start, uint32_t end) {
    // The address span end + 2 - start goes through Pic24ImageOffset to become a byte length. When
    // end < start nothing is copied.
    if (end >= start) CopyPmReadToImage(Pic24ImageOffset(start), Pic24ImageOffset(end + 2 - start));
    return kStepDone;
}

// ---- ID locations -------------------------------------------------------------------

namespace {

// The types whose ID locations are a byte each are the only ones the ID
// steps move; the others keep none the image holds.
bool HasIdSteps() { return RunLayout().idBytewise && Dev().IdSize != 0; }

}  // namespace

// Skipped unless HasIdSteps. The second call writes min(IdSize, kPic24ConfigMax) words, and IDs
// beyond the image are written as 0.
StepResult StepProgramIdPic24() {
    const DeviceRecord& d = Dev();
    if (!HasIdSteps()) return kStepDone;
    switch (StepSubState()) {
    case 0:
        PutSetAddressFrame(d.IdAbsAddr);
        return Send();
    case 1: {
        // Each ID byte goes as a word of its own, zero-extended.
        uint16_t words[kPic24ConfigMax] = {};
        const ImageSpan& id = Frames().idWrite;
        const int n = static_cast<int>(std::min<uint32_t>(d.IdSize, kPic24ConfigMax));
        for (int i = 0; i < n; ++i)
            words[i] = id.data != nullptr && static_cast<size_t>(i) < id.size ? id.data[i] : 0;
        PutWriteImageWordsFrame(0, n, words, kPic24ConfigMax);
        return Send();
    }
    default:
        return kStepDone;
    }
}

StepResult StepReadVerifyIdPic24() {
    const DeviceRecord& d = Dev();
    if (!HasIdSteps()) return kStepDone;
    // Narrowed to one byte for the count frame and the reply bound.
    const uint8_t n = static_cast<uint8_t>(std::min<uint32_t>(d.IdSize, kPic24ConfigMax));
    switch (StepSubState()) {
    case 0:
        PutSetAddressFrame(d.IdAbsAddr);
        return Send();
    case 1:
        PutReadConfigCountFrame(n);
        // A resend starts at the IDs again.
        PutSetAddressFrameAll(d.IdAbsAddr);
        return Send();
    default:
        // A short reply stores only the bytes received, but CompareIdBytes still checks n.
        StoreReplyInIdRead(std::min<uint8_t>(n, ReplyLength()));
        CompareIdBytes(n);
        return kStepDone;
    }
}

StepResult StepStoreReadIdPic24() {
    if (HasIdSteps()) CopyIdReadToImage();
    return kStepDone;
}

// ---- Data memory ---------------------------------------------------------------------

namespace {

// Walk addresses are offsets from DmAbsAddr. Fails with no data memory, a skipped area 1 or an
// empty range.
bool DmArea(uint32_t start, uint32_t end, WalkArea* area) {
    if (Dev().DmSize == 0 || IsAreaSkipped(1) || end < start) return false;
    area->start = start;
    area->end = end;
    return true;
}

// For example, DmAbsAddr 0x7FF000 and offset 0x10 give 0x7FF010.
uint32_t DmDeviceAddress(uint32_t offset) { return Dev().DmAbsAddr + offset; }

bool BeginDmProgram(uint32_t start, uint32_t end, WalkArea* area) {
    if (!DmArea(start, end, area)) return false;
    SetProgramDmStatus(Dev().DmAbsAddr + start, Dev().DmAbsAddr + end);
    SetStatusAddressMap(DmDeviceAddress);
    return true;
}

bool BeginDmRead(uint32_t start, uint32_t end, WalkArea* area) {
    if (!DmArea(start, end, area)) return false;
    SetReadDmStatus(Dev().DmAbsAddr + start, Dev().DmAbsAddr + end);
    SetStatusAddressMap(DmDeviceAddress);
    return true;
}

bool PutDmStart(const TransferCursor& c) {
    PutSetAddressFrame(DmDeviceAddress(c.address));
    return true;
}

void CompareDmBlock(const TransferCursor& c) { CheckDmWords(c.address, c.blockLength); }

// Uses 2-byte words. The Buffer rule sizes blocks from the programmer buffer alone, so DmArea sets
// no deviceBlock.
constexpr BlockWalk kDmProgramWalk{
    .wordBytes = 2,
    .wordStep = 2,
    .endExtra = 2,
    .blockSize = BlockSizeRule::Buffer,
    .pointer = BlockPointer::Advances,
    .armRetryAddress = true,
    .progress = WalkProgress::Blocks,
    .progressExtra = 2,
    .begin = BeginDmProgram,
    .opening = {PutDmStart},
    .blockAddress = DmDeviceAddress,
    .putBlock = PutDataBytesBlock,
};

// Takes the program walk and replaces the put, take, compare and begin callbacks.
constexpr BlockWalk kDmReadWalk = ReadingWalk(
    kDmProgramWalk,
    {.putBlock = PutDataCountBlock, .takeBlock = TakeDataBlock, .compare = CompareDmBlock, .begin = BeginDmRead});

}  // namespace

StepResult StepProgramDmPic24(uint32_t start, uint32_t end) { return RunBlockWalk(kDmProgramWalk, start, end); }

StepResult StepReadVerifyDmPic24(uint32_t start, uint32_t end) { return RunBlockWalk(kDmReadWalk, start, end); }

StepResult StepStoreReadDmPic24(uint32_t start, uint32_t end) {
    // Widened before the add. Offsets 0 to 0x3FE copy 0x400 bytes.
    if (end >= start) CopyDmReadToImage(start, size_t{end - start} + 2);
    return kStepDone;
}

// ---- Configuration registers -----------------------------------------------------------

StepResult StepProgramConfigPic24() {
    // configRegisterBytes of 0 skips the step. The first call shows the status lines and sets
    // address FuAbsAddr. The second writes n entries of RunConfigWords, bounded by
    // kConfigWordCount.
    const DeviceRecord& d = Dev();
    const uint32_t n = RunLayout().configRegisterBytes;
    if (n == 0) return kStepDone;
    switch (StepSubState()) {
    case 0:
        SetProgramConfigStatus();
        SetPleaseWaitStatus();
        PutSetAddressFrame(d.FuAbsAddr);
        return Send(kStepLinesShow);
    case 1:
        PutWriteImageWordsFrame(0, static_cast<int>(n), RunConfigWords(), kConfigWordCount);
        return Send();
    default:
        return kStepDone;
    }
}

// The reply fills readConfig, which the store and protection steps use afterwards. Paired layouts
// take two reply bytes per word, so word 2 comes from offset 4; other layouts take one byte per
// word.
StepResult StepReadVerifyConfigPic24() {
    const DeviceRecord& d = Dev();
    const Pic24Layout& layout = RunLayout();
    const uint32_t n = layout.configRegisterBytes;
    if (n == 0) return kStepDone;
    switch (StepSubState()) {
    case 0:
        SetReadConfigStatus();
        SetPleaseWaitStatus();
        PutSetAddressFrame(d.FuAbsAddr);
        return Send(kStepLinesShow);
    case 1:
        PutReadConfigCountFrame(static_cast<uint8_t>(n));
        PutSetAddressFrameAll(d.FuAbsAddr);
        return Send();
    default: {
        Pic24StepState& s = Pic24Steps();
        const bool pairs = layout.configPairs;
        const uint32_t words = layout.configRegisterWords;
        for (uint32_t i = 0; i < words && i < kPic24ConfigMax; ++i) {
            s.readConfig[i] = pairs ? GetReplyWord(static_cast<uint16_t>(2 * i)) : GetReplyByte(static_cast<uint16_t>(i), 0);
            NoteConfigWordRead(i, s.readConfig[i]);
        }
        // Paired layouts compare words under the mask, and the others compare bytes.
        if (pairs) CompareConfigWordsMasked(static_cast<uint16_t>(n), 0, 0);
        else CompareConfigBytesMasked(static_cast<uint16_t>(n));
        return kStepDone;
    }
    }
}

// Copies readConfig, so it must follow a read step. When configuration lives in flash, FuQuan
// words are copied, filled from the span read-back; otherwise configRegisterWords are copied.
StepResult StepStoreReadConfigPic24() {
    const DeviceRecord& d = Dev();
    const Pic24Layout& layout = RunLayout();
    // Words kept in flash were taken from the configuration span's read-back.
    const uint32_t words = layout.configInFlash ? d.FuQuan : layout.configRegisterWords;
    for (uint32_t i = 0; i < words && i < kPic24ConfigMax; ++i)
        SetConfigWord(static_cast<int>(i), Pic24Steps().readConfig[i]);
    return kStepDone;
}

// ---- Code protection ---------------------------------------------------------------------

StepResult StepTestCodeProtectedPic24() {
    // Protected when the word at codeProtectWord differs from its erased value in codeProtectBits.
    // For example, erased 0xFFFF, read 0xFFF7 and bits 0x0008 give protected. An index outside 0
    // to kPic24ConfigMax, or no read this run, gives false.
    const DeviceRecord& d = Dev();
    const uint16_t* r = Pic24Steps().readConfig;
    auto differs = [&](int index, uint16_t bits) {
        return index >= 0 && index < kPic24ConfigMax &&
               ((r[index] ^ ErasedConfigWord(d, static_cast<unsigned>(index))) & bits) != 0;
    };
    const Pic24Layout& layout = RunLayout();
    // Nothing read in this run: no verdict.
    const bool cp = StepHelpers().configRead && differs(layout.codeProtectWord, layout.codeProtectBits);
    SetProtectionVerdict(cp);
    return kStepDone;
}

}  // namespace kiv
