#include "steps/block_walker.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// A read walk whose blocks follow one another at the pointer, addressed by
// command 1: where the programmer answers checksum mode 0 alone, a reply the
// sum cannot vouch for is held, and the held blocks are read again in a row
// behind one address frame instead of one address frame each.
bool HoldsReadsAgain(const BlockWalk& w) {
    return w.takeBlock != nullptr && w.pointer == BlockPointer::Advances && w.blockAddress != nullptr &&
           w.retryAddress == nullptr && Link().confirmReplies;
}

void SendBlock(const BlockWalk& w) {
    const TransferCursor& c = Cursor();
    w.putBlock(c);
    ArmRetryAddress(w, c.address);
    Link().holdConfirmation = HoldsReadsAgain(w);
    SendFrame();
    Link().holdConfirmation = false;
}

// The reply in the link's buffer is the block's: it is stored and compared.
void TakeAndCompare(const BlockWalk& w, uint32_t address, uint16_t length) {
    TransferCursor& c = Cursor();
    const TransferCursor walk = c;
    c.address = address;
    c.blockLength = length;
    if (w.takeBlock != nullptr) w.takeBlock(c);
    if (w.compare != nullptr) w.compare(c);
    c = walk;
}

void Hold(const TransferCursor& c) {
    HeldReads& h = HeldBlockReads();
    h.address[h.count] = c.address;
    h.length[h.count] = c.blockLength;
    std::memcpy(h.reply[h.count], Link().reply, sizeof h.reply[h.count]);
    ++h.count;
}

using Reply = std::array<uint8_t, kFrameSize>;

// Reads the held blocks again: one address frame, then each block in turn;
// a block whose two reads differ is read again behind its own address until
// two reads agree (at most kMostReadsOfOneReply reads). Then each block is
// taken and compared with the reply that agreed. `pointer` is where the
// programmer's pointer stands after the last read. False when an exchange
// failed or a block's reads never agreed: the link's status ends the run.
bool ReadHeldAgain(const BlockWalk& w, uint32_t* pointer) {
    HeldReads& h = HeldBlockReads();
    LinkState& link = Link();
    const int n = h.count;
    h.count = 0;
    Reply reads[kMostHeldBlocks][kMostReadsOfOneReply];
    int readCount[kMostHeldBlocks] = {};
    int agreed[kMostHeldBlocks];
    for (int i = 0; i < n; ++i) {
        std::memcpy(reads[i][0].data(), h.reply[i], kFrameSize);
        readCount[i] = 1;
        agreed[i] = -1;
    }
    auto setAddress = [&](int i) {
        link.prefixArmed = false;
        PutSetAddressFrame(w.blockAddress(h.address[i]));
        const bool answered = SendFrame() == kLinkAnswered;
        link.confirmingBytes += link.commandFrame[0] + 4u;
        return answered;
    };
    auto readAgain = [&](int i) {
        TransferCursor one = Cursor();
        one.address = h.address[i];
        one.blockLength = h.length[i];
        w.putBlock(one);
        ArmRetryAddress(w, one.address);
        link.holdConfirmation = true;
        const uint8_t status = SendFrame();
        link.holdConfirmation = false;
        ++link.confirmingReads;
        link.confirmingBytes += link.commandFrame[0] + 2u + (status == kLinkAnswered ? link.reply[0] + 3u : 0u);
        if (status != kLinkAnswered) return false;
        for (int k = 0; k < readCount[i] && agreed[i] < 0; ++k)
            if (std::memcmp(reads[i][k].data(), link.reply, link.reply[0] + 1u) == 0) agreed[i] = k;
        std::memcpy(reads[i][readCount[i]].data(), link.reply, kFrameSize);
        ++readCount[i];
        *pointer = h.address[i] + UnitsOf(w, h.length[i]);
        return true;
    };
    if (n == 0) return true;
    if (!setAddress(0)) return false;
    for (int i = 0; i < n; ++i)
        if (!readAgain(i)) return false;
    for (int i = 0; i < n; ++i) {
        while (agreed[i] < 0 && readCount[i] < kMostReadsOfOneReply)
            if (!setAddress(i) || !readAgain(i)) return false;
        if (agreed[i] < 0) {
            link.repliesDisagreed = true;
            link.linkStatus = kLinkNoAnswer;
            link.targetPointer = TargetPointer{};
            return false;
        }
    }
    for (int i = 0; i < n; ++i) {
        std::memcpy(link.reply, reads[i][agreed[i]].data(), kFrameSize);
        TakeAndCompare(w, h.address[i], h.length[i]);
    }
    return true;
}

// The reply of the block in flight (when `took` is false there is none), then
// the next block, or the close.
StepResult NextBlock(const BlockWalk& w, const WalkStates& s, bool took) {
    TransferCursor& c = Cursor();
    // Where the programmer's pointer is now.
    uint32_t pointer =
        took && w.pointer == BlockPointer::Advances ? c.address + UnitsOf(w, c.blockLength) : c.address;
    if (took && Link().replyHeld && HoldsReadsAgain(w)) {
        Hold(c);
    } else if (took) {
        if (HeldBlockReads().count > 0) {
            // This reply vouches for itself; the held blocks before it are
            // read again first, and the pointer is then set past it again.
            Reply own;
            std::memcpy(own.data(), Link().reply, kFrameSize);
            if (!ReadHeldAgain(w, &pointer)) return kStepCallAgain;
            std::memcpy(Link().reply, own.data(), kFrameSize);
        }
        TakeAndCompare(w, c.address, c.blockLength);
    }
    bool more = AdvanceAndCount(w);
    if (more) SetBlockLength(w);
    while (more && ((w.skipBlankBlocks && w.isBlank != nullptr && w.isBlank(c)) ||
                    (w.leaveOut != nullptr && w.leaveOut(c)))) {
        ReportProgress(w);
        more = AdvanceAndCount(w);
        if (more) SetBlockLength(w);
    }
    // Held blocks are read again before anything but the next block in a row.
    const HeldReads& held = HeldBlockReads();
    if (held.count > 0 && (!more || c.address != pointer || held.count == kMostHeldBlocks)) {
        if (!ReadHeldAgain(w, &pointer)) return kStepCallAgain;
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
    const uint16_t buffer = std::min<uint16_t>(RunProgrammer().bufferSize, kMaxPayload);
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
        HeldBlockReads().count = 0;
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
