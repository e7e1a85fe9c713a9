/*
 * Moves byte ranges between host buffers and the programmer's flash, then checks the results on
 * the host. RunTransferStep maps each code to a range, a base address and buffers. Transfer and
 * verify run Walk, which keeps its place across ticks in the shared block cursor and the step
 * sub-state. Verify fills a read-back buffer; the copy, blank-check and compare steps then use it
 * without the link and add mismatches to the program-memory error counters.
 */
#include "steps/transfer_steps.h"

#include <algorithm>

#include "frames/command_frames.h"
#include "link/link.h"
#include "platform/library_state.h"
#include "platform/status_lines.h"
#include "steps/channel_names.h"
#include "steps/general_steps.h"
#include "steps/block_walker.h"
#include "steps/step_helpers.h"
#include "steps/steps_state.h"

namespace kiv {
namespace {

// What the status line calls the environment's place in the programmer.
void ShowTransferStatus(uint32_t bytes) {
    // A secure environment shows only the channel name.
    if (Run().params.environment.secure) {
        FormatStatusLine1("Transfering secure environment %s", GetChannelName());
        return;
    }
    const KivSettings& s = RunSettings();
    char where[40];
    // Otherwise Environment is shown counted from 1, so 0 reads as environment number 1.
    if (s.DontSwitchEnvByPc != 0) {
        std::snprintf(where, sizeof where, "env. number set by hardware");
    } else {
        std::snprintf(where, sizeof where, "environment number %d", static_cast<int>(s.Environment) + 1);
    }
    FormatStatusLine1("Transfering %s, %s, %d bytes", GetChannelName(), where, static_cast<int>(bytes));
}

// Sub-state 0 sends the start address; every later call first counts the
// block sent (or received) before it, then sends the next one.
StepResult Walk(uint32_t start, uint32_t end, uint32_t base, std::span<const uint8_t> source,
                std::span<uint8_t> destination, bool read, bool environment) {
    TransferCursor& c = Cursor();
    switch (StepSubState()) {
    case 0:
        // Cleared first, so the flag is set only when this walk reaches its end.
        if (environment && !read) GeneralSteps().environmentTransferred = 0;
        if (end < start) return kStepDone;
        c.address = start;
        c.endAddress = end;
        c.blockSize = kTransferBlock;
        c.blockLength = 0;
        if (read) FormatStatusLine1("Verifying environment %s, %d bytes", GetChannelName(),
                                    static_cast<int>(end - start + 1));
        else ShowTransferStatus(end - start + 1);
        InitBlockProgress(1);
        PutSetAddressFrame(start + base);
        SendFrame();
        StepSubState() = 1;
        return kStepBarStart;
    case 2: {
        // The reply of a read block: what it holds goes to its place; a short
        // reply never lets earlier bytes stand in for the missing ones.
        const uint32_t got = WalkReceivedBytes(c);
        // The cursor has not advanced yet, so bytes land at the block's own offset; offsets past
        // the destination are dropped.
        for (uint32_t i = 0; i < got; ++i) {
            const size_t at = size_t{c.address} + i;
            if (at < destination.size()) destination[at] = GetReplyByte(0, static_cast<uint8_t>(i));
        }
        // Setting sub-state 1 before falling through lets this same call count the block and
        // request the next one.
        StepSubState() = 1;
        [[fallthrough]];
    }
    default: {
        AdvanceBlockAddress();
        CountBlockDone();
        // The second test ends a walk whose address wrapped around below start.
        if (c.address > c.endAddress || c.address < start) {
            if (environment && !read) GeneralSteps().environmentTransferred = 1;
            return kStepDone;
        }
        SetNextBlockLength(1);
        if (read) {
            PutReadWordsFrame(static_cast<uint8_t>(c.blockLength));
        } else {
            // Bytes past the buffer go as the blank byte: the frame never reads beyond it.
            uint8_t block[kTransferBlock];
            for (uint16_t i = 0; i < c.blockLength; ++i) {
                const size_t at = size_t{c.address} + i;
                block[i] = at < source.size() ? source[at] : 0xFF;
            }
            PutWriteWordsFrame(block, c.blockLength);
        }
        PutSetAddressFrameAll(c.address + base);
        SendFrame();
        // A read comes back to sub-state 2, so the next call stores its reply before sending
        // again.
        StepSubState() = read ? 2 : 1;
        return kStepBarAdvance;
    }
    }
}

// Every error is counted, but only the first kPmErrorListSize addresses are listed.
void CountByteError(uint32_t address) {
    ErrorCounters& e = Errors();
    if (e.pmErrors < kPmErrorListSize) e.pmList[e.pmErrors] = address;
    ++e.pmErrors;
}

// Offsets outside the buffer read as 0xFF, so a short buffer passes a blank check against 0xFF and
// fails any other.
uint8_t ByteAt(std::span<const uint8_t> buffer, uint32_t at) { return at < buffer.size() ? buffer[at] : 0xFF; }

}  // namespace

EnvironmentTransferState& EnvironmentTransfer() { return StepsRun().transfer; }

StepResult StepTransferEnvironment(uint32_t start, uint32_t end, uint32_t base, std::span<const uint8_t> source,
                                   bool environment) {
    return Walk(start, end, base, source, {}, false, environment);
}

StepResult StepVerifyEnvironment(uint32_t start, uint32_t end, uint32_t base, std::span<uint8_t> destination) {
    return Walk(start, end, base, {}, destination, true, false);
}

StepResult StepCopyReadBackRange(uint32_t start, uint32_t end, std::span<uint8_t> destination,
                                 std::span<const uint8_t> source) {
    // Stops at the first address either buffer lacks, so an empty buffer copies nothing.
    for (uint32_t a = start; a <= end && a < destination.size() && a < source.size(); ++a) {
        destination[a] = source[a];
    }
    return kStepDone;
}

StepResult StepBlankCheckRange(uint32_t start, uint32_t end, std::span<const uint8_t> buffer, uint8_t blank) {
    const uint32_t before = Errors().pmErrors;
    // The 64-bit counter cannot wrap when end is 0xFFFFFFFF. Example: start 0 and end 3, with a
    // buffer of two 0x00 bytes checked against 0x00, count bytes 2 and 3 as errors, because they
    // read as 0xFF.
    for (uint64_t a = start; a <= end; ++a) {
        if (ByteAt(buffer, static_cast<uint32_t>(a)) != blank) CountByteError(static_cast<uint32_t>(a));
    }
    // The flag reports errors found by this check only, not earlier ones.
    ConditionFlag() = Errors().pmErrors != before ? 1 : 0;
    return kStepDone;
}

StepResult StepCompareRange(uint32_t start, uint32_t end, std::span<const uint8_t> a, std::span<const uint8_t> b) {
    const uint32_t before = Errors().pmErrors;
    for (uint64_t i = start; i <= end; ++i) {
        const uint32_t at = static_cast<uint32_t>(i);
        // A byte only one side holds differs.
        if (at >= a.size() || at >= b.size() || a[at] != b[at]) CountByteError(at);
    }
    ConditionFlag() = Errors().pmErrors != before ? 1 : 0;
    return kStepDone;
}

StepResult RunTransferStep(uint16_t code) {
    EnvironmentRequest& env = Run().params.environment;
    std::vector<uint8_t>& readBack = EnvironmentTransfer().readBack;
    // envEnd is the inclusive last offset, so a 300-byte image spans 0..299; the 0 of an empty
    // image is never used, because each environment step returns first.
    const uint32_t envEnd = env.image.empty() ? 0 : static_cast<uint32_t>(env.image.size() - 1);
    const bool envEmpty = env.image.empty();
    // Refilled only when the size changes, so what step 90 reads stays in place across ticks for
    // steps 91 and 92.
    if (readBack.size() != env.image.size()) readBack.assign(env.image.size(), 0);
    const FrameBuffers& f = Frames();
    const std::span<uint8_t> pm(f.pmWrite.data, f.pmWrite.size);
    const std::span<uint8_t> pmRead(f.pmRead.data, f.pmRead.size);
    const AreaRange& r = GeneralSteps().ranges.pm;
    const DeviceRecord& d = RunDevice();
    switch (code) {
    case 89:
        if (envEmpty) return kStepDone;
        return StepTransferEnvironment(0, envEnd, env.base, env.image, true);
    case 90:
        if (envEmpty) return kStepDone;
        return StepVerifyEnvironment(0, envEnd, env.base, readBack);
    case 91:
        if (envEmpty) return kStepDone;
        // Step 91 copies the read-back over the environment image itself.
        return StepCopyReadBackRange(0, envEnd, env.image, readBack);
    case 92:
        if (envEmpty) return kStepDone;
        return StepCompareRange(0, envEnd, env.image, readBack);
    // Steps 165-169 use the operation's program-memory range, with the device's PmStAddr as base.
    case 165: return StepTransferEnvironment(r.start, r.end, d.PmStAddr, pm, false);
    case 166: return StepVerifyEnvironment(r.start, r.end, d.PmStAddr, pmRead);
    case 167: return StepCopyReadBackRange(r.start, r.end, pm, pmRead);
    // The blank value is the low byte of PmInitW.
    case 168: return StepBlankCheckRange(r.start, r.end, pmRead, static_cast<uint8_t>(d.PmInitW));
    case 169: return StepCompareRange(r.start, r.end, pm, pmRead);
    default: return kStepDone;
    }
}

}  // namespace kiv
