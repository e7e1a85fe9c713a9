#include "steps/block_walker.h"

#include <algorithm>

#include "platform/status_lines.h"
#include "link/link.h"
#include "link/programmer_info.h"

namespace kiv {

namespace {

// The sub-states after the opening frames.
struct WalkStates {
    uint16_t entry;  // the first block
    uint16_t next;   // the reply of a block, then the next block
    uint16_t block;  // a block whose address frame went out in the call before
    uint16_t close;
};

WalkStates StatesOf(const BlockWalk& w) {
    uint16_t opening = 0;
    while (opening < kMaxOpeningFrames && w.opening[opening] != nullptr) ++opening;
    return {opening, static_cast<uint16_t>(opening + 1), static_cast<uint16_t>(opening + 2),
            static_cast<uint16_t>(opening + 3)};
}

// Cursor units and image bytes are the same unit unless a word takes a
// different number of each (24-bit words: 3 image bytes, 2 addresses).
bool Scaled(const BlockWalk& w) { return w.wordBytes != w.wordStep && w.wordBytes != 0 && w.wordStep != 0; }

uint32_t ImageBytesOf(const BlockWalk& w, uint32_t units) {
    return Scaled(w) ? units / w.wordStep * w.wordBytes : units;
}

uint32_t UnitsOf(const BlockWalk& w, uint32_t bytes) { return Scaled(w) ? bytes / w.wordBytes * w.wordStep : bytes; }

// The bar's position and maximum go where the run loop hands them to the
// progress window or the host's callback.
void ReportProgress(const BlockWalk& w) {
    if (w.progress != WalkProgress::Blocks) return;
    const TransferCursor& c = Cursor();
    SequencerState& seq = Sequencer();
    seq.progressMax = c.blockCount;
    const uint32_t maximum = static_cast<uint32_t>(std::max(c.blockCount, 0));
    seq.progressPosition = static_cast<int32_t>(std::min(c.blocksDone, maximum));
    if (w.onProgress != nullptr) w.onProgress(c.blocksDone, c.blockCount);
}

void InitProgress(const BlockWalk& w, uint32_t from, uint32_t to) {
    TransferCursor& c = Cursor();
    const uint32_t bytes = ImageBytesOf(w, w.progressExtra + to - from);
    const uint16_t size = c.blockSize == 0 ? 2 : c.blockSize;
    c.blockCount = static_cast<int32_t>(bytes / size) + w.progressAdjust;
    c.blocksDone = 0;
    c.progressOn = c.blockCount >= 1 ? 1 : 0;
    ReportProgress(w);
}

// The last count: the bar at its maximum.
StepResult FinishProgress(const BlockWalk& w) {
    if (w.progress != WalkProgress::Blocks || !Cursor().progressOn) return 0;
    Sequencer().progressPosition = Sequencer().progressMax;
    return kStepBarAdvance;
}

StepResult StartBits(const BlockWalk& w) {
    if (w.progress == WalkProgress::Blocks && Cursor().progressOn) return kStepBarStart;
    SetPleaseWaitStatus();
    return kStepLinesShow;
}

StepResult BlockBits(const BlockWalk& w) {
    return w.progress == WalkProgress::Blocks && Cursor().progressOn ? kStepBarAdvance : kStepCallAgain;
}

// Moves the cursor past the block just done and counts it; false when the
// area is done (or the address ran over the top).
bool AdvanceAndCount(const BlockWalk& w) {
    TransferCursor& c = Cursor();
    const uint32_t before = c.address;
    if (Scaled(w)) c.address += UnitsOf(w, c.blockLength);
    else AdvanceBlockAddress();
    CountBlockDone();
    return c.address >= before && c.address <= c.endAddress;
}

void SetBlockLength(const BlockWalk& w) {
    TransferCursor& c = Cursor();
    if (!Scaled(w) && !w.alignBlocks) {
        SetNextBlockLength(w.endExtra);
        return;
    }
    const uint32_t size = c.blockSize == 0 ? 2 : c.blockSize;
    uint32_t room = size;
    if (w.alignBlocks) room = size - WalkImageOffset(w, c.address) % size;
    const uint32_t left = ImageBytesOf(w, w.endExtra + c.endAddress - c.address);
    c.blockLength = static_cast<uint16_t>(std::min(room, left));
}

// Arms the retry prefix with the absolute address of the cursor address
// where the programmer's pointer stands before the frame just built.
void ArmRetryAddress(const BlockWalk& w, uint32_t address) {
    if (!w.armRetryAddress) return;
    if (w.retryAddress != nullptr) w.retryAddress(address);
    else if (w.blockAddress != nullptr) PutSetAddressFrameAll(w.blockAddress(address));
}

void SendBlock(const BlockWalk& w) {
    const TransferCursor& c = Cursor();
    w.putBlock(c);
    ArmRetryAddress(w, c.address);
    SendFrame();
}

// The reply of the block in flight (when `took` is false there is none), then
// the next block, or the close.
StepResult NextBlock(const BlockWalk& w, const WalkStates& s, bool took) {
    TransferCursor& c = Cursor();
    if (took) {
        if (w.takeBlock != nullptr) w.takeBlock(c);
        if (w.compare != nullptr) w.compare(c);
    }
    // Where the programmer's pointer is now.
    const uint32_t pointer =
        took && w.pointer == BlockPointer::Advances ? c.address + UnitsOf(w, c.blockLength) : c.address;
    bool more = AdvanceAndCount(w);
    if (more) SetBlockLength(w);
    while (more && ((w.skipBlankBlocks && w.isBlank != nullptr && w.isBlank(c)) ||
                    (w.leaveOut != nullptr && w.leaveOut(c)))) {
        ReportProgress(w);
        more = AdvanceAndCount(w);
        if (more) SetBlockLength(w);
    }
    if (!more) {
        StepSubState() = s.close;
        return kStepCallAgain;  // the caller goes on to the close in this call
    }
    ReportProgress(w);
    const StepResult bits = BlockBits(w);
    if (c.address == pointer) {
        StepSubState() = s.next;
        SendBlock(w);
        return bits;
    }
    if (w.pointer == BlockPointer::Stays) {
        PutWordParameterFrame(static_cast<uint16_t>((c.address - pointer) / std::max<uint8_t>(w.advanceUnit, 1)));
        ArmRetryAddress(w, pointer);
    } else {
        PutSetAddressFrame(w.blockAddress != nullptr ? w.blockAddress(c.address) : c.address);
    }
    SendFrame();
    StepSubState() = s.block;
    return bits;
}

StepResult SendAndMoveOn(StepResult bits) {
    SendFrame();
    ++StepSubState();
    return bits;
}

}  // namespace

uint16_t WalkBlockSize(BlockSizeRule rule, uint8_t wordBytes, uint16_t deviceBlock) {
    const uint16_t unit = wordBytes == 0 ? 1 : wordBytes;
    const uint16_t buffer = std::min<uint16_t>(LiveProgrammerInfo().bufferSize, kMaxPayload);
    const uint16_t whole = WholeWordBlockSize(buffer, unit);
    switch (rule) {
    case BlockSizeRule::Buffer:
        return whole;
    case BlockSizeRule::BufferOrDevice:
        return deviceBlock != 0 && whole % deviceBlock != 0 ? deviceBlock : whole;
    case BlockSizeRule::DeviceCutToBuffer:
        return deviceBlock != 0 ? std::min(deviceBlock, whole) : whole;
    case BlockSizeRule::Device:
        return deviceBlock != 0 ? deviceBlock : unit;
    }
    return whole;
}

uint16_t WalkReceivedBytes(const TransferCursor& c) { return std::min<uint16_t>(c.blockLength, ReplyLength()); }

uint32_t WalkImageOffset(const BlockWalk& walk, uint32_t address) { return ImageBytesOf(walk, address); }

bool ImageBlockIsBlank(const ImageSpan& image, uint32_t offset, uint16_t length, uint8_t wordBytes, uint32_t blank) {
    const uint8_t unit = wordBytes == 0 ? 1 : wordBytes;
    for (uint32_t i = 0; i < length; ++i) {
        const size_t at = size_t{offset} + i;
        if (image.data == nullptr || at >= image.size) break;
        const uint8_t want = static_cast<uint8_t>(blank >> (8 * (i % unit)));
        if (image.data[at] != want) return false;
    }
    return true;
}

StepResult RunBlockWalk(const BlockWalk& w, uint32_t start, uint32_t end) {
    const WalkStates s = StatesOf(w);
    TransferCursor& c = Cursor();
    StepResult startBits = kStepCallAgain;
    if (StepSubState() == 0) {
        WalkArea area;
        if (w.begin != nullptr && !w.begin(start, end, &area)) return kStepDone;
        c.address = area.start;
        c.endAddress = area.end;
        c.blockSize = WalkBlockSize(w.blockSize, w.wordBytes, area.deviceBlock);
        c.blockLength = 0;
        if (w.progress == WalkProgress::Blocks) {
            if (area.measureApart) InitProgress(w, area.measureStart, area.measureEnd);
            else InitProgress(w, area.start, area.end);
        }
        startBits = StartBits(w);
    }
    for (;;) {
        const uint16_t state = StepSubState();
        if (state < s.entry) {
            if (w.opening[state](c)) return SendAndMoveOn(startBits);
            ++StepSubState();
            continue;
        }
        if (state == s.entry) {
            if (!w.oneBlockAtLeast) {
                const StepResult bits = NextBlock(w, s, false);
                if (StepSubState() == s.close) continue;
                return bits | startBits;
            }
            c.blockLength = c.blockSize;
            StepSubState() = s.next;
            SendBlock(w);
            return startBits;
        }
        if (state == s.next) {
            const StepResult bits = NextBlock(w, s, true);
            if (StepSubState() == s.close) continue;
            return bits;
        }
        if (state == s.block) {
            StepSubState() = s.next;
            SendBlock(w);
            return kStepCallAgain;
        }
        if (state == s.close) {
            // The bar shows the walk complete; the start bits still count when
            // the walk had nothing to send before.
            const StepResult bits = startBits | FinishProgress(w);
            if (w.close != nullptr && w.close()) return SendAndMoveOn(bits);
            return kStepDone | bits;
        }
        return kStepDone;
    }
}

void PutDataBytesBlock(const TransferCursor& c) { PutWriteDataBytesFrame(c.address, c.blockLength); }
void PutDataCountBlock(const TransferCursor& c) { PutReadDataCountFrame(static_cast<uint8_t>(c.blockLength)); }
void TakeDataBlock(const TransferCursor& c) { StoreReplyInDmRead(c.address, WalkReceivedBytes(c)); }

}  // namespace kiv
