/*
 * Writes, reads back and compares a span of a 256-byte RAM buffer that the run's parameters name.
 * Writing and reading share one sub-state walk: an address frame first, then one block per call,
 * each followed by an address frame for a resend. A read first copies the parameters' read-before
 * bytes into the results, so bytes a short reply misses keep those values. The compare then checks
 * the span's data against that read area.
 */
#include "steps/ram_steps.h"

#include <algorithm>
#include <cstring>

#include "frames/command_frames.h"
#include "link/link.h"
#include "steps/block_walker.h"
#include "steps/step_helpers.h"
#include "steps/steps_state.h"

namespace kiv {
namespace {

constexpr uint16_t kRamSize = 256;

const RamSpanRequest& Span() { return Run().params.ram; }

// The span is inclusive, so first equal to last is one byte, and last must stay below 256.
bool SpanValid(const RamSpanRequest& span) { return span.first <= span.last && span.last < kRamSize; }

// The read-back area the run answers with; until a read begins, the one the
// parameters brought.
const uint8_t* ReadArea() {
    const OperationResults& results = Run().results;
    return results.ramReadTaken ? results.ramRead : Span().readBefore;
}

// The buffer rule with one-byte words gives the block, at least 1, cut to the bytes left: block
// 64, next 250, last 255 gives min(64, 6) = 6.
uint16_t BlockLength(const RamSpanRequest& span, uint16_t next) {
    const uint16_t block = std::max<uint16_t>(WalkBlockSize(BlockSizeRule::Buffer, 1, 0), 1);
    return static_cast<uint16_t>(std::min<uint32_t>(block, static_cast<uint32_t>(span.last - next) + 1));
}

// Sub-states: 0 the start address, 1 the next block (its address frame goes
// ahead of it), 2 a read block's reply.
StepResult WalkRam(bool read) {
    const RamSpanRequest& span = Span();
    RamBufferState& r = RamBuffer();
    switch (StepSubState()) {
    case 0:
        if (!SpanValid(span)) return kStepDone;
        // The copy is taken once per run, so a repeated read step keeps the bytes already read.
        if (read && !Run().results.ramReadTaken) {
            std::memcpy(Run().results.ramRead, span.readBefore, sizeof Run().results.ramRead);
            Run().results.ramReadTaken = true;
        }
        r.next = span.first;
        PutSetRamAddressFrame(span.first);
        SendFrame();
        StepSubState() = 1;
        return kStepCallAgain;
    case 1: {
        if (r.next > span.last) return kStepDone;
        const uint16_t length = BlockLength(span, r.next);
        if (read) PutReadRamFrame(static_cast<uint8_t>(length));
        else PutWriteRamFrame(r.next, length);
        PutSetRamAddressFrameAll(r.next);
        SendFrame();
        // A read moves on only in sub-state 2, once its reply is in; a write advances at once.
        if (read) {
            StepSubState() = 2;
        } else {
            r.next = static_cast<uint16_t>(r.next + length);
        }
        return kStepCallAgain;
    }
    default: {
        // The block's length is worked out again, since r.next is unchanged since it was sent.
        const uint16_t length = BlockLength(span, r.next);
        // A short reply stores what it holds; the compare sees the rest as it was.
        const uint16_t got = std::min<uint16_t>(length, ReplyLength());
        uint8_t* readCopy = Run().results.ramRead;
        for (uint16_t i = 0; i < got; ++i) readCopy[r.next + i] = GetReplyByte(0, static_cast<uint8_t>(i));
        r.next = static_cast<uint16_t>(r.next + length);
        StepSubState() = 1;
        return kStepCallAgain;
    }
    }
}

}  // namespace

RamBufferState& RamBuffer() { return StepsRun().ram; }

StepResult StepWriteRamBuffer() { return WalkRam(false); }

StepResult StepReadRamBuffer() {
    if (Span().noReadBack) return kStepDone;
    return WalkRam(true);
}

StepResult StepCompareRamBuffer() {
    const RamSpanRequest& span = Span();
    // Without a read-back or with an invalid span, ramMismatch keeps its earlier value.
    if (span.noReadBack || !SpanValid(span)) return kStepDone;
    Run().results.ramMismatch =
        std::memcmp(span.data + span.first, ReadArea() + span.first, static_cast<size_t>(span.last - span.first) + 1) != 0;
    return kStepDone;
}

// Sends one frame on the first call and finishes on the next.
StepResult StepSendRamUsage() {
    if (StepSubState() != 0) return kStepDone;
    PutRamUsageFrame();
    SendFrame();
    ++StepSubState();
    return kStepCallAgain;
}

}  // namespace kiv
