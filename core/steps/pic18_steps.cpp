/*
 * The PIC18 memory steps: chip and row erase, block walks for program memory, ID locations, data
 * EEPROM and the last page of flash-configuration devices, plus the configuration write, read-back
 * and code-protection test. Each step is called again and again, switching on StepSubState(); a
 * case that sends a frame returns, and the next call takes the next case. The walks are descriptor
 * tables run by RunBlockWalk, each reading walk built from its program walk by ReadingWalk with a
 * few hooks swapped. ReadConfigBytes fills Pic18Steps().readConfig, which the store and
 * code-protection steps read afterwards, the latter only when StepHelpers().configRead is set.
 */
#include "steps/pic18_steps.h"

#include <algorithm>
#include <cstring>

#include "device/current_device.h"
#include "device/erased_values.h"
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
using midrange::FailWith;
using midrange::PutLe16;
using midrange::PutLe32;
using midrange::RunRowErase;
using midrange::Send;

namespace {

// A preference bit: when set, the row-erase parameters carry a data-memory size of 0, so the data
// EEPROM is left out of the erase.
constexpr uint16_t kPrefExcludeDmFromRowErase = 0x80;
// Index of CONFIG6H among the configuration words: StepProgramConfigPic18 sets its
// write-protection bit for the first write, then writes words 10 and 11 again from the image.
constexpr int kConfig6H = 11;
// Setting this bit turns write protection off, since the bit is active low.
constexpr uint16_t kConfig6HWrtc = 0x20;  // configuration write protection, active low

}  // namespace

Pic18StepState& Pic18Steps() { return StepsRun().pic18; }


// ---- Device facts ----------------------------------------------------------------

uint32_t Pic18PageSize(const DeviceRecord& d) { return d.BufferSize; }

// Configuration bytes held at the top of program memory: 8 or 16 by b18Jof18F, and 0 for any other
// value, which the steps here treat as a device without flash configuration.
uint32_t Pic18FlashConfigBytes(const DeviceRecord& d) {
    if (d.b18Jof18F == 1) return 8;
    if (d.b18Jof18F == 2) return 16;
    return 0;
}

// Worked example, taking whole as 64: page 64 gives 64; page 48 gives 48, as 64 is not a multiple
// of it; page 128 gives 64; page 96 goes down 64, 62, ... to 48, its first even divisor. An odd
// page, or one below 2, gives whole.
uint16_t Pic18ProgramBlockSize(uint16_t buffer, uint32_t page) {
    const uint16_t whole = WholeWordBlockSize(std::min<uint16_t>(buffer, kMaxPayload), 2);
    if (page < 2 || page % 2 != 0) return whole;
    // A page within the buffer: whole pages when they fit evenly, else one.
    if (page <= whole) return whole % page == 0 ? whole : static_cast<uint16_t>(page);
    // A page larger than the buffer: the largest block that divides it.
    for (uint16_t size = whole; size >= 2; size = static_cast<uint16_t>(size - 2)) {
        // Sizes go down by 2 from whole, so an even whole tries only even sizes.
        if (page % size == 0) return size;
    }
    // Reached only when no size tried divides the page; 2 divides any even page, and only even
    // pages get this far.
    return 2;
}

// ---- Ranges ------------------------------------------------------------------------

void GetOverrideRangePm8(uint32_t* start, uint32_t* end) { GetSecureBufferRange(0, 1, 2, start, end); }
// Passes 2 where the word-addressed cores pass 1, as PIC18 ranges are byte addresses.
int CheckRowEraseRangePic18(uint32_t start, uint32_t end) { return CheckRowEraseRange(start, end, 2); }

// ---- Erase ---------------------------------------------------------------------------

StepResult StepChipErasePic18() {
    // The erase-key frame needs address 0 set first; no shutdown frame follows it.
    switch (StepSubState()) {
    case 0:
        PutSetAddressFrame(0);
        return Send();
    case 1:
        // A whole-chip erase carries no row parameters.
        std::memset(Frames().eraseBytes, 0, sizeof Frames().eraseBytes);
        PutEraseKeyFrame(static_cast<uint8_t>(Dev().ChipEraseSeq));
        return Send();
    default:
        return kStepDone;
    }
}

// The parameters are written only on sub-state 0; later calls reuse eraseBytes as left.
StepResult StepRowErasePic18(uint32_t start, uint32_t end) {
    const DeviceRecord& d = Dev();
    if (StepSubState() == 0) {
        const int check = CheckRowEraseRangePic18(start, end);
        if (check != 0) {
            FailWith(check);
            return kStepDone;
        }
        uint8_t* p = Frames().eraseBytes;
        std::memset(p, 0, sizeof Frames().eraseBytes);
        PutLe32(p, start);
        PutLe16(p + 4, d.tlRowEraseSize);
        // The end names the first byte of the last word, so +2 gives the byte count: start 0, end
        // 126, row size 64 gives 128 / 64 = 2 rows.
        PutLe16(p + 6, (end - start + 2) / d.tlRowEraseSize);
        PutLe32(p + 8, d.DmAbsAddr);
        PutLe16(p + 12, 1);
        // Bytes 8..15 add the data memory: its absolute address, a count of 1 and its size, or 0
        // when the preference keeps it.
        const bool keepDm = (RunSettings().Preferences & kPrefExcludeDmFromRowErase) != 0;
        PutLe16(p + 14, keepDm ? 0 : d.DmSize);
    }
    // The start goes over as it stands, already a byte address, with no doubling.
    return RunRowErase(start, static_cast<uint8_t>(d.tlRowEraseSeq));
}

// ---- The block walks ----------------------------------------------------------------

namespace {

bool PutStartAddress(const TransferCursor& c) {
    PutSetAddressFrame(c.address);
    return true;
}

// Cursor addresses are already absolute byte addresses, so a resend re-arms the same value.
uint32_t SameAddress(uint32_t address) { return address; }

void PutReadBlock(const TransferCursor& c) { PutReadWordsFrame(static_cast<uint8_t>(c.blockLength)); }

// Program memory: the cursor counts bytes; the end names the first byte of
// the last word. The programmer's pointer moves on by itself.
bool PmArea(uint32_t* start, uint32_t* end, WalkArea* area) {
    if (IsAreaSkipped(0)) return false;
    // The buffer range, when it applies, replaces the step's range, and no doubling follows since
    // the range is in bytes.
    GetOverrideRangePm8(start, end);
    area->start = *start;
    area->end = *end;
    return true;
}

bool BeginPmProgram(uint32_t start, uint32_t end, WalkArea* area) {
    if (!PmArea(&start, &end, area)) return false;
    const DeviceRecord& d = Dev();
    const uint32_t n = Pic18FlashConfigBytes(d);
    const uint32_t page = Pic18PageSize(d);
    // Trace: PmSize 0x7FF8, n 8, page 64 gives limit 0x8000 and an end of at most 0x7FBE, the last
    // word before the last page at 0x7FC0, which the flash-config step writes.
    if (n != 0) {
        // The last page holds the configuration: step 224 writes it.
        const uint64_t limit = uint64_t{d.PmSize} + n;
        // Program memory no bigger than one page leaves nothing outside the last page, so the area
        // is skipped.
        if (limit < uint64_t{page} + 2) return false;
        area->end = std::min<uint32_t>(area->end, static_cast<uint32_t>(limit - page - 2));
        if (area->end < area->start) return false;
    }
    // The write block follows the programmer's buffer and the page size, so that blocks do not
    // straddle pages.
    area->deviceBlock = Pic18ProgramBlockSize(RunProgrammer().bufferSize, page);
    SetProgramPmStatus(start, area->end);
    return true;
}

bool BeginPmRead(uint32_t start, uint32_t end, WalkArea* area) {
    if (!PmArea(&start, &end, area)) return false;
    SetReadPmStatus(start, end);
    return true;
}

void PutPmWriteBlock(const TransferCursor& c) { PutPmWriteWordsFrame(c.address, c.blockLength); }

// Stores the bytes actually received, not the requested length, so a short reply stores only what
// came.
void TakePmBlock(const TransferCursor& c) { StoreReplyInPmRead(c.address, WalkReceivedBytes(c)); }

// PIC18 uses CheckPmWords; the midrange walk goes through CheckPmWordsWithSerialReset and excludes
// its calibration words first.
void ComparePmBlock(const TransferCursor& c) { CheckPmWords(c.address, c.blockLength); }

constexpr BlockWalk kPmProgramWalk{
    .wordBytes = 2,
    .wordStep = 2,
    .endExtra = 2,
    .blockSize = BlockSizeRule::Device,
    .alignBlocks = true,
    .pointer = BlockPointer::Advances,
    .armRetryAddress = true,
    .progress = WalkProgress::Blocks,
    .progressExtra = 2,
    .begin = BeginPmProgram,
    .opening = {PutStartAddress},
    .blockAddress = SameAddress,
    .putBlock = PutPmWriteBlock,
};

constexpr BlockWalk kPmReadWalk = ReadingWalk(
    kPmProgramWalk,
    {.putBlock = PutReadBlock, .takeBlock = TakePmBlock, .compare = ComparePmBlock, .begin = BeginPmRead},
    // Reads go in buffer-sized blocks, whatever the write block.
    [](BlockWalk& w) {
        // Read blocks need no page alignment, so they are neither aligned nor sized by the device.
        w.blockSize = BlockSizeRule::Buffer;
        w.alignBlocks = false;
    });

// ID locations: one block of all of them at the ID address, after the mode
// parameters (0, 0).
bool BeginId(uint32_t, uint32_t, WalkArea* area) {
    // The ID size is capped at one block; a device with no ID locations skips the walk.
    const uint32_t size = std::min<uint32_t>(Dev().IdSize, midrange::kMaxBlockBytes);
    if (size == 0) return false;
    area->start = 0;
    area->end = size - 1;
    area->deviceBlock = static_cast<uint16_t>(size);
    SetPleaseWaitStatus();
    return true;
}

// The ID block opens at the absolute ID address, then mode parameters of 0.
bool PutIdAddress(const TransferCursor&) {
    PutSetAddressFrame(Dev().IdAbsAddr);
    return true;
}

// Where a resend of the ID block sets the pointer back to.
uint32_t IdAddress(uint32_t offset) { return Dev().IdAbsAddr + offset; }

bool PutIdMode(const TransferCursor&) {
    PutModeParametersFrame(false, 0);
    return true;
}

void PutIdWriteBlock(const TransferCursor& c) { PutIdWriteWordsFrame(0, c.blockLength); }
void TakeIdBlock(const TransferCursor& c) { StoreReplyInIdRead(WalkReceivedBytes(c)); }
// The unmasked check, unlike CheckIdWords in the midrange ID walk.
void CompareIdBlock(const TransferCursor& c) { CheckIdWordsUnmasked(c.blockLength); }

constexpr BlockWalk kIdProgramWalk{
    .wordBytes = 1,
    .wordStep = 1,
    .endExtra = 1,
    .blockSize = BlockSizeRule::Device,
    .armRetryAddress = true,
    .progress = WalkProgress::None,
    .begin = BeginId,
    .opening = {PutIdAddress, PutIdMode},
    .blockAddress = IdAddress,
    .putBlock = PutIdWriteBlock,
};

constexpr BlockWalk kIdReadWalk = ReadingWalk(
    kIdProgramWalk,
    {.putBlock = PutReadBlock, .takeBlock = TakeIdBlock, .compare = CompareIdBlock});

// Data EEPROM: bytes from 0 within the EEPROM, in buffer-sized blocks.
bool DmArea(uint32_t* start, uint32_t* end, WalkArea* area) {
    // Unlike the midrange walk, the secure data range replaces the step's range here, so it is
    // what moves as well as what the status line shows.
    if (Dev().DmSize == 0 || IsAreaSkipped(1)) return false;
    GetSecureDmRange(start, end);
    area->start = *start;
    area->end = *end;
    return true;
}

bool BeginDmProgram(uint32_t start, uint32_t end, WalkArea* area) {
    if (!DmArea(&start, &end, area)) return false;
    SetProgramDmStatus(start, end);
    return true;
}

bool BeginDmRead(uint32_t start, uint32_t end, WalkArea* area) {
    if (!DmArea(&start, &end, area)) return false;
    SetReadDmStatus(start, end);
    return true;
}

// Compares the whole block of bytes at once, not one byte per exchange.
void CompareDmBlock(const TransferCursor& c) { CheckDmBytes(c.address, c.blockLength); }

constexpr BlockWalk kDmProgramWalk{
    .wordBytes = 1,
    .wordStep = 1,
    .endExtra = 1,
    .blockSize = BlockSizeRule::Buffer,
    .pointer = BlockPointer::Advances,
    .armRetryAddress = true,
    .progress = WalkProgress::Blocks,
    .progressExtra = 0,
    .begin = BeginDmProgram,
    .opening = {PutStartAddress},
    .blockAddress = SameAddress,
    .putBlock = PutDataBytesBlock,
};

constexpr BlockWalk kDmReadWalk = ReadingWalk(
    kDmProgramWalk,
    {.putBlock = PutDataCountBlock, .takeBlock = TakeDataBlock, .compare = CompareDmBlock, .begin = BeginDmRead},
    [](BlockWalk& w) { w.progressExtra = 2; });  // the reads' bar counts two more

// The last page of a flash-configuration device: its program-memory bytes
// and then the configuration bytes, staged once and sent in buffer-sized
// blocks of whole words (the configuration in the last one) at the page's
// own addresses.
bool BeginLastPage(uint32_t, uint32_t, WalkArea* area) {
    const DeviceRecord& d = Dev();
    const uint32_t n = Pic18FlashConfigBytes(d);
    const uint32_t page = Pic18PageSize(d);
    // Needs a flash-configuration device whose even page holds the configuration bytes, fits the
    // kPic18MaxPage bound and lies within program memory plus configuration.
    if (n == 0 || page < n || page > kPic18MaxPage || page % 2 != 0 || d.PmSize + n < page) return false;
    Pic18StepState& s = Pic18Steps();
    // Example: PmSize 0x7FF8, n 8, page 64 gives a start of 0x7FC0: 56 image bytes, then the 8
    // configuration bytes.
    s.lastPageStart = d.PmSize + n - page;
    const ImageSpan& pm = Frames().pmWrite;
    const uint32_t pmBytes = page - n;
    for (uint32_t i = 0; i < pmBytes; ++i) {
        const size_t at = size_t{s.lastPageStart} + i;
        // Bytes past the image take the low byte of PmInitW.
        s.lastPage[i] = pm.data != nullptr && at < pm.size ? pm.data[at] : static_cast<uint8_t>(d.PmInitW);
    }
    for (uint32_t i = 0; i < n; ++i) {
        // With 16 bytes each configuration word gives two, low byte then high; with 8 each gives
        // only its low byte.
        const uint16_t word = RunConfigWords()[n == 16 ? i / 2 : i];
        s.lastPage[pmBytes + i] = static_cast<uint8_t>(n == 16 && i % 2 == 1 ? word >> 8 : word);
    }
    area->start = s.lastPageStart;
    // The end is the first byte of the page's last word, matching endExtra 2.
    area->end = s.lastPageStart + page - 2;
    SetProgramConfigStatus();
    return true;
}

void PutLastPageBlock(const TransferCursor& c) {
    const Pic18StepState& s = Pic18Steps();
    // The cursor's absolute address indexes the staged page: address lastPageStart + 8 takes
    // lastPage[8].
    PutWriteWordsFrame(s.lastPage + (c.address - s.lastPageStart), c.blockLength);
}

// No close hook, so no shutdown frame follows the last block.
const BlockWalk kLastPageWalk{
    .wordBytes = 2,
    .wordStep = 2,
    .endExtra = 2,
    .blockSize = BlockSizeRule::Buffer,
    .pointer = BlockPointer::Advances,
    .armRetryAddress = true,
    .progress = WalkProgress::None,
    .begin = BeginLastPage,
    .opening = {PutStartAddress},
    .blockAddress = SameAddress,
    .putBlock = PutLastPageBlock,
};

// The configuration read back: one reply of `count` bytes at `address`.
StepResult ReadConfigBytes(uint32_t address, uint16_t count, bool pairs) {
    // Also serves the flash-configuration read, called with the address and count of the bytes at
    // the top of program memory.
    switch (StepSubState()) {
    case 0:
        SetReadConfigStatus();
        SetPleaseWaitStatus();
        PutSetAddressFrame(address);
        return Send(kStepLinesShow);
    case 1:
        // A resend reads from the same address again.
        PutReadWordsFrame(static_cast<uint8_t>(count));
        // The address is armed after the read frame so that a resend reads from the same address
        // again.
        PutSetAddressFrameAll(address);
        return Send();
    default: {
        Pic18StepState& s = Pic18Steps();
        // Pairs read count / 2 little-endian words at even reply offsets, else one entry per byte;
        // entries stop at kPic18ConfigBytes whatever the count.
        const uint16_t words = pairs ? static_cast<uint16_t>(count / 2) : count;
        for (uint16_t i = 0; i < words && i < kPic18ConfigBytes; ++i) {
            s.readConfig[i] = pairs ? GetReplyWord(static_cast<uint16_t>(2 * i)) : GetReplyByte(i, 0);
            NoteConfigWordRead(i, s.readConfig[i]);
        }
        // The compare runs over the whole count after readConfig is filled.
        CheckConfigBytes(count);
        return kStepDone;
    }
    }
}

}  // namespace

// ---- Program memory ---------------------------------------------------------------

StepResult StepProgramPmPic18(uint32_t start, uint32_t end) { return RunBlockWalk(kPmProgramWalk, start, end); }

StepResult StepReadVerifyPmPic18(uint32_t start, uint32_t end) { return RunBlockWalk(kPmReadWalk, start, end); }

StepResult StepStoreReadPmPic18(uint32_t start, uint32_t end) {
    // +2 because the end is the first byte of the last word: start 0, end 6 copies 8 bytes.
    if (end >= start) CopyPmReadToImage(start, size_t{end - start} + 2);
    return kStepDone;
}

// ---- ID locations ----------------------------------------------------------------------

StepResult StepTransferIdPic18(uint8_t read) { return RunBlockWalk(read ? kIdReadWalk : kIdProgramWalk, 0, 0); }

StepResult StepStoreReadIdPic18() {
    CopyIdReadToImage();
    return kStepDone;
}

// ---- Data memory ------------------------------------------------------------------------

StepResult StepProgramDmPic18(uint32_t start, uint32_t end) { return RunBlockWalk(kDmProgramWalk, start, end); }

StepResult StepReadVerifyDmPic18(uint32_t start, uint32_t end) { return RunBlockWalk(kDmReadWalk, start, end); }

StepResult StepStoreReadDmPic18(uint32_t start, uint32_t end) {
    if (end >= start) CopyDmReadToImage(start, size_t{end - start} + 1);
    return kStepDone;
}

// ---- Configuration ------------------------------------------------------------------------

StepResult StepProgramConfigPic18() {
    // The bytes go out with CONFIG6H's write protection off, so that the
    // rest is written, then CONFIG6H again as the image has it. The image
    // itself is never changed.
    uint16_t words[kPic18ConfigBytes];
    // A fresh copy on every call, so the change at sub-state 1 never reaches the image or later
    // calls.
    std::copy_n(RunConfigWords(), kPic18ConfigBytes, words);
    const uint32_t base = Dev().FuAbsAddr;
    switch (StepSubState()) {
    case 0:
        SetProgramConfigStatus();
        SetPleaseWaitStatus();
        PutSetAddressFrame(base);
        return Send(kStepLinesShow);
    case 1:
        words[kConfig6H] = static_cast<uint16_t>(words[kConfig6H] | kConfig6HWrtc);
        PutWriteImageWordsFrame(0, kPic18ConfigBytes, words, kPic18ConfigBytes);
        return Send();
    case 2:
        // Offset 10 rewrites words 10 and 11 from the unchanged copy, so CONFIG6H ends as the
        // image has it.
        PutSetAddressFrame(base + 10);
        return Send();
    case 3:
        PutWriteImageWordsFrame(10, 2, words, kPic18ConfigBytes);
        return Send();
    default:
        return kStepDone;
    }
}

StepResult StepReadVerifyConfigPic18() { return ReadConfigBytes(Dev().FuAbsAddr, kPic18ConfigBytes, false); }

StepResult StepStoreReadConfigPic18() {
    const DeviceRecord& d = Dev();
    const uint32_t n = Pic18FlashConfigBytes(d);
    // A flash-configuration read leaves 8 entries either way: 8 bytes, or 16 bytes taken as 8
    // words.
    const int words = n == 0 ? kPic18ConfigBytes : 8;
    for (int i = 0; i < words; ++i) SetConfigWord(i, Pic18Steps().readConfig[i]);
    return kStepDone;
}

StepResult StepProgramFlashConfig() { return RunBlockWalk(kLastPageWalk, 0, 0); }

StepResult StepReadVerifyFlashConfig() {
    const DeviceRecord& d = Dev();
    const uint32_t n = Pic18FlashConfigBytes(d);
    if (n == 0) return kStepDone;
    // The flash configuration is read right after program memory, at PmSize, as word pairs for 16
    // bytes.
    return ReadConfigBytes(d.PmSize, static_cast<uint16_t>(n), n == 16);
}

// ---- Code protection ------------------------------------------------------------------------

StepResult StepTestCodeProtectedPic18() {
    const DeviceRecord& d = Dev();
    const uint16_t* bytes = Pic18Steps().readConfig;
    bool cp;
    // No configuration read in this run gives a verdict of not protected.
    if (!StepHelpers().configRead) {
        cp = false;  // nothing read in this run: no verdict
    } else if (RunSettings().Device == kDeviceWithFixedConfigByte8) {
        // This one device is judged against a fixed pattern in byte 8, not against erased values.
        cp = (bytes[8] & 0x4F) != 0x42;
    } else {
        // Protected while a CPn/CPB/CPD bit differs from its unprogrammed value.
        cp = ((bytes[8] ^ ErasedConfigByte(d, 8, 0)) & d.MaskConf5L & 0xFF) != 0 ||
             ((bytes[9] ^ ErasedConfigByte(d, 9, 0)) & d.MaskConf5H & 0xFF) != 0;
    }
    SetProtectionVerdict(cp);
    return kStepDone;
}

StepResult StepTestCodeProtectedFlashConfig() {
    // Byte 1 of the reply: the second word, or the first word's high byte.
    const uint16_t* read = Pic18Steps().readConfig;
    // With 16 bytes read as pairs, byte 1 is the high byte of readConfig[0]; with 8 it is
    // readConfig[1].
    const uint16_t byte1 = Pic18FlashConfigBytes(Dev()) == 16 ? static_cast<uint16_t>(read[0] >> 8) : read[1];
    // Bit 0x04 clear means protected; with nothing read the verdict is false.
    const bool cp = StepHelpers().configRead && (byte1 & 0x04) == 0;
    SetProtectionVerdict(cp);
    return kStepDone;
}

}  // namespace kiv
