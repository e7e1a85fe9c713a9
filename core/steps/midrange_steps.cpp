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
#include "steps/step_helpers.h"
#include "steps/steps_state.h"

namespace kiv {

namespace {

constexpr uint16_t kPrefCheckCalibration = 0x100;
// The largest block of whole words that one frame (and one reply) carries.
constexpr uint16_t kMaxBlockBytes = 194;

StepResult Send(StepResult bits = kStepCallAgain) {
    SendFrame();
    ++StepSubState();
    return bits;
}

// Moves on to the next sub-state without an exchange; the step's loop runs it
// in the same call.
void Skip() { ++StepSubState(); }

// Sends the word parameter that moves the address on by `words`; for 0 there
// is nothing to send and the sub-state moves on (the caller then continues
// its loop). True when a frame went out.
bool SendAdvance(uint32_t words) {
    if (words == 0) {
        Skip();
        return false;
    }
    PutWordParameterFrame(static_cast<uint16_t>(words));
    Send();
    return true;
}

// The step failed with `result`: the script's condition tells it so.
void FailWith(int result) {
    SetLastResult(result);
    ConditionFlag() = 1;
}

void PutLe16(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* at, uint32_t v) {
    PutLe16(at, v);
    PutLe16(at + 2, v >> 16);
}

const DeviceRecord& Dev() { return RunDevice(); }

uint16_t PmOffset16(const DeviceRecord& d) { return static_cast<uint16_t>(d.PmStAddr); }

uint32_t Less(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

// Address 0 (or any word address) by the long or the short form.
void PutAddress(uint32_t wordAddress, bool longForm) {
    if (longForm) PutSetAddressFrame(wordAddress * 2);
    else PutSetWordAddressFrame(static_cast<uint16_t>(wordAddress));
}

void PutConfigAddress() { PutAddress(ConfigAddress16(Dev()), UsesLongAddress(Dev())); }

// Strips the parity of the reply's words in place.
void StripReplyParity(uint16_t length, bool countErrors) {
    for (uint16_t i = 0; i + 1 < length; i += 2) TakeReplyWordWithParity(i, countErrors);
}

}  // namespace

MidrangeStepState& MidrangeSteps() {
    static MidrangeStepState state;
    return state;
}

void ResetMidrangeStepState() { MidrangeSteps() = MidrangeStepState{}; }

// ---- Device facts --------------------------------------------------------------

uint32_t IdOffset16(const DeviceRecord& d) { return Less(d.IdAbsAddr, d.PmStAddr); }
uint32_t DmOffset16(const DeviceRecord& d) { return Less(d.DmAbsAddr, d.PmStAddr); }
uint32_t ConfigAddress16(const DeviceRecord& d) { return d.FuAbsAddr; }
bool UsesLongAddress(const DeviceRecord& d) { return d.Mode84 == 2; }
bool ReadsConfigByCommand48(const DeviceRecord&) { return false; }
uint8_t PmModeByte(const DeviceRecord& d) { return static_cast<uint8_t>(d.PmBufSize); }
uint8_t IdModeByte(const DeviceRecord& d) { return static_cast<uint8_t>(d.IdBufSize); }

// ---- Ranges -------------------------------------------------------------------------

void GetOverrideRangePm16(uint32_t* start, uint32_t* end) {
    if (GetAreaRangeMode(0) != kAreaBufferOnly) return;
    const SecureAreaBuffer& b = GeneralSteps().secure;
    // The secure buffer starts at the beginning of the area.
    *start = 0;
    *end = b.length / 2 > 0 ? *start + b.length / 2 - 1 : *start;
}

void GetOverrideRangeDm16(uint32_t* start, uint32_t* end) {
    if (GetAreaRangeMode(1) != kAreaBufferOnly) return;
    const SecureAreaBuffer& b = GeneralSteps().secure;
    *start = 0;
    *end = b.length > 0 ? *start + b.length - 1 : *start;
}

int CheckRowEraseRangePic16(uint32_t start, uint32_t end) {
    const uint32_t row = Dev().tlRowEraseSize;
    if (row == 0) return 54;
    if (end < start || start % row != 0 || (end + 1) % row != 0) return 80;
    if ((end - start + 1) / row == 0) return 80;
    return 0;
}

bool IsMovlwRetlwWord(uint8_t highByte) {
    // The database gives RETLW either as its opcode byte or as the whole word.
    const uint32_t retlw = Dev().Retlw;
    if (retlw == 0x34 || retlw == 0x3400) return (highByte & 0x3C) == 0x34;
    return (highByte & 0x0F) == 0x0C;
}

int CalibrationWordAt(uint32_t wordAddress) {
    const DeviceRecord& d = Dev();
    if (!(d.SpacePreserve & 0x01)) return 0;
    if (wordAddress == d.PmPreserveAddr1) return 1;
    if (d.PmPresOffset2 != 0 && wordAddress == d.PmPreserveAddr1 + d.PmPresOffset2) return 2;
    return 0;
}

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

StepResult StepChipErasePic16() {
    const DeviceRecord& d = Dev();
    return EraseWalk(UsesLongAddress(d), d.IncBeforeBulk, static_cast<uint16_t>(d.ChipEraseSeq));
}

StepResult StepEraseCalib(uint8_t memoryType, uint32_t offset, uint16_t eraseCode) {
    return EraseWalk(memoryType == 0, offset, eraseCode);
}

StepResult StepRowErasePic16(uint32_t start, uint32_t end) {
    const DeviceRecord& d = Dev();
    switch (StepSubState()) {
    case 0: {
        const int check = CheckRowEraseRangePic16(start, end);
        if (check != 0) {
            FailWith(check);
            return kStepDone;
        }
        uint8_t* p = Frames().eraseBytes;
        std::memset(p, 0, sizeof Frames().eraseBytes);
        PutLe32(p, start);
        PutLe16(p + 4, d.tlRowEraseSize);
        PutLe16(p + 6, (end - start + 1) / d.tlRowEraseSize);
        SetLinkTimeout(300);
        PutSetAddressFrame(start * 2);
        SetRowEraseStatus();
        return Send(kStepLinesShow);
    }
    case 1:
        PutEraseKeyFrame(static_cast<uint8_t>(d.tlRowEraseSeq));
        return Send();
    case 2:
        PutShutdownFrame();
        return Send();
    default:
        SetLinkTimeout(kDefaultLinkTimeout);
        return kStepDone;
    }
}

// ---- The block walks: program memory, ID locations, data memory, configuration ----

namespace {

bool PutShutdown() {
    PutShutdownFrame();
    return true;
}

// Program memory: the operation's word range, the cursor counting bytes.
// The programmer's pointer starts at the first byte address, the device's
// program-memory offset moves it on from there, and every block moves it on
// by itself; each block arms its absolute address for a resend.
bool PmArea(uint32_t* start, uint32_t* end, WalkArea* area) {
    if (IsAreaSkipped(0)) return false;
    GetOverrideRangePm16(start, end);
    area->start = *start * 2;
    area->end = *end * 2 + 1;
    return true;
}

bool BeginPmProgram(uint32_t start, uint32_t end, WalkArea* area) {
    if (!PmArea(&start, &end, area)) return false;
    SetProgramPmStatus(start, end);
    return true;
}

bool BeginPmRead(uint32_t start, uint32_t end, WalkArea* area) {
    if (!PmArea(&start, &end, area)) return false;
    SetReadPmStatus(start, end);
    return true;
}

bool PutPmStartAddress(const TransferCursor& c) {
    PutSetAddressFrame(c.address);
    return true;
}

bool PutPmOffsetAdvance(const TransferCursor&) {
    const uint16_t offset = PmOffset16(Dev());
    if (offset == 0) return false;
    PutWordParameterFrame(offset);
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

const BlockWalk kPmProgramWalk{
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

const BlockWalk kPmReadWalk{
    .wordBytes = 2,
    .wordStep = 2,
    .advanceUnit = 2,
    .endExtra = 1,
    .blockSize = BlockSizeRule::Buffer,
    .pointer = BlockPointer::Advances,
    .armRetryAddress = true,
    .progress = WalkProgress::Blocks,
    .progressExtra = 0,
    .begin = BeginPmRead,
    .opening = {PutPmStartAddress, PutPmOffsetAdvance},
    .blockAddress = PmBlockAddress,
    .putBlock = PutReadBlock,
    .takeBlock = TakePmBlock,
    .compare = ComparePmBlock,
    .close = PutShutdown,
};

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
    return true;
}

void PutIdWriteBlock(const TransferCursor& c) { PutIdWriteWordsFrame(0, c.blockLength); }

void TakeIdBlock(const TransferCursor& c) {
    StripReplyParity(c.blockLength, false);
    StoreReplyInIdRead(c.blockLength);
}

void CompareIdBlock(const TransferCursor& c) { CheckIdWords(c.blockLength); }

const BlockWalk kIdProgramWalk{
    .wordBytes = 1,
    .wordStep = 1,
    .endExtra = 1,
    .blockSize = BlockSizeRule::Device,
    .progress = WalkProgress::None,
    .begin = BeginId,
    .opening = {PutIdStartAddress, PutIdMode, PutIdOffsetAdvance},
    .putBlock = PutIdWriteBlock,
    .close = PutShutdown,
};

const BlockWalk kIdReadWalk{
    .wordBytes = 1,
    .wordStep = 1,
    .endExtra = 1,
    .blockSize = BlockSizeRule::Device,
    .progress = WalkProgress::None,
    .begin = BeginId,
    .opening = {PutIdStartAddress, PutIdMode, PutIdOffsetAdvance},
    .putBlock = PutReadBlock,
    .takeBlock = TakeIdBlock,
    .compare = CompareIdBlock,
    .close = PutShutdown,
};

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
    GetOverrideRangeDm16(start, end);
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
    return true;
}

bool PutDmStartAdvance(const TransferCursor& c) {
    if (c.address == 0) return false;
    PutWordParameterFrame(static_cast<uint16_t>(c.address));
    return true;
}

void PutDmWriteBlock(const TransferCursor& c) { PutWriteDataBytesFrame(c.address, 1); }
void PutDmReadBlock(const TransferCursor&) { PutReadDataFrame(); }

void TakeDmBlock(const TransferCursor& c) {
    SetDmReadByte(c.address, static_cast<uint8_t>(TakeReplyWordWithParity(0, false)));
}

void CompareDmBlock(const TransferCursor& c) { CheckDmByte(c.address); }

const BlockWalk kDmProgramWalk{
    .wordBytes = 1,
    .wordStep = 1,
    .advanceUnit = 1,
    .endExtra = 1,
    .blockSize = BlockSizeRule::Device,
    .oneBlockAtLeast = true,
    .pointer = BlockPointer::Stays,
    .progress = WalkProgress::Blocks,
    .progressExtra = 0,
    .begin = BeginDmProgram,
    .opening = {PutDmWindowAddress, PutDmOffsetAdvance, PutDmStartAdvance},
    .putBlock = PutDmWriteBlock,
    .close = PutShutdown,
};

const BlockWalk kDmReadWalk{
    .wordBytes = 1,
    .wordStep = 1,
    .advanceUnit = 1,
    .endExtra = 1,
    .blockSize = BlockSizeRule::Device,
    .oneBlockAtLeast = true,
    .pointer = BlockPointer::Stays,
    .progress = WalkProgress::Blocks,
    .progressExtra = 0,
    .begin = BeginDmRead,
    .opening = {PutDmWindowAddress, PutDmOffsetAdvance, PutDmStartAdvance},
    .putBlock = PutDmReadBlock,
    .takeBlock = TakeDmBlock,
    .compare = CompareDmBlock,
    .close = PutShutdown,
};

// Configuration: one word per block, the cursor counting configuration words
// (the first, and the second on a device with two or more). A read moves the
// programmer's pointer on by itself; a write does not.
void ConfigArea(WalkArea* area) {
    area->start = 0;
    area->end = Dev().FuQuan >= 2 ? 1 : 0;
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
    ReportConfigReadWords()[c.address] = word;
}

void CompareConfigBlock(const TransferCursor& c) { CheckConfigWord(static_cast<uint16_t>(c.address)); }

const BlockWalk kConfigProgramWalk{
    .wordBytes = 1,
    .wordStep = 1,
    .advanceUnit = 1,
    .endExtra = 1,
    .blockSize = BlockSizeRule::Device,
    .pointer = BlockPointer::Stays,
    .progress = WalkProgress::None,
    .begin = BeginConfigProgram,
    .opening = {PutConfigStartAddress},
    .putBlock = PutConfigWriteBlock,
    .close = PutShutdown,
};

const BlockWalk kConfigReadWalk{
    .wordBytes = 1,
    .wordStep = 1,
    .advanceUnit = 1,
    .endExtra = 1,
    .blockSize = BlockSizeRule::Device,
    .pointer = BlockPointer::Advances,
    .progress = WalkProgress::None,
    .begin = BeginConfigRead,
    .opening = {PutConfigStartAddress},
    .putBlock = PutConfigReadBlock,
    .takeBlock = TakeConfigBlock,
    .compare = CompareConfigBlock,
    .close = PutShutdown,
};

}  // namespace

const BlockWalk& MidrangePmWalk(bool read) { return read ? kPmReadWalk : kPmProgramWalk; }

// ---- Program memory -----------------------------------------------------------------

StepResult StepProgramPmPic16(uint32_t start, uint32_t end) {
    const bool encoder = IsEncoderDevice(Dev());
    return RunBlockWalk(encoder ? EncoderPmWalk(false) : kPmProgramWalk, start, end);
}

StepResult StepReadVerifyPmPic16(uint32_t start, uint32_t end) {
    const bool encoder = IsEncoderDevice(Dev());
    return RunBlockWalk(encoder ? EncoderPmWalk(true) : kPmReadWalk, start, end);
}

StepResult StepStoreReadPmPic16(uint32_t start, uint32_t end) {
    if (end >= start) CopyPmReadToImage(static_cast<size_t>(start) * 2, (static_cast<size_t>(end - start) + 1) * 2);
    return kStepDone;
}

// ---- ID locations -------------------------------------------------------------------

StepResult StepTransferIdPic16(uint8_t read) { return RunBlockWalk(read ? kIdReadWalk : kIdProgramWalk, 0, 0); }

StepResult StepStoreReadIdPic16() {
    CopyIdReadToImage();
    return kStepDone;
}

// ---- Data memory --------------------------------------------------------------------

StepResult StepTransferDmPic16(uint8_t read, uint32_t start, uint32_t end) {
    return RunBlockWalk(read ? kDmReadWalk : kDmProgramWalk, start, end);
}

StepResult StepStoreReadDmPic16(uint32_t start, uint32_t end) {
    if (end >= start) CopyDmReadToImage(start, static_cast<size_t>(end - start) + 1);
    return kStepDone;
}

// ---- Configuration word -------------------------------------------------------------

StepResult StepTransferConfigPic16(uint8_t read) {
    return RunBlockWalk(read ? kConfigReadWalk : kConfigProgramWalk, 0, 0);
}

StepResult StepStoreReadConfigPic16() {
    const MidrangeStepState& m = MidrangeSteps();
    SetConfigWord(0, m.readConfig[0]);
    if (Dev().FuQuan >= 2) SetConfigWord(1, m.readConfig[1]);
    return kStepDone;
}

// ---- Calibration word in program memory -----------------------------------------------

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
            return Send();
        case 3:
            m.calibWord1 = TakeReplyWordWithParity(0, false);
            m.calibWord2 = static_cast<uint16_t>(d.PmInitW);
            m.calibKept = true;
            if ((RunSettings().Preferences & kPrefCheckCalibration) &&
                !IsMovlwRetlwWord(static_cast<uint8_t>(m.calibWord1 >> 8)))
                FailWith(56);
            if (d.PmPresOffset2 == 0) {
                StepSubState() = 6;
                continue;
            }
            // The read has moved the address on by one word already.
            if (SendAdvance(d.PmPresOffset2 - 1)) return kStepCallAgain;
            continue;
        case 4:
            PutReadOneWordFrame();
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
    auto putWord = [](uint16_t w) {
        uint8_t bytes[2];
        PutLe16(bytes, w);
        PutWriteWordsFrame(bytes, 2);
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
            return Send();
        case 9:
            if (TakeReplyWordWithParity(0, false) != m.calibWord1) FailWith(56);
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
        if (m.calibBefore[0] != m.calibAfter[0]) FailWith(87);
        else if (quan == 2 && m.calibBefore[1] != m.calibAfter[1]) FailWith(88);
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

}  // namespace

StepResult StepSingleWordRead(uint8_t memoryType, uint32_t offset, uint16_t* result) {
    const DeviceRecord& d = Dev();
    const DeviceFamily family = FamilyOf(d);
    auto fail = [](int code) {
        FailWith(code);
        return kStepDone;
    };
    if (StepSubState() == 0) {
        ConditionFlag() = 0;
        if (family == DeviceFamily::Pic32) return fail(79);
        if (family == DeviceFamily::Pic24) {
            if (memoryType == 0 || memoryType == 3) return fail(79);
            if (LiveProgrammerInfo().versionWord < 0x1105) return fail(26);
        }
        if (IsEncoderDevice(d) || (d.I2cProg & 0x80)) return fail(79);
    }
    if (family == DeviceFamily::Pic18 || family == DeviceFamily::Pic24) {
        switch (StepSubState()) {
        case 0:
            PutSetAddressFrame(offset);
            return Send();
        case 1:
            if (family == DeviceFamily::Pic18) PutReadWordsFrame(2);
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
    return SingleWordWalk(memoryType, offset, nullptr, result);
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
    if (cp == nullptr || cp->settingCount == 0 || cp->word >= 2) return 0;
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
    const uint16_t mask = static_cast<uint16_t>(cp->mask & (cp->word == 0 ? d.CsMaskFu : d.CsMaskFu2));
    return ((words[cp->word] ^ off) & mask) != 0 ? 1 : 0;
}

}  // namespace

StepResult StepTestCodeProtectedPic16() {
    // The test looks at the words the chip gave (step 39), not at the image.
    const MidrangeStepState& m = MidrangeSteps();
    int cp;
    if (ReadsConfigByCommand48(Dev())) {
        FrameBuffers& b = Frames();
        const uint16_t saved = b.configWords[0];
        b.configWords[0] = m.readConfig[0];
        cp = TestConfigByte1Bit7Clear();
        b.configWords[0] = saved;
    } else {
        cp = WordIsCodeProtected(m.readConfig);
    }
    StepHelpers().codeProtected = cp ? 1 : 0;
    ConditionFlag() = cp ? 1 : 0;
    return kStepDone;
}


}  // namespace kiv
