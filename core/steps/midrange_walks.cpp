// The midrange block walks: program memory, ID locations, data memory and
// configuration, as descriptor tables the block walker runs.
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
#include "steps/family_steps.h"
#include "steps/general_steps.h"
#include "steps/midrange_internal.h"
#include "steps/step_helpers.h"

namespace kiv {

using namespace midrange;

namespace {

// Calibration word 1 or 2 as read from the chip in this run.
uint16_t KeptCalibrationWord(int which) {
    const MidrangeStepState& m = MidrangeSteps();
    return which == 1 ? m.calibWord1 : m.calibWord2;
}

// The calibration words belong to the chip, not to the image: a block that
// covers one goes out with the word read from the chip in this run, so that
// programming any range, after a bulk, row or no erase, writes it back as it
// was. Returns false when the block holds none (or none was read): the
// caller then sends the image as it stands.
bool PutPmWriteWordsKeepingCalibration(uint32_t address, uint16_t length) {
    const MidrangeStepState& m = MidrangeSteps();
    const ImageSpan& image = Frames().pmWrite;
    if (!m.calibKept || image.data == nullptr || length > kMaxBlockBytes || address > image.size ||
        length > image.size - address)
        return false;
    uint8_t block[kMaxBlockBytes];
    bool patched = false;
    for (uint16_t i = 0; i + 1 < length; i += 2) {
        block[i] = image.data[address + i];
        block[i + 1] = image.data[address + i + 1];
        const int which = CalibrationWordAt((address + i) / 2);
        if (which == 0) continue;
        PutLe16(block + i, KeptCalibrationWord(which));
        patched = true;
    }
    if (!patched) return false;
    PutWriteWordsFrame(block, length);
    return true;
}

// The calibration words are not compared with the image, whose word there is
// never programmed: a verify within the run that read them compares them with
// the kept words, any other verify and every blank check passes them. The
// read area keeps what the chip gave. `reply` holds the block's words with
// their parity stripped.
void ExcludeCalibrationFromCompare(uint32_t address, uint16_t length) {
    const MidrangeStepState& m = MidrangeSteps();
    const uint8_t mode = StepHelpers().compareMode;
    if (mode == kCompareReadOnly) return;
    const ImageSpan& image = Frames().pmWrite;
    uint8_t* reply = Link().reply + 1;
    const uint32_t replyLength = ReplyLength();
    for (uint32_t i = 0; i + 1 < length && i + 1 < replyLength; i += 2) {
        const int which = CalibrationWordAt((address + i) / 2);
        if (which == 0) continue;
        uint16_t expected = static_cast<uint16_t>(Dev().PmInitW);
        if (mode == kCompareVerify) {
            const uint16_t got = static_cast<uint16_t>(reply[i] | (reply[i + 1] << 8));
            if (m.calibKept && got != KeptCalibrationWord(which)) continue;  // changed by programming: counted
            if (image.data == nullptr || address + i + 1 >= image.size) continue;
            expected = static_cast<uint16_t>(image.data[address + i] | (image.data[address + i + 1] << 8));
        }
        PutLe16(reply + i, expected);
    }
}

}  // namespace

// ---- The block walks: program memory, ID locations, data memory, configuration ----

namespace {

bool PutShutdown() {
    PutShutdownFrame();
    return true;
}

// Program memory: the operation's word range, the cursor counting bytes.
// The programmer's pointer starts at the first byte address, the device's
// program-memory offset moves it on from there, and every block moves it on
// by itself; each frame that moves it arms its absolute address before it
// for a resend.
bool PmArea(uint32_t* start, uint32_t* end, WalkArea* area) {
    if (IsAreaSkipped(0)) return false;
    GetOverrideRangePm16(start, end);
    area->start = *start * 2;
    area->end = *end * 2 + 1;
    return true;
}

// The status line shows word addresses; the cursor counts bytes.
uint32_t PmWordOfCursor(uint32_t address) { return address / 2; }

bool BeginPmProgram(uint32_t start, uint32_t end, WalkArea* area) {
    if (!PmArea(&start, &end, area)) return false;
    SetProgramPmStatus(start, end);
    SetStatusAddressMap(PmWordOfCursor);
    return true;
}

bool BeginPmRead(uint32_t start, uint32_t end, WalkArea* area) {
    if (!PmArea(&start, &end, area)) return false;
    SetReadPmStatus(start, end);
    SetStatusAddressMap(PmWordOfCursor);
    return true;
}

bool PutPmStartAddress(const TransferCursor& c) {
    PutSetAddressFrame(c.address);
    return true;
}

bool PutPmOffsetAdvance(const TransferCursor& c) {
    const uint16_t offset = PmOffset16(Dev());
    if (offset == 0) return false;
    PutWordParameterFrame(offset);
    PutSetAddressFrameAll(c.address);
    return true;
}

bool PutPmMode(const TransferCursor&) {
    PutModeParametersFrame(false, PmModeByte(Dev()));
    return true;
}

uint32_t PmBlockAddress(uint32_t address) { return address + PmOffset16(Dev()) * 2u; }

void PutPmWriteBlock(const TransferCursor& c) {
    if (!PutPmWriteWordsKeepingCalibration(c.address, c.blockLength)) PutPmWriteWordsFrame(c.address, c.blockLength);
}

void PutReadBlock(const TransferCursor& c) { PutReadWordsFrame(static_cast<uint8_t>(c.blockLength)); }

void TakePmBlock(const TransferCursor& c) {
    StripReplyParity(c.blockLength, true);
    StoreReplyInPmRead(c.address, c.blockLength);
}

void ComparePmBlock(const TransferCursor& c) {
    ExcludeCalibrationFromCompare(c.address, c.blockLength);
    CheckPmWordsWithSerialReset(c.address, c.blockLength);
}

constexpr BlockWalk kPmProgramWalk{
    .wordBytes = 2,
    .wordStep = 2,
    .advanceUnit = 2,
    .endExtra = 1,
    .blockSize = BlockSizeRule::Buffer,
    .pointer = BlockPointer::Advances,
    .armRetryAddress = true,
    .progress = WalkProgress::Blocks,
    .progressExtra = 0,
    .begin = BeginPmProgram,
    .opening = {PutPmStartAddress, PutPmOffsetAdvance, PutPmMode},
    .blockAddress = PmBlockAddress,
    .putBlock = PutPmWriteBlock,
    .close = PutShutdown,
};

constexpr BlockWalk kPmReadWalk = ReadingWalk(
    kPmProgramWalk,
    {.putBlock = PutReadBlock, .takeBlock = TakePmBlock, .compare = ComparePmBlock, .begin = BeginPmRead},
    [](BlockWalk& w) { w.opening[2] = nullptr; });  // reads send no mode frame

// ID locations: one block of all of them after address 0, the ID mode and the
// ID offset (sent even when 0).
bool BeginId(uint32_t, uint32_t, WalkArea* area) {
    const uint32_t size = std::min<uint32_t>(Dev().IdSize, kMaxBlockBytes);
    if (size == 0) return false;
    area->start = 0;
    area->end = size - 1;
    area->deviceBlock = static_cast<uint16_t>(size);
    return true;
}

bool PutIdStartAddress(const TransferCursor&) {
    PutAddress(0, UsesLongAddress(Dev()));
    return true;
}

bool PutIdMode(const TransferCursor&) {
    PutModeParametersFrame(false, IdModeByte(Dev()));
    return true;
}

bool PutIdOffsetAdvance(const TransferCursor&) {
    PutWordParameterFrame(static_cast<uint16_t>(IdOffset16(Dev())));
    ArmAddress(0, UsesLongAddress(Dev()));
    return true;
}

// The ID block's pointer: the ID offset on from address 0, in the form the
// walk addressed it by.
void ArmIdAddress(uint32_t address) { ArmAddress(IdOffset16(Dev()) + address / 2, UsesLongAddress(Dev())); }

void PutIdWriteBlock(const TransferCursor& c) { PutIdWriteWordsFrame(0, c.blockLength); }

void TakeIdBlock(const TransferCursor& c) {
    StripReplyParity(c.blockLength, false);
    StoreReplyInIdRead(c.blockLength);
}

void CompareIdBlock(const TransferCursor& c) { CheckIdWords(c.blockLength); }

constexpr BlockWalk kIdProgramWalk{
    .wordBytes = 1,
    .wordStep = 1,
    .endExtra = 1,
    .blockSize = BlockSizeRule::Device,
    .armRetryAddress = true,
    .progress = WalkProgress::None,
    .begin = BeginId,
    .opening = {PutIdStartAddress, PutIdMode, PutIdOffsetAdvance},
    .retryAddress = ArmIdAddress,
    .putBlock = PutIdWriteBlock,
    .close = PutShutdown,
};

constexpr BlockWalk kIdReadWalk = ReadingWalk(
    kIdProgramWalk,
    {.putBlock = PutReadBlock, .takeBlock = TakeIdBlock, .compare = CompareIdBlock});

// Data memory: one byte per block, two exchanges each: the programmer's
// pointer stays on the byte and an advance by 1 moves it on. The first byte
// goes out whatever the range. The bytes moved are the step's range; the
// buffer range, when it applies, is what the status line shows and the bar
// measures.
bool DmArea(uint32_t* start, uint32_t* end, WalkArea* area) {
    if (Dev().DmSize == 0 || IsAreaSkipped(1)) return false;
    area->start = *start;
    area->end = *end;
    area->deviceBlock = 1;
    GetSecureDmRange(start, end);
    area->measureApart = true;
    area->measureStart = *start;
    area->measureEnd = *end;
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

bool PutDmWindowAddress(const TransferCursor&) {
    PutSetAddressFrame(0);
    return true;
}

bool PutDmOffsetAdvance(const TransferCursor&) {
    PutWordParameterFrame(static_cast<uint16_t>(DmOffset16(Dev())));
    PutSetAddressFrameAll(0);
    return true;
}

// The absolute address of a data-memory byte: the window's offset on from 0.
uint32_t DmBlockAddress(uint32_t address) { return (DmOffset16(Dev()) + address) * 2u; }

bool PutDmStartAdvance(const TransferCursor& c) {
    if (c.address == 0) return false;
    PutWordParameterFrame(static_cast<uint16_t>(c.address));
    PutSetAddressFrameAll(DmBlockAddress(0));
    return true;
}

void PutDmWriteBlock(const TransferCursor& c) { PutWriteDataBytesFrame(c.address, 1); }
void PutDmReadBlock(const TransferCursor&) { PutReadDataFrame(); }

void TakeDmBlock(const TransferCursor& c) {
    SetDmReadByte(c.address, static_cast<uint8_t>(TakeReplyWordWithParity(0, false)));
}

void CompareDmBlock(const TransferCursor& c) { CheckDmByte(c.address); }

constexpr BlockWalk kDmProgramWalk{
    .wordBytes = 1,
    .wordStep = 1,
    .advanceUnit = 1,
    .endExtra = 1,
    .blockSize = BlockSizeRule::Device,
    .oneBlockAtLeast = true,
    .pointer = BlockPointer::Stays,
    .armRetryAddress = true,
    .progress = WalkProgress::Blocks,
    .progressExtra = 0,
    .begin = BeginDmProgram,
    .opening = {PutDmWindowAddress, PutDmOffsetAdvance, PutDmStartAdvance},
    .blockAddress = DmBlockAddress,
    .putBlock = PutDmWriteBlock,
    .close = PutShutdown,
};

constexpr BlockWalk kDmReadWalk = ReadingWalk(
    kDmProgramWalk,
    {.putBlock = PutDmReadBlock, .takeBlock = TakeDmBlock, .compare = CompareDmBlock, .begin = BeginDmRead});

// Configuration: one word per block, the cursor counting configuration words
// (every word the device has). A read moves the programmer's pointer on by
// itself; a write does not.
void ConfigArea(WalkArea* area) {
    area->start = 0;
    area->end = ConfigWordsMoved(Dev()) - 1;
    area->deviceBlock = 1;
}

bool BeginConfigProgram(uint32_t, uint32_t, WalkArea* area) {
    ConfigArea(area);
    SetProgramConfigStatus();
    return true;
}

bool BeginConfigRead(uint32_t, uint32_t, WalkArea* area) {
    ConfigArea(area);
    SetReadConfigStatus();
    return true;
}

bool PutConfigStartAddress(const TransferCursor&) {
    PutConfigAddress();
    return true;
}

void ArmConfigAddress(uint32_t address) { ArmAddress(ConfigAddress16(Dev()) + address, UsesLongAddress(Dev())); }

void PutConfigWriteBlock(const TransferCursor& c) {
    if (c.address == 0) LoadConfigWordsToSend();
    PutConfigWordFrame(static_cast<int>(c.address));
}

void PutConfigReadBlock(const TransferCursor& c) {
    if (c.address == 0 && ReadsConfigByCommand48(Dev())) PutReadConfigFrame();
    else PutReadOneWordFrame();
}

// The words as the chip gave them: kept for the store and the report.
void TakeConfigBlock(const TransferCursor& c) {
    const uint16_t word = TakeReplyWordWithParity(0, false);
    MidrangeSteps().readConfig[c.address] = word;
    NoteConfigWordRead(c.address, word);
}

void CompareConfigBlock(const TransferCursor& c) { CheckConfigWord(static_cast<uint16_t>(c.address)); }

constexpr BlockWalk kConfigProgramWalk{
    .wordBytes = 1,
    .wordStep = 1,
    .advanceUnit = 1,
    .endExtra = 1,
    .blockSize = BlockSizeRule::Device,
    .pointer = BlockPointer::Stays,
    .armRetryAddress = true,
    .progress = WalkProgress::None,
    .begin = BeginConfigProgram,
    .opening = {PutConfigStartAddress},
    .retryAddress = ArmConfigAddress,
    .putBlock = PutConfigWriteBlock,
    .close = PutShutdown,
};

constexpr BlockWalk kConfigReadWalk = ReadingWalk(
    kConfigProgramWalk,
    {.putBlock = PutConfigReadBlock, .takeBlock = TakeConfigBlock, .compare = CompareConfigBlock, .begin = BeginConfigRead},
    [](BlockWalk& w) { w.pointer = BlockPointer::Advances; });  // a read moves past its word

// The encoders' program memory walks as the cores' does, but for two hooks:
// after a write the supply stays on for the steps that follow, and a read
// opens with the target options that name the encoder.
constexpr BlockWalk kEncoderPmProgramWalk = [] {
    BlockWalk w = kPmProgramWalk;
    w.close = nullptr;
    return w;
}();
constexpr BlockWalk kEncoderPmReadWalk = [] {
    BlockWalk w = kPmReadWalk;
    w.opening[0] = [](const TransferCursor&) {
        PutTargetOptionsFrame(false, true);
        return true;
    };
    return w;
}();

}  // namespace

const BlockWalk& MidrangePmWalk(bool read) { return read ? kPmReadWalk : kPmProgramWalk; }
const BlockWalk& EncoderPmWalk(bool read) { return read ? kEncoderPmReadWalk : kEncoderPmProgramWalk; }

// ---- Program memory -----------------------------------------------------------------

StepResult StepProgramPmMidrange(uint32_t start, uint32_t end) {
    return RunBlockWalk(FamilyStepsOf(Dev()).wordPmWalk(false), start, end);
}

StepResult StepReadVerifyPmMidrange(uint32_t start, uint32_t end) {
    return RunBlockWalk(FamilyStepsOf(Dev()).wordPmWalk(true), start, end);
}

StepResult StepStoreReadPmMidrange(uint32_t start, uint32_t end) {
    if (end >= start) CopyPmReadToImage(static_cast<size_t>(start) * 2, (static_cast<size_t>(end - start) + 1) * 2);
    return kStepDone;
}

// ---- ID locations -------------------------------------------------------------------

StepResult StepTransferIdMidrange(uint8_t read) { return RunBlockWalk(read ? kIdReadWalk : kIdProgramWalk, 0, 0); }

StepResult StepStoreReadIdMidrange() {
    CopyIdReadToImage();
    return kStepDone;
}

// ---- Data memory --------------------------------------------------------------------

StepResult StepTransferDmMidrange(uint8_t read, uint32_t start, uint32_t end) {
    return RunBlockWalk(read ? kDmReadWalk : kDmProgramWalk, start, end);
}

StepResult StepStoreReadDmMidrange(uint32_t start, uint32_t end) {
    if (end >= start) CopyDmReadToImage(start, static_cast<size_t>(end - start) + 1);
    return kStepDone;
}

// ---- Configuration word -------------------------------------------------------------

StepResult StepTransferConfigMidrange(uint8_t read) {
    return RunBlockWalk(read ? kConfigReadWalk : kConfigProgramWalk, 0, 0);
}

StepResult StepStoreReadConfigMidrange() {
    const MidrangeStepState& m = MidrangeSteps();
    for (uint32_t i = 0; i < ConfigWordsMoved(Dev()); ++i) SetConfigWord(static_cast<int>(i), m.readConfig[i]);
    return kStepDone;
}
}  // namespace kiv
