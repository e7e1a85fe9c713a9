#include "steps/serial_eeprom_steps.h"

#include <algorithm>

#include "device/current_device.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/library_state.h"
#include "platform/status_lines.h"
#include "steps/block_walker.h"
#include "steps/midrange_internal.h"
#include "steps/step_helpers.h"
#include "steps/steps_state.h"

namespace kiv {

using midrange::Dev;

SerialEepromStepState& SerialEepromSteps() { return StepsRun().serialEeprom; }


unsigned I2cBlockBits(uint32_t bytes) {
    if (bytes <= 256) return 0;
    if (bytes <= 512) return 1;
    if (bytes <= 1024) return 2;
    if (bytes <= 2048) return 3;
    return 0;
}

namespace {

// The control byte carries no address bits (I2cProg bit 0).
bool ControlIsFixed(const DeviceRecord& d) { return (d.I2cProg & 0x01) != 0; }

uint8_t BlockOf(const DeviceRecord& d, uint32_t address) {
    const unsigned bits = ControlIsFixed(d) ? 0 : I2cBlockBits(d.PmSize);
    return static_cast<uint8_t>((address >> 8) & ((1u << bits) - 1));
}

}  // namespace

uint8_t I2cControlByte(const DeviceRecord& d, uint32_t address) {
    return static_cast<uint8_t>((d.I2cContByte & ~0x0Eu) | ((BlockOf(d, address) << 1) & 0x0E));
}

uint32_t I2cWriteRoom(uint32_t address, uint32_t size, uint32_t page) {
    if (size == 0) size = 1;
    uint32_t room = size - address % size;
    if (page != 0) room = std::min(room, page - address % page);
    return room;
}

namespace {

// One walk over the array, for programming or for reading with compare.
// The block walker has no place for the control-byte frame that a block in
// another 256 bytes needs before it, so the walk runs its own sub-states:
//   0 the start address; 1 the next block's control byte (command 10 when it
//   changed); 2 the block; 3 a read block's reply; 4 the closing shutdown.
struct SerialWalk {
    bool read;
};

uint16_t BlockSizeFor(const SerialWalk& w, const DeviceRecord& d) {
    const uint16_t whole = WalkBlockSize(BlockSizeRule::Buffer, 1, 0);
    if (w.read) return whole;
    // A write never takes more than the page: the part would wrap it.
    return d.I2cPage != 0 ? static_cast<uint16_t>(std::min<uint32_t>(whole, d.I2cPage)) : whole;
}

// The next block's length: up to the block size, cut at the range's end, at
// the page (writes) or at the next 256 bytes (reads that select blocks).
uint16_t NextLength(const SerialWalk& w, const DeviceRecord& d) {
    const TransferCursor& c = Cursor();
    uint32_t room = c.blockSize;
    if (w.read) {
        if (!ControlIsFixed(d)) room = std::min<uint32_t>(room, 256 - c.address % 256);
    } else {
        room = I2cWriteRoom(c.address, c.blockSize, d.I2cPage);
    }
    return static_cast<uint16_t>(std::min<uint32_t>(room, c.endAddress - c.address + 1));
}

StepResult Advance() {
    TransferCursor& c = Cursor();
    const uint32_t before = c.address;
    c.address += c.blockLength;
    CountBlockDone();
    SequencerState& seq = Sequencer();
    seq.progressMax = c.blockCount;
    seq.progressPosition = static_cast<int32_t>(std::min<uint32_t>(c.blocksDone, static_cast<uint32_t>(std::max(c.blockCount, 0))));
    StepSubState() = c.address < before ? 4 : 1;
    return c.progressOn ? kStepBarAdvance : kStepCallAgain;
}

StepResult RunSerialWalk(const SerialWalk& w, uint32_t start, uint32_t end) {
    const DeviceRecord& d = Dev();
    TransferCursor& c = Cursor();
    SerialEepromStepState& s = SerialEepromSteps();
    StepResult carry = kStepCallAgain;  // bits of a block counted earlier in this call
    for (;;) {
        switch (StepSubState()) {
        case 0: {
            if (end < start) return kStepDone;
            s.lastControl = 255;
            c.address = start;
            c.endAddress = end;
            c.blockSize = BlockSizeFor(w, d);
            c.blockLength = 0;
            InitBlockProgress(0);
            Sequencer().progressMax = c.blockCount;
            Sequencer().progressPosition = 0;
            if (w.read) SetReadPmStatus(start, end);
            else SetProgramPmStatus(start, end);
            StepResult bits = kStepBarStart;
            if (!c.progressOn) {
                SetPleaseWaitStatus();
                bits = kStepLinesShow;
            }
            PutSetAddressFrame(start + d.PmStAddr);
            SendFrame();
            StepSubState() = 1;
            return bits;
        }
        case 1: {
            if (c.address > c.endAddress) {
                StepSubState() = 4;
                continue;
            }
            c.blockLength = NextLength(w, d);
            StepSubState() = 2;
            const uint8_t control = I2cControlByte(d, c.address);
            if (control == s.lastControl) continue;
            s.lastControl = control;
            Frames().i2cBlock = BlockOf(d, c.address);
            PutModeParametersFrame(false, 0);
            SendFrame();
            return carry;
        }
        case 2:
            if (w.read) PutReadWordsFrame(static_cast<uint8_t>(c.blockLength));
            else PutPmWriteWordsFrame(c.address, c.blockLength);
            PutSetAddressFrameAll(c.address + d.PmStAddr);
            SendFrame();
            if (w.read) {
                StepSubState() = 3;
                return carry;
            }
            return carry | Advance();
        case 3:
            // A short reply stores what it holds; the compare sees the rest as missing.
            StoreReplyInPmRead(c.address, std::min<uint16_t>(c.blockLength, ReplyLength()));
            CheckPmBytes(c.address, c.blockLength);
            carry |= Advance();
            continue;
        case 4:
            if (c.progressOn) Sequencer().progressPosition = Sequencer().progressMax;
            PutShutdownFrame();
            SendFrame();
            StepSubState() = 5;
            return carry | (c.progressOn ? kStepBarAdvance : kStepCallAgain);
        default:
            return kStepDone;
        }
    }
}

constexpr SerialWalk kProgramWalk{false};
constexpr SerialWalk kReadWalk{true};

}  // namespace

StepResult StepProgramSerialEeprom(uint32_t start, uint32_t end) { return RunSerialWalk(kProgramWalk, start, end); }

StepResult StepReadVerifySerialEeprom(uint32_t start, uint32_t end) { return RunSerialWalk(kReadWalk, start, end); }

StepResult StepStoreReadSerialEeprom(uint32_t start, uint32_t end) {
    if (end >= start) CopyPmReadToImage(start, size_t{end - start} + 1);
    return kStepDone;
}

}  // namespace kiv
