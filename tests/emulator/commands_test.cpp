/*
 * Tests the emulator's command handling by sending frames over the fixture's link and reading the
 * status or data reply, then inspecting the per-channel state through emu_. Each channel keeps its
 * own 256-byte RAM buffer with an address that advances and wraps, plus setting bytes, RAM usage
 * values and a requested link speed. Frames the emulator does not accept get no answer, and
 * ExpectNoAnswerBefore proves this by checking that the next answer belongs to a later good frame.
 * A gang profile answers only on its present channels, and every frame in both directions goes
 * into a bounded, numbered log.
 */
#include <gtest/gtest.h>

#include "emulator_fixture.h"

namespace kivemu_test {
namespace {

using kivemu::Options;
using kivemu::Profile;

// Command 4 takes a 16-byte payload whose first two bytes hold the RAM address, low byte first.
std::vector<uint8_t> SetRamAddress(uint16_t address, uint8_t addr = kAddr0) {
    std::vector<uint8_t> payload(16, 0);
    payload[0] = static_cast<uint8_t>(address & 0xFF);
    payload[1] = static_cast<uint8_t>(address >> 8);
    return Frame(addr, 4, payload);
}

TEST_F(EmulatorTest, ReadsBackWhatWasWrittenToTheRamBuffer) {
    const std::vector<uint8_t> bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x55, 0xFF, 0x11};
    // Status 0x11 is what these tests count as accepted.
    EXPECT_EQ(StatusOf(SetRamAddress(0x10)), 0x11);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 5, bytes)), 0x11);
    // Writing 8 bytes at 0x10 leaves the address at 0x18, so a read has to set it again first.
    EXPECT_EQ(emu_->Channel(1).ramAddress, 0x18) << "the write advances the address";
    EXPECT_EQ(StatusOf(SetRamAddress(0x10)), 0x11);
    const DataReply r = DataOf(Frame(kAddr0, 6, {8}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, bytes);
    EXPECT_EQ(r.checksum, Sum(bytes, 0));
    // The last written byte, 0x11, lands at 0x10 + 7.
    EXPECT_EQ(emu_->Channel(1).ram[0x17], 0x11);
    EXPECT_EQ(emu_->Channel(2).ram[0x17], 0x00) << "another channel has its own buffer";
}

TEST_F(EmulatorTest, WrapsRamAddressesAtTheEndOfTheBuffer) {
    // Starting at 0xFE, four bytes fill 0xFE and 0xFF and then wrap to 0x00 and 0x01, and a read
    // from 0xFE wraps the same way.
    EXPECT_EQ(StatusOf(SetRamAddress(0xFE)), 0x11);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 5, {1, 2, 3, 4})), 0x11);
    const kivemu::ChannelState ch = emu_->Channel(1);
    EXPECT_EQ(ch.ram[0xFE], 1);
    EXPECT_EQ(ch.ram[0xFF], 2);
    EXPECT_EQ(ch.ram[0x00], 3);
    EXPECT_EQ(ch.ram[0x01], 4);
    EXPECT_EQ(StatusOf(SetRamAddress(0xFE)), 0x11);
    const DataReply r = DataOf(Frame(kAddr0, 6, {4}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(EmulatorTest, RefusesRamReadsTheReplyCannotCarry) {
    struct Row {
        uint8_t count;
        size_t length;
    };
    // Up to 198 bytes are returned; 199 or more still gets a valid reply, but with no data, as
    // does a count of 0.
    for (const Row& row : {Row{0, 0}, Row{198, 198}, Row{199, 0}, Row{255, 0}}) {
        const DataReply r = DataOf(Frame(kAddr0, 6, {row.count}));
        ASSERT_TRUE(r.ok) << int(row.count);
        EXPECT_EQ(r.data.size(), row.length) << int(row.count);
    }
}

TEST_F(EmulatorTest, KeepsTheRamUsageValuesAsSent) {
    std::vector<uint8_t> payload(32, 0);
    // Values are little-endian: 78 56 34 12 becomes 0x12345678, CD AB becomes 0xABCD, 04 03 02 01
    // becomes 0x01020304, 22 11 becomes 0x1122, and the last byte is the mode.
    const uint8_t values[] = {0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB, 0x04, 0x03, 0x02, 0x01, 0x22, 0x11, 0x04};
    std::copy(std::begin(values), std::end(values), payload.begin());
    EXPECT_EQ(StatusOf(Frame(kAddr0, 7, payload)), 0x11);
    const kivemu::ChannelState ch = emu_->Channel(1);
    EXPECT_EQ(ch.ramUsageA, 0x12345678u);
    EXPECT_EQ(ch.ramUsageB, 0xABCDu);
    EXPECT_EQ(ch.ramUsageC, 0x01020304u);
    EXPECT_EQ(ch.ramUsageD, 0x1122u);
    EXPECT_EQ(ch.ramUsageMode, 4u);
}

TEST_F(EmulatorTest, ReadsSettingBytesAsTheFirstByteOfATwoByteReply) {
    Options o = Options::ForProfile(Profile::Kiv2);
    o.serialNumber = 0xBEEF;
    StartWith(o);
    struct Row {
        uint8_t index;
        uint8_t value;
    };
    // Serial number low and high, the two voltage corrections, the serial EEPROM.
    for (const Row& row : {Row{0, 0xEF}, Row{1, 0xBE}, Row{2, 0}, Row{3, 0}, Row{32, 0xFF}, Row{95, 0xFF}}) {
        // Each setting byte comes back as the first byte of a two-byte reply whose second byte is
        // 0; serial 0xBEEF gives 0xEF at index 0 and 0xBE at index 1.
        const DataReply r = DataOf(Frame(kAddr1, 44, {row.index}));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.data, (std::vector<uint8_t>{row.value, 0})) << int(row.index);
    }
}

TEST_F(EmulatorTest, WritesASettingByteThatIsReadBackLater) {
    // 0xF9 is -7 as a signed byte.
    EXPECT_EQ(StatusOf(Frame(kAddr0, 43, {2, 0xF9})), 0x11);   // Vdd correction -7
    EXPECT_EQ(StatusOf(Frame(kAddr0, 43, {40, 0x5A})), 0x11);
    EXPECT_EQ(DataOf(Frame(kAddr0, 44, {2})).data, (std::vector<uint8_t>{0xF9, 0}));
    EXPECT_EQ(DataOf(Frame(kAddr0, 44, {40})).data, (std::vector<uint8_t>{0x5A, 0}));
    // A byte set from the host side on channel 1 is read back over the link in the same way as one
    // written by command 43.
    emu_->SetSettingByte(1, 3, 0x07);
    EXPECT_EQ(DataOf(Frame(kAddr0, 44, {3})).data, (std::vector<uint8_t>{0x07, 0}));
}

TEST_F(EmulatorTest, RemembersTheRequestedLinkSpeed) {
    std::vector<uint8_t> payload(16, 0);
    payload[0] = 3;
    // Commands 22 and 23 both store payload[0] as the requested speed index.
    EXPECT_EQ(StatusOf(Frame(kAddr0, 22, payload)), 0x11);
    EXPECT_EQ(emu_->Channel(1).requestedSpeedIndex, 3);
    payload[0] = 1;
    EXPECT_EQ(StatusOf(Frame(kAddr0, 23, payload)), 0x11);
    EXPECT_EQ(emu_->Channel(1).requestedSpeedIndex, 1);
}

TEST_F(EmulatorTest, GivesAnEmptyReplyToDataCommandsItDoesNotSimulate) {
    // Command 49 is accepted with an empty data reply and checksum 0.
    const DataReply r = DataOf(Frame(kAddr0, 49, {8, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(r.checksum, 0);
}

TEST_F(EmulatorTest, LeavesUnknownAndShortFramesUnanswered) {
    // An unknown command, command 44 with no index and command 43 with too short a payload are all
    // left unanswered, and setting 5 stays 0.
    Send(Frame(kAddr0, 99, {1, 2}));
    Send(Frame(kAddr0, 44));   // no index
    Send(Frame(kAddr0, 43, {5}));
    ExpectNoAnswerBefore(HealthyFrame());
    EXPECT_EQ(emu_->Channel(1).settings[5], 0);
}

TEST_F(EmulatorTest, SkipsBytesThatCannotStartAFrame) {
    // None of these bytes can start a frame, so each one is discarded and logged.
    pc_->Write({0x00, 0x01, 0xC6, 0xFF});
    ExpectNoAnswerBefore(HealthyFrame());
    EXPECT_TRUE(WaitForLogText("discarded byte"));
}

TEST_F(EmulatorTest, DropsAnIncompleteFrameAfterAQuietGap) {
    // The length byte promises more than the three bytes sent, so after a quiet gap the partial
    // frame is dropped and the next good frame is answered.
    pc_->Write({0x05, 0x01, 0x2B});
    ASSERT_TRUE(WaitForLogText("incomplete frame dropped"));
    ExpectNoAnswerBefore(HealthyFrame());
}

class GangTest : public EmulatorTest {
protected:
    void SetUp() override {
        Options o = Options::ForProfile(Profile::Kiv2Gang);
        // Bits 0, 2 and 9 make channels 0, 2 and 9 the only present ones.
        o.presentChannels = (1u << 0) | (1u << 2) | (1u << 9);
        StartWith(o);
    }
};

TEST_F(GangTest, AnswersOnlyOnItsPresentChannels) {
    for (uint8_t channel : {0, 2, 9}) {
        EXPECT_EQ(StatusOf(HealthyFrame(channel)), 0x11) << int(channel);
    }
    for (uint8_t channel : {1, 3, 63, 64, 127}) {
        Send(HealthyFrame(channel));
    }
    // 0x80 | 2 is answered on channel 2, so the high bit does not change the channel, and channel
    // 2 ends with two answered frames.
    ExpectNoAnswerBefore(HealthyFrame(0x80 | 2));
    EXPECT_EQ(emu_->Channel(2).framesAnswered, 2u);
    EXPECT_EQ(emu_->Channel(3).framesAnswered, 0u);
}

TEST_F(EmulatorTest, AnswersEveryChannelAddressWhenNotAGang) {
    // Without a gang every address is answered, including those with the high bit set.
    for (uint8_t address : {0x00, 0x01, 0x05, 0x7F, 0x80, 0xFF}) {
        EXPECT_EQ(StatusOf(HealthyFrame(address)), 0x11) << int(address);
    }
}

}  // namespace
}  // namespace kivemu_test

namespace kivemu_test {
namespace {

TEST_F(EmulatorTest, LogsBothDirectionsOfEachFrameInOrder) {
    const DataReply r = DataOf(Frame(kAddr1, 33));
    ASSERT_TRUE(r.ok);
    Send(Frame(kAddr0, 99));
    const std::vector<kivemu::FrameLogEntry> log = emu_->Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].direction, kivemu::Direction::ToProgrammer);
    // The logged request keeps the raw bytes: length 2, the address, command 0x21 (33) and the
    // checksum.
    EXPECT_EQ(log[0].bytes, (std::vector<uint8_t>{0x02, 0x81, 0x21, 0xA2}));
    EXPECT_EQ(log[0].command, 33);
    EXPECT_EQ(log[0].channel, 1);
    EXPECT_TRUE(log[0].answered);
    EXPECT_EQ(log[0].text.rfind("identify", 0), 0u) << log[0].text;
    EXPECT_EQ(log[1].direction, kivemu::Direction::FromProgrammer);
    // The 71-byte reply starts with 0x55 and 68 and ends with the checksum DataOf returned.
    ASSERT_EQ(log[1].bytes.size(), 71u);
    EXPECT_EQ(log[1].bytes[0], 0x55);
    EXPECT_EQ(log[1].bytes[1], 68);
    EXPECT_EQ(log[1].bytes.back(), r.checksum);
    EXPECT_FALSE(log[2].answered);
    EXPECT_EQ(log[2].command, 99);
    // Sequence numbers rise by one per entry in both directions, including the unanswered frame.
    EXPECT_EQ(log[0].sequence + 1, log[1].sequence);
    EXPECT_EQ(log[1].sequence + 1, log[2].sequence);

    emu_->ClearLog();
    EXPECT_TRUE(emu_->Log().empty());
    // Two frames were received, the identify and the unknown one, and clearing the log neither
    // resets that count nor restarts the sequence.
    EXPECT_EQ(emu_->FramesReceived(), 2u) << "clearing the log keeps the count";
    EXPECT_EQ(StatusOf(HealthyFrame()), 0x11);
    EXPECT_GT(emu_->Log().front().sequence, log[2].sequence);
}

TEST_F(EmulatorTest, KeepsTheLastEntriesOfTheLogUpToItsLimit) {
    StartServed(Options::ForProfile(Profile::Kiv2));
    emu_->SetLogLimit(50);
    // Forty frames make 80 entries against a limit of 50; trimming drops the oldest tenth at a
    // time, so between 45 and 50 remain, and the last one is sequence 80.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(StatusOf(HealthyFrame()), 0x11);
    const std::vector<kivemu::FrameLogEntry> log = emu_->Log();
    ASSERT_LE(log.size(), 50u);
    EXPECT_GE(log.size(), 45u) << "the oldest tenth goes at a time";
    EXPECT_EQ(log.back().sequence, 80u) << "the newest are kept";

    // A larger limit keeps a whole run.
    emu_->ClearLog();
    emu_->SetLogLimit(1000);
    for (int i = 0; i < 400; ++i) EXPECT_EQ(StatusOf(HealthyFrame()), 0x11);
    // 400 frames give 800 entries, which fit under the limit of 1000.
    EXPECT_EQ(emu_->Log().size(), 800u);
}

}  // namespace
}  // namespace kivemu_test
