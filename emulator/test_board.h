// The production test board (RUV9): a programmer whose identify reply has
// the test-board bit answers raw commands 1..18 on unit 0 with the board's
// hardware: a chain of 74HC595 shift registers driving relays and
// transistor switches, an A/D multiplexer and converter, current
// measurement, a switching regulator, linear-switch voltages, a UART with
// its transmit line looped back to its receive line, a calibration store
// and a parameter store. It is modelled from what the PC sends; where the
// board's behaviour is open, it does the simplest thing that is consistent
// with that and says so here.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kivemu {

// What the board measures: the inputs a test sets. A/D channel k gives two
// 10-bit counts (5000 mV full scale at 1024), for the hard conversion
// (raw 3) and the current measurement (raw 4) alike.
struct TestBoardInputs {
    std::array<std::array<uint16_t, 2>, 16> adcCounts{};
    uint8_t busyLines = 0;   // raw 14, one bit a line
};

// The board's outputs with a name: where each sits in the 595 chain and
// whether it is on with its bit set (polarity 1) or cleared (0).
enum class BoardOutput {
    VuutRelay, KivRelay, LinearSwitch0, LinearSwitch1, DischargeTransistor, Pnph0, Pnph1,
    CurrentRangeBit0, CurrentRangeBit1,
    Ssr, Npn0, Npn1, Npn2, Npn3, Pnp0, Pnp1, Pnp2, Pnp3,
    CurrentResistor0, CurrentResistor1, CurrentResistor2, CurrentResistor3,
};

struct BoardOutputWiring {
    BoardOutput output;
    const char* name;
    uint8_t byte;
    uint8_t mask;
    uint8_t polarity;
};
const std::vector<BoardOutputWiring>& BoardOutputs();

constexpr size_t kChain595Bytes = 8;
constexpr size_t kCalibrationSlots = 16;
constexpr size_t kLinearSwitchChannels = 4;
constexpr size_t kUartBuffer = 32;

struct CalibrationSlot {
    bool written = false;
    uint16_t value = 0;
};

struct LinearSwitchSetting {
    uint16_t counts = 0;    // 15000 mV at 4096
    uint8_t second = 0;
    uint8_t flag = 0;
};

struct TestBoardState {
    // The chain's outputs as latched, and the microcontroller's shadow of
    // them (what raw 1 action -1 reads back). Every action latches what it
    // shifted, so the two agree; both are kept because the PC reads only
    // the shadow.
    std::array<uint8_t, kChain595Bytes> outputs{};
    std::array<uint8_t, kChain595Bytes> shadow{};
    uint32_t actions595 = 0;          // raw 1 actions that changed or pulsed outputs
    uint32_t pulses = 0;              // action 2
    uint16_t lastPulseTime = 0;       // its time value, as sent
    uint16_t lastSwitchTime = 0;      // the time value of the last on/off action
    uint8_t adMuxA = 0, adMuxB = 0;   // raw 2
    uint32_t conversions = 0;         // raw 3 and 4
    std::array<LinearSwitchSetting, kLinearSwitchChannels> linearSwitch{};   // raw 5
    bool regulatorOn = false;         // raw 6, the LM2738
    uint8_t uartMode = 0;             // raw 8
    uint16_t uartBaud = 0;
    std::deque<uint8_t> uartReceived; // what the loop-back brought in, oldest first
    uint32_t uartSent = 0;
    uint32_t safeOffs = 0;            // raw 13
    std::array<CalibrationSlot, kCalibrationSlots> calibration{};   // raw 15/16
    bool compensation = false;        // raw 17
    std::array<uint32_t, 256> parameters{};                         // raw 18
    TestBoardInputs inputs;
};

// Every output in its off state, as the board comes up and after safe off.
void ResetTestBoardOutputs(TestBoardState& board);
// A fresh board with these inputs.
TestBoardState NewTestBoard(const TestBoardInputs& inputs);

bool BoardOutputOn(const TestBoardState& board, BoardOutput output);

// The raw commands the board answers.
bool IsTestBoardCommand(uint8_t code);

// Carries out one raw command on the board: fills the 32-byte reply block
// and returns the raw status (0 done, 0x01 NACK, 0x02 not supported);
// `text` gets a few words for the log.
uint8_t HandleTestBoardCommand(TestBoardState& board, uint8_t code, const std::vector<uint8_t>& payload,
                               uint8_t* block, std::string* text);

}  // namespace kivemu
