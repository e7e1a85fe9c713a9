#include "steps/firmware_steps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/status_lines.h"
#include "steps/channel_names.h"
#include "steps/block_walker.h"
#include "steps/step_helpers.h"
#include "steps/steps_state.h"

namespace kiv {
namespace {

// Where each family's firmware image carries its version (minor, major).
constexpr uint32_t kFirstFamilyMinorAt = 76;
constexpr uint32_t kFirstFamilyMajorAt = 78;
constexpr uint32_t kSecondFamilyMinorAt = 16376;
constexpr uint32_t kSecondFamilyMajorAt = 16378;

// What one walk covers beyond its end address: the first family's end names
// the area's last byte, the second family's the last word's first byte.
struct FirmwareWalk {
    bool read = false;
    uint16_t lengthExtra = 1;    // added to end - address for what is left
    uint16_t progressExtra = 0;  // added to end - address for the bar's maximum
};

CommandFrame& Frame() { return Link().commandFrame; }
AddressByte To() { return AddressByte{Link().addressByte}; }

uint8_t ImageByte(uint32_t offset) {
    const ImageSpan& pm = Frames().pmWrite;
    return pm.data != nullptr && offset < pm.size ? pm.data[offset] : 0;
}

// The version sits in the header, whose low bytes are cleared in the image
// while the rest goes down: the stash holds the file's own.
uint8_t FirstFamilyVersionByte(uint32_t offset) {
    const FirmwareStepState& s = FirmwareSteps();
    if (s.headerStashed && offset >= kFirmwareHeaderOffset && offset < kFirmwareHeaderOffset + kFirmwareHeaderSize)
        return s.header[offset - kFirmwareHeaderOffset];
    return ImageByte(offset);
}
void ShowFirstFamilyDownload() {
    FormatStatusLine1("Downloading firmware %d.%d", FirstFamilyVersionByte(kFirstFamilyMajorAt),
                      FirstFamilyVersionByte(kFirstFamilyMinorAt));
}
void ShowFirstFamilyVerify() { SetStatusLine1("Verifying firmware"); }
void ShowSecondFamilyDownload() {
    FormatStatusLine1("Downloading firmware %d.%d %s", ImageByte(kSecondFamilyMajorAt),
                      ImageByte(kSecondFamilyMinorAt), GetChannelName());
}
void ShowSecondFamilyVerify() { FormatStatusLine1("Verifying firmware %s", GetChannelName()); }

// The programmer's flash may be larger than the image of the firmware
// device: the walk stops at the image's end rather than send bytes it does
// not have. False when nothing of the area lies in the image.
bool ClampToImage(uint32_t start, uint32_t& end, uint16_t lengthExtra) {
    const ImageSpan& pm = Frames().pmWrite;
    if (pm.data == nullptr || pm.size < lengthExtra) return false;
    const uint64_t lastByte = uint64_t{end} + lengthExtra - 1;
    if (lastByte >= pm.size) end = static_cast<uint32_t>(pm.size - lengthExtra);
    return start <= end;
}

void ShowProgress() {
    const TransferCursor& c = Cursor();
    SequencerState& seq = Sequencer();
    seq.progressMax = c.blockCount;
    seq.progressPosition = static_cast<int32_t>(std::min<uint32_t>(c.blocksDone, static_cast<uint32_t>(std::max(c.blockCount, 0))));
}

// Moves past the block just sent (or read) and sends the next one; the boot
// loader advances its own address, so no address frame goes between blocks.
StepResult NextBlock(const FirmwareWalk& w) {
    TransferCursor& c = Cursor();
    if (c.blockLength != 0) {
        AdvanceBlockAddress();
        CountBlockDone();
        ShowProgress();
    }
    const StepResult bar = c.progressOn ? kStepBarAdvance : kStepCallAgain;
    if (c.address > c.endAddress) return kStepDone;
    SetNextBlockLength(w.lengthExtra);
    if (w.read) {
        BuildBootReadFrame(Frame(), To(), static_cast<uint8_t>(c.blockLength));
        SendFrame();
        StepSubState() = 2;
        return bar;
    }
    const ImageSpan& pm = Frames().pmWrite;
    BuildBootWriteFrame(Frame(), To(), std::span<const uint8_t>(pm.data + c.address, c.blockLength));
    SendFrame();
    return bar;
}

void StoreReadBlock() {
    const TransferCursor& c = Cursor();
    const ImageSpan& rd = Frames().pmRead;
    // A short reply stores what it holds; the compare sees the rest as it was.
    const uint16_t got = WalkReceivedBytes(c);
    for (uint16_t i = 0; i < got; ++i) {
        const uint32_t at = c.address + i;
        if (rd.data != nullptr && at < rd.size) rd.data[at] = GetReplyByte(0, static_cast<uint8_t>(i));
    }
}

StepResult RunFirmwareWalk(const FirmwareWalk& w, uint32_t start, uint32_t end, uint16_t blockSize,
                           void (*status)()) {
    TransferCursor& c = Cursor();
    switch (StepSubState()) {
    case 0: {
        if (!ClampToImage(start, end, w.lengthExtra)) return kStepDone;
        c.address = start;
        c.endAddress = end;
        c.blockSize = blockSize;
        c.blockLength = 0;
        status();
        InitBlockProgress(w.progressExtra);
        Sequencer().progressMax = c.blockCount;
        Sequencer().progressPosition = 0;
        BuildBootAddressFrame(Frame(), To(), start);
        SendFrame();
        StepSubState() = 1;
        return c.progressOn ? kStepBarStart : kStepLinesShow;
    }
    case 1:
        return NextBlock(w);
    default:
        StoreReadBlock();
        StepSubState() = 1;
        return NextBlock(w);
    }
}

uint16_t BufferSizeBlock() { return RunProgrammer().bufferSize; }

// Image and read-back word by word (2 bytes) over bytes first..last.
StepResult CompareWords(uint32_t first, uint32_t last) {
    const ImageSpan& wr = Frames().pmWrite;
    const ImageSpan& rd = Frames().pmRead;
    ErrorCounters& e = Errors();
    const uint64_t limit = std::min(wr.size, rd.size);
    uint32_t count = 0;
    if (wr.data != nullptr && rd.data != nullptr) {
        for (uint64_t a = first; a + 1 <= last && a + 1 < limit; a += 2) {
            if (wr.data[a] == rd.data[a] && wr.data[a + 1] == rd.data[a + 1]) continue;
            if (count < kPmErrorListSize) e.pmList[count] = static_cast<uint32_t>(a / 2);
            ++count;
        }
    }
    e.pmErrors = count;
    ConditionFlag() = count != 0 ? 1 : 0;
    return kStepDone;
}

// Sends the frame just built; the step is done at its next call.
StepResult SendAndFinish(bool built) {
    if (built) SendFrame();
    ++StepSubState();
    return kStepCallAgain;
}

}  // namespace

FirmwareStepState& FirmwareSteps() { return StepsRun().firmware; }


void RestoreStashedFirmwareHeader() {
    FirmwareStepState& s = FirmwareSteps();
    if (!s.headerStashed) return;
    s.headerStashed = false;
    const ImageSpan& pm = Frames().pmWrite;
    if (pm.data == nullptr || pm.size < kFirmwareHeaderOffset + kFirmwareHeaderSize) return;
    std::memcpy(pm.data + kFirmwareHeaderOffset, s.header, kFirmwareHeaderSize);
}

uint16_t SecondFamilyBlockSize(uint8_t bufferSizeCode) {
    switch (bufferSizeCode) {
    case 0x80: return 128;
    case 0xC0: return 192;
    default: return 64;
    }
}

StepResult StepEnterBootMode(uint8_t mode) {
    if (StepSubState() != 0) return kStepDone;
    return SendAndFinish(PutEnterBootFrame(mode));
}

StepResult StepTestOptionsPresent() {
    ConditionFlag() = RunProgrammer().extendedInfo != 0 ? 1 : 0;
    return kStepDone;
}

StepResult StepLeaveBoot(bool flag) {
    if (StepSubState() != 0) return kStepDone;
    return SendAndFinish(BuildLeaveBootFrame(Frame(), To(), flag));
}

StepResult StepStashFirmwareHeader(bool save) {
    FirmwareStepState& s = FirmwareSteps();
    const ImageSpan& pm = Frames().pmWrite;
    if (pm.data == nullptr || pm.size < kFirmwareHeaderOffset + kFirmwareHeaderSize) return kStepDone;
    uint8_t* header = pm.data + kFirmwareHeaderOffset;
    if (save) {
        // The header goes last: an interrupted download leaves no valid one.
        std::memcpy(s.header, header, kFirmwareHeaderSize);
        for (uint32_t i = 0; i < kFirmwareHeaderSize; i += 2) header[i] = 0;
        s.headerStashed = true;
    } else {
        RestoreStashedFirmwareHeader();
    }
    return kStepDone;
}

StepResult StepDownloadFirmware(uint32_t firstWord, uint32_t lastWord) {
    return RunFirmwareWalk({false, 1, 0}, firstWord * 2, lastWord * 2 + 1, BufferSizeBlock(), ShowFirstFamilyDownload);
}

StepResult StepReadBackFirmware(uint32_t firstWord, uint32_t lastWord) {
    return RunFirmwareWalk({true, 1, 0}, firstWord * 2, lastWord * 2 + 1, BufferSizeBlock(), ShowFirstFamilyVerify);
}

StepResult StepCompareFirmware(uint32_t firstWord, uint32_t lastWord) {
    return CompareWords(firstWord * 2, lastWord * 2 + 1);
}

StepResult StepDownloadFirmwareBytes(uint32_t startByte, uint32_t endByte) {
    return RunFirmwareWalk({false, 2, 2}, startByte, endByte, SecondFamilyBlockSize(RunProgrammer().bufferSize),
                           ShowSecondFamilyDownload);
}

StepResult StepReadBackFirmwareBytes(uint32_t startByte, uint32_t endByte) {
    return RunFirmwareWalk({true, 2, 2}, startByte, endByte, BufferSizeBlock(), ShowSecondFamilyVerify);
}

StepResult StepCompareFirmwareBytes(uint32_t startByte, uint32_t endByte) {
    if (endByte < startByte) {
        Errors().pmErrors = 0;
        ConditionFlag() = 0;
        return kStepDone;
    }
    return CompareWords(startByte, endByte + 1);
}

}  // namespace kiv
