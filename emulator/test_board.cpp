/*
 * Carries out the test board's raw commands against a TestBoardState. HandleTestBoardCommand
 * decodes each payload, checks its ranges, changes the state and fills the reply block with
 * little-endian words. The 595 outputs are set through Drive, which keeps the latched outputs and
 * their shadow equal, and are read back by name through the BoardOutputs wiring table. The same
 * table gives every output its off level at reset and on safe off. Measurements come from the
 * inputs a test placed in the state, and the UART is a bounded loop-back queue.
 */
#include "test_board.h"

#include <algorithm>
#include <cstdio>

namespace kivemu {
namespace {

constexpr uint8_t kDone = 0x00;
constexpr uint8_t kNack = 0x01;
constexpr uint8_t kUnsupported = 0x02;

// Raw 1 actions; the PC sends the action as a signed byte.
constexpr uint8_t kActionOn = 0;
constexpr uint8_t kActionOff = 1;
constexpr uint8_t kActionPulse = 2;
// The PC's -1, sent as a signed byte, arrives here as 0xFF.
constexpr uint8_t kActionReadShadow = 0xFF;

// UART actions (raw 9).
constexpr uint8_t kUartSend = 0;
constexpr uint8_t kUartReceive = 1;
constexpr uint8_t kUartWaiting = 2;

// Words are little-endian, and bytes past the payload's end read as 0, so the short payload {0x34}
// gives 0x0034 at offset 0.
uint16_t Word(const std::vector<uint8_t>& p, size_t at) {
    const auto byte = [&](size_t i) -> unsigned { return i < p.size() ? p[i] : 0u; };
    return static_cast<uint16_t>(byte(at) | (byte(at + 1) << 8));
}

void PutWord(uint8_t* block, size_t at, uint16_t value) {
    block[at] = static_cast<uint8_t>(value & 0xFF);
    block[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Drives the masked bits to the output's on or off level and latches them.
void Drive(TestBoardState& board, uint8_t index, uint8_t mask, uint8_t polarity, bool on) {
    uint8_t& out = board.outputs[index];
    // Example: KivRelay has polarity 0, so turning it on clears its 0x08 bit and turning it off
    // sets it.
    const bool setBits = (polarity != 0) == on;
    out = static_cast<uint8_t>(setBits ? (out | mask) : (out & ~mask));
    // Writing the shadow on every change keeps it equal to the latched byte.
    board.shadow[index] = out;
}

uint8_t Action595(TestBoardState& board, const std::vector<uint8_t>& p, uint8_t* block) {
    const auto arg = [&](size_t i) -> uint8_t { return i < p.size() ? p[i] : 0; };
    const uint8_t action = arg(0);
    if (action == kActionReadShadow) {
        // Read-back skips the index and action checks and copies all eight shadow bytes.
        std::copy(board.shadow.begin(), board.shadow.end(), block);
        return kDone;
    }
    const uint8_t index = arg(1);
    const uint8_t mask = arg(2);
    const uint8_t polarity = arg(3);
    const uint16_t time = Word(p, 4);
    // index must name one of the eight chain bytes and action must be 0, 1 or 2; anything else is
    // NACKed before any count changes.
    if (index >= kChain595Bytes || action > kActionPulse) {
        return kNack;
    }
    ++board.actions595;
    switch (action) {
    case kActionOn:
    case kActionOff:
        Drive(board, index, mask, polarity, action == kActionOn);
        board.lastSwitchTime = time;
        break;
    default:
        // On for the time given, then off again: only the count shows after.
        Drive(board, index, mask, polarity, false);
        ++board.pulses;
        board.lastPulseTime = time;
        break;
    }
    return kDone;
}

// The current range the board has switched in: the two range outputs.
uint8_t CurrentRange(const TestBoardState& board) {
    // Both range outputs on gives range 3; only bit 1 on gives 2.
    return static_cast<uint8_t>((BoardOutputOn(board, BoardOutput::CurrentRangeBit0) ? 1 : 0) |
                                (BoardOutputOn(board, BoardOutput::CurrentRangeBit1) ? 2 : 0));
}

uint8_t Uart(TestBoardState& board, uint8_t action, uint8_t value, uint8_t* block) {
    switch (action) {
    case kUartSend:
        // Transmit is wired to receive: what goes out comes back in.
        if (board.uartReceived.size() >= kUartBuffer) {
            return kNack;
        }
        board.uartReceived.push_back(value);
        ++board.uartSent;
        block[0] = value;
        return kDone;
    case kUartReceive:
        if (board.uartReceived.empty()) {
            return kNack;
        }
        block[0] = board.uartReceived.front();
        board.uartReceived.pop_front();
        return kDone;
    case kUartWaiting:
        // The queue never holds more than 32 bytes, so the count fits the byte.
        block[0] = static_cast<uint8_t>(board.uartReceived.size());
        return kDone;
    default:
        return kNack;
    }
}

}  // namespace

const std::vector<BoardOutputWiring>& BoardOutputs() {
    // Built once, on the first call; byte, mask and polarity locate each output in the chain and
    // give its on level.
    static const std::vector<BoardOutputWiring> wiring = {
        {BoardOutput::VuutRelay, "UUT supply relay", 0, 0x01, 1},
        {BoardOutput::LinearSwitch0, "linear switch 0", 0, 0x02, 1},
        {BoardOutput::LinearSwitch1, "linear switch 1", 0, 0x04, 1},
        {BoardOutput::KivRelay, "programmer relay", 0, 0x08, 0},
        {BoardOutput::DischargeTransistor, "UUT discharge", 0, 0x20, 0},
        {BoardOutput::Pnph0, "PNP high-side 0", 0, 0x40, 0},
        {BoardOutput::Pnph1, "PNP high-side 1", 0, 0x80, 0},
        {BoardOutput::CurrentRangeBit0, "current range bit 0", 1, 0x40, 1},
        {BoardOutput::CurrentRangeBit1, "current range bit 1", 1, 0x80, 1},
        {BoardOutput::Ssr, "solid-state relay", 2, 0x01, 1},
        {BoardOutput::Npn0, "NPN 0", 2, 0x08, 0},
        {BoardOutput::Npn1, "NPN 1", 2, 0x10, 0},
        {BoardOutput::Npn2, "NPN 2", 2, 0x20, 0},
        {BoardOutput::Npn3, "NPN 3", 2, 0x40, 0},
        {BoardOutput::Pnp0, "PNP 0", 2, 0x80, 1},
        {BoardOutput::Pnp1, "PNP 1", 3, 0x01, 1},
        {BoardOutput::Pnp2, "PNP 2", 3, 0x02, 1},
        {BoardOutput::Pnp3, "PNP 3", 3, 0x04, 1},
        {BoardOutput::CurrentResistor0, "current resistor 0", 3, 0x08, 1},
        {BoardOutput::CurrentResistor1, "current resistor 1", 3, 0x10, 1},
        {BoardOutput::CurrentResistor2, "current resistor 2", 3, 0x20, 1},
        {BoardOutput::CurrentResistor3, "current resistor 3", 3, 0x40, 1},
    };
    return wiring;
}

void ResetTestBoardOutputs(TestBoardState& board) {
    // Zeroing first and then driving each output off leaves the polarity-0 outputs with their bits
    // set, so byte 0 becomes 0xE8 and byte 2 becomes 0x78.
    board.outputs = {};
    for (const BoardOutputWiring& w : BoardOutputs()) {
        Drive(board, w.byte, w.mask, w.polarity, false);
    }
    // Drive updates only the shadow bytes it touches, so this copy is what clears shadow bytes 4
    // to 7, which no output drives, after a safe off.
    board.shadow = board.outputs;
}

TestBoardState NewTestBoard(const TestBoardInputs& inputs) {
    TestBoardState board;
    board.inputs = inputs;
    ResetTestBoardOutputs(board);
    return board;
}

bool BoardOutputOn(const TestBoardState& board, BoardOutput output) {
    for (const BoardOutputWiring& w : BoardOutputs()) {
        if (w.output == output) {
            // A multi-bit mask counts as set only when all its bits are set and as clear only when
            // none are; an output missing from the table reads as off.
            const bool set = (board.outputs[w.byte] & w.mask) == w.mask;
            const bool clear = (board.outputs[w.byte] & w.mask) == 0;
            return w.polarity != 0 ? set : clear;
        }
    }
    return false;
}

// Codes 7, 10, 11 and 12 pass this test, but the handler answers them with status 0x02.
bool IsTestBoardCommand(uint8_t code) { return code >= 1 && code <= 18; }

uint8_t HandleTestBoardCommand(TestBoardState& board, uint8_t code, const std::vector<uint8_t>& p, uint8_t* block,
                               std::string* text) {
    const auto arg = [&](size_t i) -> uint8_t { return i < p.size() ? p[i] : 0; };
    *text += ", test board";
    switch (code) {
    case 1:   // 595 action [action, index, mask, polarity, u16 time]
        return Action595(board, p, block);
    case 2:   // A/D multiplexer [a, b]
        board.adMuxA = arg(0);
        board.adMuxB = arg(1);
        return kDone;
    case 3:   // hard A/D conversion [channel, p2, p3, p4, u16 w]: two counts
    case 4: { // current measurement [channel, p2, p3, p4, u16 w, gain]: two counts, range, gain
        const uint8_t channel = arg(0);
        // Channels run from 0 to 15; raw 4 also NACKs a gain above 3, and a NACK does not count as
        // a conversion.
        if (channel >= board.inputs.adcCounts.size() || (code == 4 && arg(6) > 3)) {
            return kNack;
        }
        ++board.conversions;
        // The reply holds the two counts as words in bytes 0..3; for raw 4, bytes 4 and 5 add the
        // switched current range and echo the gain.
        PutWord(block, 0, board.inputs.adcCounts[channel][0]);
        PutWord(block, 2, board.inputs.adcCounts[channel][1]);
        if (code == 4) {
            block[4] = CurrentRange(board);
            block[5] = arg(6);
        }
        return kDone;
    }
    case 5: { // linear-switch voltage [channel, u16 counts, second, flag]
        if (arg(0) >= kLinearSwitchChannels) {
            return kNack;
        }
        LinearSwitchSetting& s = board.linearSwitch[arg(0)];
        // The counts word comes from payload bytes 1 and 2, so second and flag sit at bytes 3 and
        // 4.
        s.counts = Word(p, 1);
        s.second = arg(3);
        s.flag = arg(4);
        return kDone;
    }
    case 6:   // LM2738 regulator [on]
        board.regulatorOn = arg(0) != 0;
        return kDone;
    case 8:   // UART parameters [mode, u16 rate]
        board.uartMode = arg(0);
        board.uartBaud = Word(p, 1);
        return kDone;
    case 9:   // UART action [action, byte]
        return Uart(board, arg(0), arg(1), block);
    case 13:  // safe off: every output off, the supplies down
        // Safe off leaves the UART queue, the calibration slots and the parameters as they were.
        ResetTestBoardOutputs(board);
        board.regulatorOn = false;
        board.linearSwitch = {};
        board.compensation = false;
        ++board.safeOffs;
        return kDone;
    case 14:  // busy lines
        block[0] = board.inputs.busyLines;
        return kDone;
    case 15: { // calibration write [index, lo, hi, lo + hi, 0]
        // The check byte is the low 8 bits of lo + hi, so lo 0xF0 and hi 0x20 need 0x10.
        if (arg(0) >= kCalibrationSlots || static_cast<uint8_t>(arg(1) + arg(2)) != arg(3)) {
            return kNack;
        }
        board.calibration[arg(0)] = CalibrationSlot{true, Word(p, 1)};
        return kDone;
    }
    case 16: { // calibration read [index]: the record as written, blank 0xFF
        if (arg(0) >= kCalibrationSlots) {
            return kNack;
        }
        const CalibrationSlot& slot = board.calibration[arg(0)];
        if (!slot.written) {
            // An unwritten slot answers with four 0xFF bytes.
            std::fill(block, block + 4, 0xFF);
            return kDone;
        }
        PutWord(block, 0, slot.value);
        // The reply rebuilds the record's check byte from the two bytes of the stored value.
        block[2] = static_cast<uint8_t>(block[0] + block[1]);
        block[3] = 0;
        return kDone;
    }
    case 17:  // compensation [on]
        board.compensation = arg(0) != 0;
        return kDone;
    case 18:  // any parameter [index, u32 value]
        // arg(0) is at most 255, so it always falls inside the 256 entries; payload bytes 1..4
        // form the value, low byte first.
        board.parameters[arg(0)] = static_cast<uint32_t>(Word(p, 1)) | (static_cast<uint32_t>(Word(p, 3)) << 16);
        return kDone;
    default:
        return kUnsupported;
    }
}

}  // namespace kivemu
