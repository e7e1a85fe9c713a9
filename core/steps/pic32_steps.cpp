#include "steps/pic32_steps.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <span>

#include "device/pe_selection.h"
#include "device/pic32_layout.h"
#include "frames/command_frames.h"
#include "frames/frame_builders.h"
#include "frames/frame_copies.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/result_table.h"
#include "platform/status_lines.h"
#include "steps/block_walker.h"
#include "steps/error_report.h"
#include "steps/executive_steps.h"
#include "steps/general_steps.h"
#include "steps/midrange_internal.h"
#include "steps/step_helpers.h"
#include "steps/steps_state.h"

namespace kiv {

using midrange::Dev;
using midrange::FailWith;
using midrange::Send;

namespace {

// Executive requests travel in the programmer's raw command.
constexpr int kRawCommandCode = 26;
constexpr uint8_t kSubPrepareDownload = 3;
constexpr uint8_t kSubDownloadDone = 4;
constexpr uint8_t kSubAlive = 5;
constexpr uint8_t kSubPrepareCrc = 6;
constexpr uint8_t kSubCrcBlock = 7;
constexpr uint8_t kSubFetchCrc = 8;
constexpr uint16_t kConfigArea = 0x10;     // MemorySpaceMask: configuration
constexpr uint8_t kPic32ErasedByte = 0xFF;  // what a bulk erase leaves in the flash

void PutSubRequest(uint8_t sub) { PutExecutiveRequestFrame({0, kExecutiveRequest, sub}); }

// Status code first, then the status block.
void KeepStatus() {
    Pic32StepState& s = Pic32Steps();
    s.statusCode = GetReplyByte(0, 0);
    for (int i = 0; i < kPic32StatusBlock; ++i) s.statusBlock[i] = GetReplyByte(1, static_cast<uint8_t>(i));
}

// A reply without a status block says nothing good about the chip.
bool StatusByteSet() { return ReplyLength() < 2 || Pic32Steps().statusBlock[0] != 0; }

// The buffer's whole words, never more than one frame carries.
uint16_t BufferBlock() {
    const uint16_t buffer = std::min<uint16_t>(RunProgrammer().bufferSize, kMaxPayload);
    return WholeWordBlockSize(buffer, kPic32WordBytes);
}

StepResult StartBits() {
    if (Cursor().progressOn) return kStepBarStart;
    SetPleaseWaitStatus();
    return kStepLinesShow;
}

StepResult BlockBits() { return Cursor().progressOn ? kStepBarAdvance : kStepCallAgain; }

void ClearCrcFailure() {
    ExecutiveStepState& e = ExecutiveSteps();
    e.crcFailed = false;
    e.crcStart = 0;
    e.crcEnd = 0;
    GeneralSteps().crcVerifyFlag = 0;
}

}  // namespace

Pic32StepState& Pic32Steps() { return StepsRun().pic32; }


// ---- Erase and status --------------------------------------------------------------------

StepResult StepChipErasePic32() {
    if (StepSubState() == 0) {
        std::memset(Frames().eraseBytes, 0, sizeof Frames().eraseBytes);
        PutEraseKeyFrame(static_cast<uint8_t>(Dev().ChipEraseSeq));
        return Send();
    }
    return kStepDone;
}

StepResult StepCheckPic32Status(uint8_t subRequest, int result) {
    if (StepSubState() == 0) {
        PutSubRequest(subRequest);
        return Send();
    }
    KeepStatus();
    // The first request that reaches the part: a programmer that could not
    // carry it out (a status code, not a status block) found no part in
    // programming mode behind its lines.
    if (subRequest == 1 && ReplyLength() >= 2 && Pic32Steps().statusCode != 0) StepHelpers().noAnswer = 1;
    if (StatusByteSet()) FailWith(result);
    else ConditionFlag() = 0;
    return kStepDone;
}

StepResult StepCheckPic32Executive() {
    const StepResult r = StepCheckPic32Status(kSubAlive, kResultPic32ExecutiveNoAnswer);
    if ((r & kStepDone) != 0 && ConditionFlag() != 0) {
        // The last-error text names the executive that was loaded and where its bytes came from.
        const uint32_t n = Dev().tlPeNumber;
        const ExecutiveImage image = n == 'A'   ? ExecutiveImage::Pic32A
                                     : n == 'B' ? ExecutiveImage::Pic32B
                                                : ExecutiveImage::Pic32Default1;
        FormatLastErrorText("%s (phase: %s, command %d (executive request %d, sub-request %d), address %08X)\n"
                            "Programming executive %s: %s",
                            ResultText(kResultPic32ExecutiveNoAnswer), "check after loading", kRawCommandCode,
                            kExecutiveRequest, kSubAlive, static_cast<unsigned>(Dev().tlPeStartAddr),
                            n == 'A' ? "A" : n == 'B' ? "B" : "default", ExecutiveImageSource(image));
    }
    return r;
}

// ---- The executive's load -------------------------------------------------------------------

namespace {

enum LoadState : uint16_t { kLoadPrepare, kLoadPartStart, kLoadBlock, kLoadFinish, kLoadDone };

}  // namespace

StepResult StepLoadPic32Executive() {
    ExecutiveStepState& e = ExecutiveSteps();
    Pic32StepState& s = Pic32Steps();
    TransferCursor& c = Cursor();
    uint16_t& state = StepSubState();
    switch (state) {
    case 0:
        e.block = ProgrammingRequestBlock{};
        SelectPic32Executive(Dev(), e.block, e.parts);
        s.part = 0;
        PutSubRequest(kSubPrepareDownload);
        state = kLoadPartStart;
        SendFrame();
        return kStepCallAgain;
    case kLoadPartStart:
        if (s.part == 0) KeepStatus();
        for (;;) {
            if (s.part >= e.block.pePartCount || s.part >= kExecutivePartSlots) {
                PutSubRequest(kSubDownloadDone);
                state = kLoadFinish;
                SendFrame();
                return kStepCallAgain;
            }
            if (ExecutivePartSize(s.part) >= kPic32WordBytes) break;
            ++s.part;  // an empty part has nothing to send
        }
        c.address = ExecutivePartStart(s.part);
        c.endAddress = c.address + ExecutivePartSize(s.part) - kPic32WordBytes;
        c.blockSize = BufferBlock();
        c.blockLength = 0;
        ShowLoadingPeStatus(c.address, c.endAddress);
        InitBlockProgress(0);
        PutSetAddressFrame(c.address);
        state = kLoadBlock;
        SendFrame();
        return StartBits();
    case kLoadBlock: {
        const uint32_t before = c.address;
        c.address += c.blockLength;
        if (c.blockLength != 0) CountBlockDone();
        if (c.address > c.endAddress || c.address < before) {
            ++s.part;
            state = kLoadPartStart;
            return kStepLinesOff;
        }
        // Whole words up to the part's end: its last word goes too.
        SetNextBlockLength(kPic32WordBytes);
        const auto part = e.parts.part[s.part];
        const uint32_t offset = c.address - ExecutivePartStart(s.part);
        for (uint16_t i = 0; i < c.blockLength; ++i) {
            const size_t at = size_t{offset} + i;
            s.stage[i] = at < part.size() ? part[at] : 0xFF;
        }
        PutWriteWordsFrame(s.stage, c.blockLength);
        PutSetAddressFrameAll(c.address);
        SendFrame();
        return BlockBits();
    }
    case kLoadFinish:
        KeepStatus();
        state = kLoadDone;
        return kStepDone;
    default:
        return kStepDone;
    }
}

// ---- Program memory --------------------------------------------------------------------------

namespace {

template <bool kTail>
uint32_t PmDeviceAddress(uint32_t address) {
    return MapPmAddressPic32(Dev(), address, kTail);
}

bool PmArea(uint32_t start, uint32_t end, bool inTail, WalkArea* area) {
    const DeviceRecord& d = Dev();
    if (IsAreaSkipped(0)) return false;
    if (inTail && !Pic32HasTail(d)) return false;
    if (end < start) return false;
    area->start = start;
    area->end = end;
    area->deviceBlock = kPic32ProgramBlock;
    return true;
}

// The run writes the configuration page itself (step 229) only when the
// configuration is one of its areas.
bool ConfigPageWrittenByConfigStep() { return (Sequencer().areaMask & kConfigArea) != 0; }

template <bool kTail>
bool BeginPmProgram(uint32_t start, uint32_t end, WalkArea* area) {
    const uint32_t programEnd = end;
    if (kTail) {
        // The tail's page that holds the configuration is the configuration
        // step's: the walk stops before it where it ends the tail and steps
        // over it elsewhere. A run without the configuration writes that
        // page here, its program bytes from the image and the configuration
        // words as the erase left them, so that no program byte stays behind.
        end = ConfigPageWrittenByConfigStep() ? ClampPmEndPic32Tail(Dev(), end)
                                              : std::max(end, Pic32ConfigPageEnd(Dev()));
    }
    if (!PmArea(start, end, kTail, area)) return false;
    SetProgramPmStatus(PmDeviceAddress<kTail>(area->start),
                       PmDeviceAddress<kTail>(std::min(area->end, std::max(programEnd, area->start))));
    SetStatusAddressMap(PmDeviceAddress<kTail>);
    return true;
}

template <bool kTail>
bool BeginPmRead(uint32_t start, uint32_t end, WalkArea* area) {
    if (!PmArea(start, end, kTail, area)) return false;
    SetReadPmStatus(PmDeviceAddress<kTail>(area->start), PmDeviceAddress<kTail>(area->end));
    SetStatusAddressMap(PmDeviceAddress<kTail>);
    return true;
}

template <bool kTail>
bool PutPmStart(const TransferCursor& c) {
    PutSetAddressFrame(PmDeviceAddress<kTail>(c.address));
    return true;
}

void PutPmWriteBlock(const TransferCursor& c) { PutPmWriteWordsFrame(c.address, c.blockLength); }

// Whether image byte `at` is one of the configuration words' place (or past
// the program bytes, where they end the boot region).
bool InConfigPlace(const DeviceRecord& d, size_t at) {
    if (at >= Pic32ProgramBytes(d)) return true;
    return Pic32TouchesConfig(d, static_cast<uint32_t>(at), 1);
}

// A tail block: the configuration words' place (reached only when the run
// leaves the configuration out) goes as erased bytes, which leave the erased
// configuration as it is.
void PutPmWriteBlockTail(const TransferCursor& c) {
    const DeviceRecord& d = Dev();
    if (uint64_t{c.address} + c.blockLength <= Pic32ProgramBytes(d) &&
        !Pic32TouchesConfig(d, c.address, c.blockLength))
        return PutPmWriteBlock(c);
    Pic32StepState& s = Pic32Steps();
    const ImageSpan& pm = Frames().pmWrite;
    const uint32_t length = std::min<uint32_t>(c.blockLength, sizeof s.stage);
    for (uint32_t i = 0; i < length; ++i) {
        const size_t at = size_t{c.address} + i;
        s.stage[i] = !InConfigPlace(d, at) && pm.data != nullptr && at < pm.size ? pm.data[at] : kPic32ErasedByte;
    }
    PutWriteWordsFrame(s.stage, static_cast<int>(length));
}
// The configuration page inside the tail is left to the configuration step
// when the run has it.
bool LeaveToConfigStep(const TransferCursor& c) {
    return ConfigPageWrittenByConfigStep() && Pic32TouchesConfigPage(Dev(), c.address, c.blockLength);
}
void PutPmReadBlock(const TransferCursor& c) { PutReadWordsFrame(static_cast<uint8_t>(c.blockLength)); }
void TakePmBlock(const TransferCursor& c) { StoreReplyInPmRead(c.address, WalkReceivedBytes(c)); }
void ComparePmBlock(const TransferCursor& c) { CheckPmWords32(c.address, c.blockLength); }
// In the tail, the configuration words' place is the configuration steps'
// to compare: the words around it are compared as program memory.
void ComparePmBlockTail(const TransferCursor& c) {
    const DeviceRecord& d = Dev();
    if (!Pic32TouchesConfig(d, c.address, c.blockLength)) return ComparePmBlock(c);
    CheckPmWords32Except(c.address, c.blockLength, Pic32ConfigOffset(d), Pic32ConfigBytes(d));
}

template <bool kTail>
constexpr BlockWalk PmProgramWalk() {
    return BlockWalk{
        .wordBytes = 4,
        .wordStep = 4,
        .endExtra = 4,
        .blockSize = BlockSizeRule::DeviceCutToBuffer,
        .pointer = BlockPointer::Advances,
        .armRetryAddress = true,
        .progress = WalkProgress::Blocks,
        .progressExtra = 4,
        .begin = BeginPmProgram<kTail>,
        .opening = {PutPmStart<kTail>},
        .blockAddress = PmDeviceAddress<kTail>,
        .putBlock = kTail ? PutPmWriteBlockTail : PutPmWriteBlock,
        .leaveOut = kTail ? LeaveToConfigStep : nullptr,
    };
}

template <bool kTail>
constexpr BlockWalk PmReadWalk() {
    return BlockWalk{
        .wordBytes = 4,
        .wordStep = 4,
        .endExtra = 4,
        .blockSize = BlockSizeRule::Buffer,
        .pointer = BlockPointer::Advances,
        .armRetryAddress = true,
        .progress = WalkProgress::Blocks,
        .progressExtra = 4,
        .begin = BeginPmRead<kTail>,
        .opening = {PutPmStart<kTail>},
        .blockAddress = PmDeviceAddress<kTail>,
        .putBlock = PutPmReadBlock,
        .takeBlock = TakePmBlock,
        .compare = kTail ? ComparePmBlockTail : ComparePmBlock,
    };
}

const BlockWalk kPmProgramMain = PmProgramWalk<false>();
const BlockWalk kPmProgramTail = PmProgramWalk<true>();
const BlockWalk kPmReadMain = PmReadWalk<false>();
const BlockWalk kPmReadTail = PmReadWalk<true>();

}  // namespace

StepResult StepProgramPmPic32(uint32_t start, uint32_t end, bool inTail) {
    return RunBlockWalk(inTail ? kPmProgramTail : kPmProgramMain, start, end);
}

StepResult StepReadVerifyPmPic32(uint32_t start, uint32_t end, bool inTail) {
    return RunBlockWalk(inTail ? kPmReadTail : kPmReadMain, start, end);
}

StepResult StepStoreReadPmPic32(uint32_t start, uint32_t end) {
    if (end >= start) CopyPmReadToImage(start, size_t{end} + kPic32WordBytes - start);
    return kStepDone;
}

StepResult StepReadBackCrcFailurePic32(bool inTail) {
    const ExecutiveStepState& e = ExecutiveSteps();
    // Without a failure there is nothing to compare; the CRC step said so.
    if (!e.crcFailed || (inTail && !Pic32HasTail(Dev()))) return kStepDone;
    return StepReadVerifyPmPic32(e.crcStart, e.crcEnd, inTail);
}

// ---- CRC check by the executive ----------------------------------------------------------------

namespace {

enum CrcState : uint16_t { kCrcStart, kCrcNextBlock, kCrcFetch, kCrcCompare };

}  // namespace

StepResult StepVerifyPmCrcPic32(uint32_t start, uint32_t end, bool inTail) {
    ExecutiveStepState& e = ExecutiveSteps();
    Pic32StepState& s = Pic32Steps();
    TransferCursor& c = Cursor();
    const DeviceRecord& d = Dev();
    uint16_t& state = StepSubState();
    StepResult bits = kStepCallAgain;
    if (state == kCrcStart) {
        ClearCrcFailure();
        ConditionFlag() = 0;
        if (IsAreaSkipped(0) || (inTail && !Pic32HasTail(d)) || end < start) return kStepDone;
        c.address = start;
        c.endAddress = end;
        c.blockSize = kPic32CrcBlock;
        c.blockLength = 0;
        SetVerifyPmCrcStatus(MapPmAddressPic32(d, start, inTail), MapPmAddressPic32(d, end, inTail));
        InitBlockProgress(kPic32WordBytes);
        bits = StartBits();
        state = kCrcNextBlock;
        if (d.tlPeNumber != kPic32ExecutiveWithoutCrcPrepare) {
            PutSubRequest(kSubPrepareCrc);
            SendFrame();
            return bits;
        }
    }
    for (;;) {
        switch (state) {
        case kCrcCompare: {
            KeepStatus();
            if (s.statusCode != 0) {
                FailWith(kResultPic32ExecutiveNoAnswer);
                FormatLastErrorText("%s (phase: %s, command %d (executive request %d, sub-request %d), "
                                    "address %08X, %u bytes)",
                                    ResultText(kResultPic32ExecutiveNoAnswer),
                                    inTail ? "CRC check of the boot flash" : "CRC check of program memory",
                                    kRawCommandCode, kExecutiveRequest, kSubFetchCrc,
                                    static_cast<unsigned>(MapPmAddressPic32(d, c.address, inTail)),
                                    static_cast<unsigned>(c.blockLength));
                return kStepDone;
            }
            // A reply without the executive's CRC is a difference, never a match.
            const uint16_t theirs = static_cast<uint16_t>(s.statusBlock[1] | (s.statusBlock[2] << 8));
            if (ReplyLength() < 4 || theirs != s.imageCrc) {
                Errors().parityErrors = 1;
                e.crcFailed = true;
                e.crcStart = c.address;
                e.crcEnd = c.address + c.blockLength - kPic32WordBytes;
                GeneralSteps().crcVerifyFlag = 1;
                return kStepDone;
            }
            state = kCrcNextBlock;
            continue;
        }
        case kCrcNextBlock: {
            const uint32_t before = c.address;
            if (c.blockLength != 0) {
                c.address += c.blockLength;
                CountBlockDone();
                bits |= BlockBits();
            }
            if (c.address > c.endAddress || c.address < before) return kStepDone | bits;
            SetNextBlockLength(kPic32WordBytes);
            // The configuration words inside the tail are the configuration
            // steps' to check: a block stops before them and the next one
            // starts behind them.
            if (inTail && Pic32TouchesConfig(d, c.address, c.blockLength)) {
                const uint32_t config = Pic32ConfigOffset(d);
                if (c.address < config) {
                    c.blockLength = static_cast<uint16_t>(config - c.address);
                } else {
                    c.address = config + Pic32ConfigBytes(d);
                    if (c.address > c.endAddress) return kStepDone | bits;
                    SetNextBlockLength(kPic32WordBytes);
                }
            }
            const uint32_t a = MapPmAddressPic32(d, c.address, inTail);
            PutExecutiveAddressRequest(kSubCrcBlock, a, c.blockLength);
            state = kCrcFetch;
            SendFrame();
            return bits;
        }
        case kCrcFetch:
            s.imageCrc = ComputeCrc16(c.address, c.blockLength);
            PutSubRequest(kSubFetchCrc);
            state = kCrcCompare;
            SendFrame();
            return kStepCallAgain;
        default:
            return kStepDone;
        }
    }
}

// ---- Configuration ------------------------------------------------------------------------------

StepResult StepProgramConfigPic32() {
    const DeviceRecord& d = Dev();
    Pic32StepState& s = Pic32Steps();
    TransferCursor& c = Cursor();
    const uint32_t configBytes = std::min<uint32_t>(Pic32ConfigBytes(d), 2 * kPic32ConfigMax);
    uint16_t& state = StepSubState();
    if (state == 0) {
        if (!Pic32HasTail(d) || configBytes == 0 || !Pic32ConfigInBoot(d)) return kStepDone;
        c.address = Pic32ConfigPageStart(d);
        c.endAddress = Pic32ConfigPageEnd(d);
        c.blockSize = std::min<uint16_t>(kPic32ProgramBlock, BufferBlock());
        c.blockLength = 0;
        c.blocksDone = 0;
        SetProgramConfigStatus();
        SetPleaseWaitStatus();
        PutSetAddressFrame(MapTailAddressPic32(d, c.address));
        state = 1;
        SendFrame();
        return kStepLinesShow;
    }
    const uint32_t before = c.address;
    c.address += c.blockLength;
    if (c.address > c.endAddress || c.address < before) return kStepDone;
    SetNextBlockLength(kPic32WordBytes);
    CountBlockDone();
    // The page's program bytes come from the image, the configuration
    // words' place holds the configuration values (low byte first).
    const ImageSpan& pm = Frames().pmWrite;
    const uint8_t blank = static_cast<uint8_t>(d.PmInitW);
    const uint32_t config = Pic32ConfigOffset(d);
    for (uint32_t i = 0; i < c.blockLength; ++i) {
        const size_t at = size_t{c.address} + i;
        if (at >= config && at < size_t{config} + configBytes) {
            const size_t k = (at - config) / 2;
            const uint16_t value = k < kConfigWordCount ? RunConfigWords()[k] : 0xFFFF;
            s.stage[i] = static_cast<uint8_t>((at - config) % 2 == 0 ? value : value >> 8);
        } else {
            s.stage[i] = pm.data != nullptr && at < pm.size ? pm.data[at] : blank;
        }
    }
    PutWriteWordsFrame(s.stage, c.blockLength);
    PutSetAddressFrameAll(MapTailAddressPic32(d, c.address));
    SendFrame();
    return kStepCallAgain;
}

StepResult StepReadVerifyConfigPic32() {
    const DeviceRecord& d = Dev();
    const uint32_t configBytes = std::min<uint32_t>(Pic32ConfigBytes(d), 2 * kPic32ConfigMax);
    if (configBytes == 0) return kStepDone;
    switch (StepSubState()) {
    case 0:
        SetReadConfigStatus();
        SetPleaseWaitStatus();
        PutSetAddressFrame(Pic32ConfigDeviceAddress(d));
        return Send(kStepLinesShow);
    case 1:
        PutReadWordsFrame(static_cast<uint8_t>(configBytes));
        // A resend starts at the configuration again.
        PutSetAddressFrameAll(Pic32ConfigDeviceAddress(d));
        return Send();
    default: {
        Pic32StepState& s = Pic32Steps();
        for (uint32_t i = 0; 2 * i < configBytes; ++i) {
            s.readConfig[i] = GetReplyWord(static_cast<uint16_t>(2 * i));
            NoteConfigWordRead(i, s.readConfig[i]);
        }
        // Words the reply did not carry compare as 0, never as a match.
        CompareConfigWords32(static_cast<uint16_t>(configBytes));
        return kStepDone;
    }
    }
}

StepResult StepStoreReadConfigPic32() {
    const DeviceRecord& d = Dev();
    const uint32_t words = std::min<uint32_t>(Pic32ConfigBytes(d), 2 * kPic32ConfigMax) / 2;
    const Pic32StepState& s = Pic32Steps();
    for (uint32_t i = 0; i < words; ++i) SetConfigWord(static_cast<int>(i), s.readConfig[i]);
    // Where the image's program memory holds the configuration's place, it
    // gets the same values, so that a saved file has one value per address.
    if (Pic32ConfigInBoot(d)) {
        const ImageSpan& pm = Frames().pmWrite;
        for (uint32_t i = 0; i < 2 * words; ++i) {
            const size_t at = size_t{Pic32ConfigOffset(d)} + i;
            if (pm.data != nullptr && at < pm.size)
                pm.data[at] = static_cast<uint8_t>(i % 2 == 0 ? s.readConfig[i / 2] : s.readConfig[i / 2] >> 8);
        }
    }
    return kStepDone;
}

}  // namespace kiv
