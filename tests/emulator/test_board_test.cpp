// The test board behind a RUV9 programmer: raw commands 1..18 on unit 0
// drive its shift registers, regulator, measurements, UART and stores.
#include <gtest/gtest.h>

#include "emulator_fixture.h"

namespace kivemu_test {
namespace {

using kivemu::BoardOutput;

// The defaults make a reply that never arrived fail every status check, since no real status is
// 0xFF here.
struct RawReply {
    bool ok = false;
    uint8_t status = 0xFF;
    std::vector<uint8_t> block;
};

class TestBoardTest : public EmulatorTest {
protected:
    void SetUp() override {
        Options o = Options::ForProfile(Profile::Kiv2);
        o.testBoard = true;
        // Channel 3 is given the two counts 0x0123 and 0x0200, and the busy lines are given 0x05;
        // the measurement test reads these values back.
        o.testBoardInputs.adcCounts[3] = {0x0123, 0x0200};
        o.testBoardInputs.busyLines = 0x05;
        StartServed(o);
    }
    // The unit and the code are put in front of the payload, and the result is sent as command 26
    // to address 0. A good answer has 33 data bytes: one status byte followed by a 32-byte block.
    RawReply Raw(uint8_t code, std::vector<uint8_t> payload, uint8_t unit = 0) {
        payload.insert(payload.begin(), {unit, code});
        RawReply out;
        const DataReply r = DataOf(Frame(kAddr0, 26, payload));
        if (!r.ok || r.data.size() != 33) {
            ADD_FAILURE() << "no raw reply";
            return out;
        }
        out.ok = true;
        out.status = r.data[0];
        out.block.assign(r.data.begin() + 1, r.data.end());
        return out;
    }
    // The board state is read from channel 1 as a copy, so each call sees the state after the
    // latest command.
    kivemu::TestBoardState Board() const { return emu_->Channel(1).board; }
    bool On(BoardOutput output) const { return kivemu::BoardOutputOn(Board(), output); }
    // This gives the outputs of a board built from default inputs, which the last test compares
    // against an untouched board.
    static std::array<uint8_t, kivemu::kChain595Bytes> NewBoardOutputs() {
        return kivemu::NewTestBoard(kivemu::TestBoardInputs{}).outputs;
    }
};

TEST_F(TestBoardTest, StartsWithEveryOutputOff) {
    for (const kivemu::BoardOutputWiring& w : kivemu::BoardOutputs()) EXPECT_FALSE(On(w.output)) << w.name;
    // Active-low outputs idle with their bit set; the shadow agrees.
    const kivemu::TestBoardState board = Board();
    // Byte 0 idles at 0xE8 and byte 2 at 0x78.
    EXPECT_EQ(board.outputs[0], 0x08 | 0x20 | 0x40 | 0x80);
    EXPECT_EQ(board.outputs[2], 0x08 | 0x10 | 0x20 | 0x40);
    EXPECT_EQ(board.shadow, board.outputs);
}

TEST_F(TestBoardTest, SwitchesEachOutputOnAndOffAtItsPolarity) {
    for (const kivemu::BoardOutputWiring& w : kivemu::BoardOutputs()) {
        // Action 0 switches the output on and action 1 switches it off. The last two bytes are a
        // little-endian time: 0x88 0x13 is 0x1388 = 5000, which shows up as lastSwitchTime.
        ASSERT_EQ(Raw(1, {0, w.byte, w.mask, w.polarity, 0x88, 0x13}).status, 0x00) << w.name;
        EXPECT_TRUE(On(w.output)) << w.name;
        EXPECT_EQ(Board().lastSwitchTime, 5000) << w.name;
        for (const kivemu::BoardOutputWiring& other : kivemu::BoardOutputs()) {
            if (other.output != w.output) {
                EXPECT_FALSE(On(other.output)) << w.name << " left " << other.name;
            }
        }
        ASSERT_EQ(Raw(1, {1, w.byte, w.mask, w.polarity, 0x88, 0x13}).status, 0x00) << w.name;
        EXPECT_FALSE(On(w.output)) << w.name;
    }
}

TEST_F(TestBoardTest, ReadsTheShadowAndPulsesBackToOff) {
    ASSERT_EQ(Raw(1, {0, 0, 0x01, 1, 0, 0}).status, 0x00);     // UUT relay on
    ASSERT_EQ(Raw(1, {0, 5, 0xF0, 1, 0, 0}).status, 0x00);     // a byte no export names
    // Action 0xFF returns the shadow bytes in the block. Byte 0 is the idle 0xE8 with the relay
    // bit 0x01 added, which gives 0xE9.
    const RawReply shadow = Raw(1, {0xFF, 0, 16, 0, 0, 0});
    ASSERT_EQ(shadow.status, 0x00);
    EXPECT_EQ(shadow.block[0], 0x08 | 0x20 | 0x40 | 0x80 | 0x01);
    EXPECT_EQ(shadow.block[5], 0xF0);
    EXPECT_EQ(shadow.block[8], 0) << "the chain is 8 bytes";

    // Action 2 pulses bit 0x20 of byte 0 for 0x012C = 300, and the output is off again afterwards.
    ASSERT_EQ(Raw(1, {2, 0, 0x20, 0, 0x2C, 0x01}).status, 0x00);
    EXPECT_FALSE(On(BoardOutput::DischargeTransistor));
    EXPECT_EQ(Board().pulses, 1u);
    EXPECT_EQ(Board().lastPulseTime, 300);
}

TEST_F(TestBoardTest, RefusesWhatTheBoardCannotDo) {
    struct Row {
        const char* what;
        uint8_t code;
        std::vector<uint8_t> payload;
        uint8_t status;
    };
    // Status 0x01 refuses an argument the board cannot take; status 0x02 marks a code the board
    // does not have.
    const Row rows[] = {
        {"595 byte past the chain", 1, {0, 8, 1, 1, 0, 0}, 0x01},
        {"595 action 3", 1, {3, 0, 1, 1, 0, 0}, 0x01},
        {"A/D channel 16", 3, {16, 0, 0, 0, 0, 0}, 0x01},
        {"current gain index 4", 4, {3, 0, 0, 0, 0, 0, 4}, 0x01},
        {"linear switch 4", 5, {4, 0, 0, 0, 0}, 0x01},
        {"receive with nothing looped back", 9, {1, 0}, 0x01},
        {"UART action 3", 9, {3, 0}, 0x01},
        {"calibration with a wrong check byte", 15, {1, 0x34, 0x12, 0x47, 0}, 0x01},
        {"calibration slot 16", 15, {16, 0, 0, 0, 0}, 0x01},
        {"calibration read slot 16", 16, {16}, 0x01},
        {"code 7 is no board command", 7, {}, 0x02},
        {"code 12 is no board command", 12, {}, 0x02},
    };
    for (const Row& row : rows) EXPECT_EQ(Raw(row.code, row.payload).status, row.status) << row.what;
    // The row with the wrong check byte was aimed at slot 1, so that slot must stay unwritten.
    EXPECT_FALSE(Board().calibration[1].written);
    // Another unit has no board; the programmer's own codes stay its own.
    EXPECT_EQ(Raw(1, {0, 0, 1, 1, 0, 0}, 3).status, 0x02);
    // Code 41 is handled by the programmer itself and sets D/A index 1 to 0x1234 from the
    // little-endian bytes 0x34 and 0x12.
    EXPECT_EQ(Raw(41, {1, 0x34, 0x12}).status, 0x00);
    EXPECT_EQ(emu_->Channel(1).daCounts[1], 0x1234);
}

TEST_F(TestBoardTest, MeasuresTheInputsItIsGivenInTheSwitchedRange) {
    const RawReply ad = Raw(3, {3, 0, 0, 0, 0, 0});
    ASSERT_EQ(ad.status, 0x00);
    // Both counts given to channel 3 come back low byte first: 0x0123 gives 23 01, and 0x0200
    // gives 00 02.
    EXPECT_EQ((std::vector<uint8_t>(ad.block.begin(), ad.block.begin() + 4)),
              (std::vector<uint8_t>{0x23, 0x01, 0x00, 0x02}));

    // Range 2: bit 1 of the range outputs on.
    ASSERT_EQ(Raw(1, {0, 1, 0x80, 1, 0x88, 0x13}).status, 0x00);
    const RawReply current = Raw(4, {3, 0, 0, 0, 0, 0, 1});
    ASSERT_EQ(current.status, 0x00);
    EXPECT_EQ(current.block[0], 0x23);
    // The range reported here follows the range output switched on just above, and the gain is the
    // index from the last payload byte.
    EXPECT_EQ(current.block[4], 2) << "range";
    EXPECT_EQ(current.block[5], 1) << "gain";
    // One conversion is counted for each of the two measurements.
    EXPECT_EQ(Board().conversions, 2u);

    EXPECT_EQ(Raw(14, {0}).block[0], 0x05);
    ASSERT_EQ(Raw(2, {4, 5}).status, 0x00);
    EXPECT_EQ(Board().adMuxA, 4);
    EXPECT_EQ(Board().adMuxB, 5);
}

TEST_F(TestBoardTest, LoopsTheUartBackInOrder) {
    // The baud rate is little-endian: 0x80 0x25 is 0x2580 = 9600.
    ASSERT_EQ(Raw(8, {3, 0x80, 0x25}).status, 0x00);
    EXPECT_EQ(Board().uartMode, 3);
    EXPECT_EQ(Board().uartBaud, 9600);
    // Action 0 sends a byte and echoes it, action 2 reports how many bytes are waiting, and action
    // 1 receives them in the order sent. A receive on an empty buffer answers 0x01.
    for (uint8_t b : {0x41, 0x42}) EXPECT_EQ(Raw(9, {0, b}).block[0], b);
    EXPECT_EQ(Raw(9, {2, 0}).block[0], 2) << "waiting";
    EXPECT_EQ(Raw(9, {1, 0}).block[0], 0x41);
    EXPECT_EQ(Raw(9, {1, 0}).block[0], 0x42);
    EXPECT_EQ(Raw(9, {1, 0}).status, 0x01);
    EXPECT_EQ(Board().uartSent, 2u);
    // The receive buffer holds 32 bytes; the 33rd is refused.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(Raw(9, {0, static_cast<uint8_t>(i)}).status, 0x00);
    EXPECT_EQ(Raw(9, {0, 99}).status, 0x01);
}

TEST_F(TestBoardTest, KeepsCalibrationAndParametersThroughSafeOff) {
    const RawReply blank = Raw(16, {2});
    ASSERT_EQ(blank.status, 0x00);
    // A slot never written reads as four 0xFF bytes.
    EXPECT_EQ((std::vector<uint8_t>(blank.block.begin(), blank.block.begin() + 4)), std::vector<uint8_t>(4, 0xFF));
    // Here the check byte 0x46 equals 0x34 + 0x12, while the 0x47 row in the refusal test was
    // turned away.
    ASSERT_EQ(Raw(15, {2, 0x34, 0x12, 0x46, 0}).status, 0x00);
    // Parameter 9 gets 0x11223344 from its bytes taken low byte first.
    ASSERT_EQ(Raw(18, {9, 0x44, 0x33, 0x22, 0x11}).status, 0x00);
    ASSERT_EQ(Raw(17, {1}).status, 0x00);
    ASSERT_EQ(Raw(6, {1}).status, 0x00);
    // Linear switch 1 gets counts 0x0555 from 0x55 and 0x05, second 40 and flag 1.
    ASSERT_EQ(Raw(5, {1, 0x55, 0x05, 40, 1}).status, 0x00);
    ASSERT_EQ(Raw(1, {0, 2, 0x01, 1, 0x88, 0x13}).status, 0x00);
    kivemu::TestBoardState board = Board();
    EXPECT_TRUE(board.regulatorOn);
    EXPECT_TRUE(board.compensation);
    EXPECT_EQ(board.linearSwitch[1].counts, 0x0555);
    EXPECT_EQ(board.linearSwitch[1].second, 40);
    EXPECT_EQ(board.linearSwitch[1].flag, 1);
    EXPECT_TRUE(On(BoardOutput::Ssr));

    // Code 13 counts a safe-off and clears the regulator, the compensation, the linear switch and
    // the SSR output, but the parameters and the calibration slot survive it.
    ASSERT_EQ(Raw(13, {0}).status, 0x00);
    board = Board();
    EXPECT_EQ(board.safeOffs, 1u);
    EXPECT_FALSE(board.regulatorOn);
    EXPECT_FALSE(board.compensation);
    EXPECT_EQ(board.linearSwitch[1].counts, 0);
    EXPECT_FALSE(On(BoardOutput::Ssr));
    EXPECT_EQ(board.parameters[9], 0x11223344u);
    const RawReply calib = Raw(16, {2});
    EXPECT_EQ((std::vector<uint8_t>(calib.block.begin(), calib.block.begin() + 4)),
              (std::vector<uint8_t>{0x34, 0x12, 0x46, 0}));
}

TEST_F(TestBoardTest, AProgrammerWithoutTheBoardLeavesItsCodesUnsupported) {
    // Restarting without the test board makes every board code answer 0x02 and leaves the outputs
    // as a new board has them.
    StartServed(Options::ForProfile(Profile::Kiv2));
    for (uint8_t code : {1, 6, 13, 16}) EXPECT_EQ(Raw(code, {0}).status, 0x02) << int(code);
    EXPECT_EQ(Board().outputs, NewBoardOutputs());
}

}  // namespace
}  // namespace kivemu_test
