/*
 * Runs the 24-bit family's programming-executive steps, each a small state machine driven by
 * StepSubState() that sends one frame per call and reads the reply on the next. The entry check
 * and set-up send an address frame to 0 and then a kExecutiveRequest frame with their sub-code.
 * StepReadDiagnosticData keeps the device bytes named by the record in ExecutiveSteps().saved, and
 * WalkExecutive patches them into every block it loads or verifies. The load or verify walk and
 * the CRC walk share the run's Cursor() and ExecutiveSteps(). A failing CRC block's range is kept
 * there for StepReadBackCrcFailure to read back.
 */
#include "steps/executive_steps.h"

#include <algorithm>
#include <cstring>

#include "device/pic24_layout.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/status_lines.h"
#include "steps/general_steps.h"
#include "steps/midrange_internal.h"
#include "steps/pic24_steps.h"
#include "steps/block_walker.h"
#include "steps/step_helpers.h"
#include "steps/steps_state.h"

namespace kiv {

using midrange::Dev;
using midrange::FailWith;
using midrange::Send;

namespace {

// Sub-codes that follow kExecutiveRequest: set-up, CRC of an address range, and the enhanced-entry
// check.
constexpr uint8_t kSubSetup = 9;
constexpr uint8_t kSubCrc = 10;
constexpr uint8_t kSubEntryCheck = 11;
// Image bytes per CRC request: at 3 bytes per word, 2048 words go in one request.
constexpr uint16_t kCrcBlockBytes = 6144;

// The block size of the executive walks: the page cut to the buffer, in whole words.
uint16_t PageBlock() {
    // The block is the device record's page (BufferSize), or the programmer's buffer when the
    // record gives none, whichever is smaller, and never above kMaxPayload, cut to whole 3-byte
    // words.
    const uint16_t buffer = std::min<uint16_t>(RunProgrammer().bufferSize, kMaxPayload);
    const uint32_t page = Dev().BufferSize != 0 ? Dev().BufferSize : buffer;
    return WholeWordBlockSize(static_cast<uint16_t>(std::min<uint32_t>(page, buffer)), 3);
}

// Capping at ReplyLength() keeps a short reply from being read past its end.
uint16_t Received(uint16_t wanted) { return std::min<uint16_t>(wanted, ReplyLength()); }

// Resets the request block before the selection fills it, so each walk starts from the device's
// choice of executive image and parts.
void SelectForRun() {
    ExecutiveStepState& s = ExecutiveSteps();
    s.block = ProgrammingRequestBlock{};
    SelectPic24Executive(Dev(), s.block, s.parts);
}

uint32_t PartSize(int k) { return ExecutivePartSize(k); }
uint32_t PartStart(int k) { return ExecutivePartStart(k); }
// End address of part k, taken 2 below the span's end; the walks stop once the cursor passes it.
uint32_t PartEnd(int k) { return PartStart(k) + Pic24AddressSpan(PartSize(k)) - 2; }

// The part's bytes of the block at `address`, with the saved device bytes
// patched in when the block is theirs.
void ExpectedBlock(int k, uint32_t address, uint16_t length, uint8_t* out) {
    const ExecutiveStepState& s = ExecutiveSteps();
    const auto part = s.parts.part[k];
    // The offset into the part's bytes comes from the address distance from the part's start.
    // Bytes past the part's end are filled with 0xFF.
    const uint32_t offset = Pic24ImageOffset(address - PartStart(k));
    for (uint16_t i = 0; i < length; ++i) {
        const size_t at = size_t{offset} + i;
        out[i] = at < part.size() ? part[at] : 0xFF;
    }
    const SavedPageData& saved = s.saved;
    // Patches only the block whose address equals the saved page address, and only the bytes that
    // fall inside `length`.
    if (saved.count != 0 && saved.blockAddress == address) {
        for (uint8_t i = 0; i < saved.count && saved.offset + i < length; ++i) out[saved.offset + i] = saved.bytes[i];
    }
}

// The last-error text names the executive in use and where its bytes came from.
void NameImage() {
    const uint32_t id = ExecutiveSteps().block.peExpectedId;
    ExecutiveImage image = ExecutiveImage::Id203;
    // Any id not listed here names the Id203 image in the error text.
    if (id == 187) image = ExecutiveImage::Id187;
    else if (id == 204) image = ExecutiveImage::Id204;
    else if (id == 221) image = ExecutiveImage::Id221Part1;
    else if (id == 222) image = ExecutiveImage::Id222Part1;
    FormatLastErrorText("Programming executive %u: %s", static_cast<unsigned>(id), ExecutiveImageSource(image));
}

}  // namespace

void PutExecutiveAddressRequest(uint8_t sub, uint32_t address, uint16_t count) {
    // Frame layout: 0, request code, sub-code, address low byte first (4 bytes), count low byte
    // first (2 bytes).
    PutExecutiveRequestFrame({0, kExecutiveRequest, sub, static_cast<uint8_t>(address),
                              static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address >> 16),
                              static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(count),
                              static_cast<uint8_t>(count >> 8)});
}

uint32_t ExecutivePartStart(int k) { return ExecutiveSteps().block.peLoadOffset[k]; }
uint32_t ExecutivePartSize(int k) { return static_cast<uint32_t>(ExecutiveSteps().parts.part[k].size()); }

ExecutiveStepState& ExecutiveSteps() { return StepsRun().executive; }


// ---- Enhanced entry and set-up ----------------------------------------------------------

StepResult StepCheckEnhancedEntry() {
    switch (StepSubState()) {
    case 0:
        PutSetAddressFrame(0);
        return Send();
    case 1:
        PutExecutiveRequestFrame({0, kExecutiveRequest, kSubEntryCheck, 0});
        return Send();
    default:
        // Bit 0 of reply byte 2 set, or a reply shorter than 3 bytes, means the part did not enter
        // enhanced mode. The run then gets that result and the condition flag is cleared.
        if ((GetReplyByte(2, 0) & 0x01) != 0 || ReplyLength() < 3) {
            SetRunResult(kResultEnhancedIcspEntry);
            ConditionFlag() = 0;
        } else {
            ConditionFlag() = 1;
        }
        return kStepDone;
    }
}

StepResult StepSendExecutiveSetup() {
    switch (StepSubState()) {
    case 0:
        PutSetAddressFrame(0);
        return Send();
    case 1:
        // The set-up carries the low byte of the record's tlPeEraseSeq; the remaining bytes are
        // zero.
        PutExecutiveRequestFrame({0, kExecutiveRequest, kSubSetup, static_cast<uint8_t>(Dev().tlPeEraseSeq), 0, 0, 0, 0});
        return Send();
    default:
        return kStepDone;
    }
}

// ---- Saved device data -----------------------------------------------------------------------

StepResult StepReadDiagnosticData() {
    const DeviceRecord& d = Dev();
    ExecutiveStepState& s = ExecutiveSteps();
    switch (StepSubState()) {
    case 0:
        s.saved = SavedPageData{};
        // A record with no saved bytes clears the condition flag and reads nothing, so the walks
        // patch nothing.
        if (d.tlPeSaveQuan == 0) {
            ConditionFlag() = 0;
            return kStepDone;
        }
        // A count the record cannot hold fails before anything is read or loaded.
        if (d.tlPeSaveQuan > kSavedBytesMax || d.tlPeSavePageOffset + d.tlPeSaveQuan > PageBlock()) {
            FailWith(kResultInvalidCalibrationData);
            return kStepDone;
        }
        // Reads the page at the executive's start plus the save page address.
        PutSetAddressFrame(d.tlPeStartAddr + d.tlPeSavePageAddr);
        return Send();
    case 1:
        PutReadWordsFrame(static_cast<uint8_t>(PageBlock()));
        PutSetAddressFrameAll(d.tlPeStartAddr + d.tlPeSavePageAddr);
        return Send();
    default: {
        const uint16_t got = Received(PageBlock());
        PackWordsSwapB(Link().reply + 1, got);
        // The bytes must lie inside what came back.
        if (d.tlPeSavePageOffset + d.tlPeSaveQuan > got) {
            FailWith(kResultInvalidCalibrationData);
            return kStepDone;
        }
        // The page address is kept without tlPeStartAddr, because ExpectedBlock compares it with
        // walk addresses that are also taken without the base.
        s.saved.count = static_cast<uint8_t>(d.tlPeSaveQuan);
        s.saved.blockAddress = d.tlPeSavePageAddr;
        s.saved.offset = d.tlPeSavePageOffset;
        for (uint8_t i = 0; i < s.saved.count; ++i)
            s.saved.bytes[i] = GetReplyByte(static_cast<uint16_t>(s.saved.offset + i), 0);
        ConditionFlag() = 0;
        return kStepDone;
    }
    }
}

// ---- Load and verify -------------------------------------------------------------------------

namespace {

// One call of the walk over the executive's parts: an address frame per
// part, then one block per call (command 2 to load, 3 to verify).
StepResult WalkExecutive(bool verify) {
    ExecutiveStepState& s = ExecutiveSteps();
    TransferCursor& c = Cursor();
    const uint32_t base = Dev().tlPeStartAddr;
    uint16_t& state = StepSubState();
    // State 0 runs once per walk: it picks the parts, restarts at part 0 and clears the flag.
    // After that, 1 sends a part's address frame, 2 sends a block, 3 handles the reply, and 4 ends
    // the walk.
    if (state == 0) {
        SelectForRun();
        s.part = 0;
        ConditionFlag() = 0;
        FormatStatusLine1("Loading PE");
        SetPleaseWaitStatus();
        state = 1;
    }
    for (;;) {
        if (state == 1) {
            // The part's walk starts: its address frame.
            if (s.part >= s.block.pePartCount || s.part >= kExecutivePartSlots) {
                state = 4;
                return kStepLinesOff;
            }
            c.address = PartStart(s.part);
            c.endAddress = PartEnd(s.part);
            c.blockSize = PageBlock();
            c.blockLength = 0;
            PutSetAddressFrame(base + c.address);
            state = 2;
            SendFrame();
            // Only the first part switches the status lines on.
            return s.part == 0 ? kStepLinesShow : kStepCallAgain;
        }
        if (state == 3 && verify) {
            // The block just read, against the part with the saved bytes in.
            const uint16_t got = WalkReceivedBytes(c);
            PackWordsSwapB(Link().reply + 1, got);
            uint8_t expected[256];
            ExpectedBlock(s.part, c.address, c.blockLength, expected);
            // A reply shorter than the block counts as a difference. A failing block sets the
            // result and the flag, but the walk still goes on to the end of every part.
            bool differs = got < c.blockLength;
            for (uint16_t i = 0; i < got && !differs; ++i) differs = GetReplyByte(i, 0) != expected[i];
            if (differs) {
                SetRunResult(kResultExecutiveVerifyFailed);
                NameImage();
                ConditionFlag() = 1;
            }
        }
        if (state == 3) {
            c.address += Pic24AddressSpan(c.blockLength);
            state = 2;
        }
        if (state == 2) {
            if (c.address > c.endAddress) {
                ++s.part;
                state = 1;
                continue;
            }
            // Image bytes left up to and including the last word. The block takes that count or
            // the block size, whichever is smaller.
            const uint32_t left = Pic24ImageOffset(c.endAddress + 2 - c.address);
            c.blockLength = static_cast<uint16_t>(std::min<uint32_t>(c.blockSize, left));
            if (verify) {
                PutReadWordsFrame(static_cast<uint8_t>(c.blockLength));
                PutSetAddressFrameAll(base + c.address);
            } else {
                ExpectedBlock(s.part, c.address, c.blockLength, s.stage);
                // The load sends the expected bytes, saved ones included, packed into the stage
                // buffer.
                PackWordsSwapA(s.stage, c.blockLength);
                PutWriteWordsFrame(s.stage, c.blockLength);
            }
            state = 3;
            SendFrame();
            return kStepCallAgain;
        }
        return kStepDone;
    }
}

}  // namespace

StepResult StepLoadExecutive() { return WalkExecutive(false); }
StepResult StepVerifyExecutive() { return WalkExecutive(true); }

// ---- CRC check of program memory --------------------------------------------------------------

StepResult StepVerifyPmCrcPic24(uint32_t start, uint32_t end, bool inTail) {
    ExecutiveStepState& s = ExecutiveSteps();
    TransferCursor& c = Cursor();
    const DeviceRecord& d = Dev();
    uint16_t& state = StepSubState();
    switch (state) {
    case 0:
        // When the tail is asked for and the device has none, the step clears the CRC flags and
        // sends nothing.
        if (inTail && !Pic24HasTail(d)) {
            s.crcFailed = false;
            GeneralSteps().crcVerifyFlag = 0;
            ConditionFlag() = 0;
            return kStepDone;
        }
        PutShutdownFrame();
        return Send();
    case 1: {
        s.crcFailed = false;
        GeneralSteps().crcVerifyFlag = 0;
        ConditionFlag() = 0;
        if (IsAreaSkipped(0)) return kStepDone;
        // Stops when LimitBelowPic24ConfigPage rejects the range; otherwise `end` comes back as it
        // was limited.
        if (!LimitBelowPic24ConfigPage(d, RunLayout(), start, &end)) return kStepDone;
        c.address = start;
        c.endAddress = end;
        c.blockSize = kCrcBlockBytes;
        c.blockLength = 0;
        SetVerifyPmCrcStatus(MapTailAddressPic24(d, start, inTail), MapTailAddressPic24(d, end, inTail));
        SetPleaseWaitStatus();
        PutSetAddressFrame(0);
        state = 2;
        SendFrame();
        return kStepLinesShow;
    }
    case 3: {
        // The executive's CRC against the image's: a reply without one is a difference.
        const bool answered = ReplyLength() >= 4 && GetReplyByte(0, 0) == 0;
        const uint16_t theirs = static_cast<uint16_t>(GetReplyByte(2, 0) | (GetReplyByte(3, 0) << 8));
        if (!answered || theirs != s.imageCrc) {
            // The first failing block ends the walk. Its address range is kept for the read-back,
            // and parityErrors is set to 1.
            Errors().parityErrors = 1;
            s.crcFailed = true;
            s.crcStart = c.address;
            s.crcEnd = c.address + Pic24AddressSpan(c.blockLength) - 2;
            GeneralSteps().crcVerifyFlag = 1;
            state = 4;
            break;
        }
        c.address += Pic24AddressSpan(c.blockLength);
        state = 2;
        [[fallthrough]];
    }
    case 2:
        // `c.address < start` catches a 32-bit wrap of the cursor past the top of the address
        // space.
        if (c.address > c.endAddress || c.address < start) {
            state = 4;
            break;
        }
        {
            const uint32_t left = Pic24ImageOffset(c.endAddress + 2 - c.address);
            c.blockLength = static_cast<uint16_t>(std::min<uint32_t>(c.blockSize, left));
            // The request carries the address mapped for the tail, while the CRC is taken from the
            // image at the unmapped address.
            const uint32_t mapped = MapTailAddressPic24(d, c.address, inTail);
            const uint32_t words = c.blockLength / 3u;
            s.imageCrc = ComputeCrc16Packed24(Pic24ImageOffset(c.address), c.blockLength);
            PutExecutiveAddressRequest(kSubCrc, mapped, static_cast<uint16_t>(words));
            state = 3;
            SendFrame();
            return kStepCallAgain;
        }
    default:
        break;
    }
    // Every path that reaches state 4 sends a shutdown frame; the call after that returns
    // kStepDone.
    if (state == 4) {
        PutShutdownFrame();
        state = 5;
        SendFrame();
        return kStepCallAgain;
    }
    return kStepDone;
}

StepResult StepReadBackCrcFailure(bool inTail) {
    const ExecutiveStepState& s = ExecutiveSteps();
    // Without a failure there is nothing to compare; the CRC step said so.
    if (!s.crcFailed || (inTail && !Pic24HasTail(Dev()))) return kStepDone;
    return StepReadVerifyPmPic24(s.crcStart, s.crcEnd, inTail);
}

}  // namespace kiv
