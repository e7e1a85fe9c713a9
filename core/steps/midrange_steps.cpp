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

bool IsEncoder(const DeviceRecord& d) { return (d.KeeProg & 0x80) != 0; }

uint16_t PmOffset16(const DeviceRecord& d) { return static_cast<uint16_t>(d.PmStAddr); }

uint32_t Less(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

// Address 0 (or any word address) by the long or the short form.
void PutAddress(uint32_t wordAddress, bool longForm) {
    if (longForm) PutSetAddressFrame(wordAddress * 2);
    else PutSetWordAddressFrame(static_cast<uint16_t>(wordAddress));
}

void PutConfigAddress() { PutAddress(ConfigAddress16(Dev()), UsesLongAddress(Dev())); }

uint16_t BlockSizeForTransfer() {
    const uint16_t buffer = std::min<uint16_t>(LiveProgrammerInfo().bufferSize, kMaxBlockBytes);
    return WholeWordBlockSize(buffer, 2);
}

StepResult ProgressOrPleaseWait() {
    if (Cursor().progressOn) return kStepBarStart;
    SetPleaseWaitStatus();
    return kStepLinesShow;
}

StepResult ProgressStep() { return Cursor().progressOn ? kStepBarAdvance : kStepCallAgain; }

void StartCursor(uint32_t address, uint32_t endAddress, uint16_t blockSize) {
    TransferCursor& c = Cursor();
    c.address = address;
    c.endAddress = endAddress;
    c.blockSize = blockSize;
    c.blockLength = 0;
}

// Starts the program-memory walk over the operation's word range (the cursor
// counts bytes); false when the area is skipped in this pass.
bool BeginPmWalk(uint32_t* start, uint32_t* end) {
    if (IsAreaSkipped(0)) return false;
    GetOverrideRangePm16(start, end);
    StartCursor(*start * 2, *end * 2 + 1, BlockSizeForTransfer());
    return true;
}

// Sends the walk's first frame, built by the caller, with the progress shown.
StepResult SendWalkStart() {
    InitBlockProgress(0);
    return Send(ProgressOrPleaseWait());
}

// Moves the program-memory walk past the block just done; true when another
// block follows (its length then set).
bool NextPmBlock() {
    AdvanceBlockAddress();
    CountBlockDone();
    if (Cursor().address > Cursor().endAddress) return false;
    SetNextBlockLength(1);
    return true;
}

// Sends the block frame the caller built, followed by the address of the
// block after it. The sub-state stays: the next call handles the answer.
StepResult SendPmBlock(const DeviceRecord& d) {
    PutSetAddressFrameAll(Cursor().address + PmOffset16(d) * 2u);
    SendFrame();
    return ProgressStep();
}

// Strips the parity of the reply's words in place.
void StripReplyParity(uint16_t length, bool countErrors) {
    for (uint16_t i = 0; i + 1 < length; i += 2) TakeReplyWordWithParity(i, countErrors);
}

}  // namespace

MidrangeStepState& MidrangeSteps() {
    static MidrangeStepState state;
    return state;
}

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

// ---- Program memory -----------------------------------------------------------------

StepResult StepProgramPmPic16(uint32_t start, uint32_t end) {
    const DeviceRecord& d = Dev();
    TransferCursor& c = Cursor();
    for (;;) {
        switch (StepSubState()) {
        case 0:
            if (!BeginPmWalk(&start, &end)) return kStepDone;
            PutSetAddressFrame(c.address);
            SetProgramPmStatus(start, end);
            return SendWalkStart();
        case 1:
            if (SendAdvance(PmOffset16(d))) return kStepCallAgain;
            continue;
        case 2:
            PutModeParametersFrame(false, PmModeByte(d));
            return Send();
        case 3:
            if (NextPmBlock()) {
                if (!PutPmWriteWordsKeepingCalibration(c.address, c.blockLength))
                    PutPmWriteWordsFrame(c.address, c.blockLength);
                return SendPmBlock(d);
            }
            // The encoder keeps its supply for the steps that follow.
            if (IsEncoder(d)) return kStepDone;
            PutShutdownFrame();
            return Send();
        default:
            return kStepDone;
        }
    }
}

StepResult StepReadVerifyPmPic16(uint32_t start, uint32_t end) {
    const DeviceRecord& d = Dev();
    TransferCursor& c = Cursor();
    for (;;) {
        switch (StepSubState()) {
        case 0:
            if (!BeginPmWalk(&start, &end)) return kStepDone;
            if (IsEncoder(d)) PutTargetOptionsFrame(false, true);
            else PutSetAddressFrame(c.address);
            SetReadPmStatus(start, end);
            return SendWalkStart();
        case 1:
            if (SendAdvance(PmOffset16(d))) return kStepCallAgain;
            continue;
        case 2:
            if (c.blockLength > 0) {
                StripReplyParity(c.blockLength, true);
                StoreReplyInPmRead(c.address, c.blockLength);
                ExcludeCalibrationFromCompare(c.address, c.blockLength);
                CheckPmWordsWithSerialReset(c.address, c.blockLength);
            }
            if (NextPmBlock()) {
                PutReadWordsFrame(static_cast<uint8_t>(c.blockLength));
                return SendPmBlock(d);
            }
            PutShutdownFrame();
            return Send();
        default:
            return kStepDone;
        }
    }
}

StepResult StepStoreReadPmPic16(uint32_t start, uint32_t end) {
    if (end >= start) CopyPmReadToImage(static_cast<size_t>(start) * 2, (static_cast<size_t>(end - start) + 1) * 2);
    return kStepDone;
}

// ---- ID locations -------------------------------------------------------------------

StepResult StepTransferIdPic16(uint8_t read) {
    const DeviceRecord& d = Dev();
    const uint8_t size = static_cast<uint8_t>(std::min<uint32_t>(d.IdSize, kMaxBlockBytes));
    switch (StepSubState()) {
    case 0:
        if (d.IdSize == 0) return kStepDone;
        PutAddress(0, UsesLongAddress(d));
        SetPleaseWaitStatus();
        return Send(kStepLinesShow);
    case 1:
        PutModeParametersFrame(false, IdModeByte(d));
        return Send();
    case 2:
        PutWordParameterFrame(static_cast<uint16_t>(IdOffset16(d)));
        return Send();
    case 3:
        if (read) PutReadWordsFrame(size);
        else PutIdWriteWordsFrame(0, size);
        return Send();
    case 4:
        if (read) {
            StripReplyParity(size, false);
            StoreReplyInIdRead(size);
            CheckIdWords(size);
        }
        PutShutdownFrame();
        return Send();
    default:
        return kStepDone;
    }
}

StepResult StepStoreReadIdPic16() {
    CopyIdReadToImage();
    return kStepDone;
}

// ---- Data memory --------------------------------------------------------------------

StepResult StepTransferDmPic16(uint8_t read, uint32_t start, uint32_t end) {
    const DeviceRecord& d = Dev();
    MidrangeStepState& m = MidrangeSteps();
    for (;;) {
        switch (StepSubState()) {
        case 0:
            if (d.DmSize == 0 || IsAreaSkipped(1)) return kStepDone;
            GetOverrideRangeDm16(&start, &end);
            StartCursor(start, end, 1);
            PutSetAddressFrame(0);
            if (read) SetReadDmStatus(start, end);
            else SetProgramDmStatus(start, end);
            return SendWalkStart();
        case 1:
            PutWordParameterFrame(static_cast<uint16_t>(DmOffset16(d)));
            return Send();
        case 2:
            m.currentDm = start;
            if (SendAdvance(start)) return kStepCallAgain;
            continue;
        case 3:
            if (read) PutReadDataFrame();
            else PutWriteDataBytesFrame(m.currentDm, 1);
            return Send();
        case 4: {
            if (read) {
                const uint16_t word = TakeReplyWordWithParity(0, false);
                SetDmReadByte(m.currentDm, static_cast<uint8_t>(word));
                CheckDmByte(m.currentDm);
            }
            ++m.currentDm;
            CountBlockDone();
            if (m.currentDm <= end && m.currentDm != 0) {
                PutWordParameterFrame(1);
                SendFrame();
                StepSubState() = 3;
                return ProgressStep();
            }
            PutShutdownFrame();
            return Send();
        }
        default:
            return kStepDone;
        }
    }
}

StepResult StepStoreReadDmPic16(uint32_t start, uint32_t end) {
    if (end >= start) CopyDmReadToImage(start, static_cast<size_t>(end - start) + 1);
    return kStepDone;
}

// ---- Configuration word -------------------------------------------------------------

namespace {

// Configuration word `index` as the chip gave it: kept for the store and the
// report, and compared.
void TakeConfigWord(uint16_t index) {
    const uint16_t word = TakeReplyWordWithParity(0, false);
    MidrangeSteps().readConfig[index] = word;
    ReportConfigReadWords()[index] = word;
    CheckConfigWord(index);
}

}  // namespace

StepResult StepTransferConfigPic16(uint8_t read) {
    const DeviceRecord& d = Dev();
    for (;;) {
        switch (StepSubState()) {
        case 0:
            PutConfigAddress();
            if (read) SetReadConfigStatus();
            else SetProgramConfigStatus();
            SetPleaseWaitStatus();
            return Send(kStepLinesShow);
        case 1:
            if (!read) {
                LoadConfigWordsToSend();
                PutConfigWordFrame(0);
            } else if (ReadsConfigByCommand48(d)) {
                PutReadConfigFrame();
            } else {
                PutReadOneWordFrame();
            }
            return Send();
        case 2:
            if (read) TakeConfigWord(0);
            if (d.FuQuan < 2) {
                StepSubState() = 5;
                continue;
            }
            if (!read) {
                PutWordParameterFrame(1);
                return Send();
            }
            Skip();
            continue;
        case 3:
            if (read) PutReadOneWordFrame();
            else PutConfigWordFrame(1);
            return Send();
        case 4:
            if (read) TakeConfigWord(1);
            Skip();
            continue;
        case 5:
            PutShutdownFrame();
            return Send();
        default:
            return kStepDone;
        }
    }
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
        if (IsEncoder(d) || (d.I2cProg & 0x80)) return fail(79);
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

void ResetMidrangeStepState() { MidrangeSteps() = MidrangeStepState{}; }

}  // namespace kiv
