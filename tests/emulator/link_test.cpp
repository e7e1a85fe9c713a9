/*
 * Drives the emulator's serial link from the PC side using raw frames on the fixture's pc_ line.
 * The tests cover following the PC's line rate, refusing rates and checksum modes that are not
 * accepted, dropping frames with a bad checksum, per-byte pacing and stopping and restarting.
 * Results are checked through answers, the frame log, channel counters, stored settings and the
 * emulator's state text.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "emulator_fixture.h"

namespace kivemu_test {
namespace {

TEST_F(EmulatorTest, SeesTheRateThePcSets) {
    // The list includes non-standard rates such as 250000 and 1234567, since SetBaud sets any
    // rate. At each rate the emulator must report that rate and log its answer at it.
    for (uint32_t baud : {38400u, 115200u, 230400u, 250000u, 460800u, 1234567u}) {
        ASSERT_TRUE(pc_->SetBaud(baud));
        EXPECT_EQ(emu_->CurrentPcBaud(), baud);
        EXPECT_EQ(StatusOf(HealthyFrame()), 0x11);
        const std::vector<kivemu::FrameLogEntry> log = emu_->Log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().baud, baud) << "the answer went out at the PC's rate";
    }
}

TEST_F(EmulatorTest, FollowsTheSwitchToTheFastLink) {
    Options o = Options::ForProfile(kivemu::Profile::Kiv2Gang);
    // Only these two rates are accepted, so identify must work at 115200 and again at 460800 after
    // command 22. A frame sent at 38400 must go unheard.
    o.acceptedBauds = {115200, 460800};
    StartWith(o);
    ASSERT_TRUE(pc_->SetBaud(115200));
    ASSERT_TRUE(DataOf(Frame(kAddr0, 33)).ok);
    std::vector<uint8_t> speed(16, 0);
    // Command 22 carries a 16-byte payload, and only its first byte is set here.
    speed[0] = 3;
    EXPECT_EQ(StatusOf(Frame(kAddr0, 22, speed)), 0x11);
    ASSERT_TRUE(pc_->SetBaud(460800));
    ASSERT_TRUE(DataOf(Frame(kAddr0, 33)).ok);
    ASSERT_TRUE(pc_->SetBaud(38400));
    // This frame goes out at an unaccepted rate. The check below confirms that nothing came back
    // for it before the answer to the next healthy frame.
    Send(Frame(kAddr0, 33));
    ASSERT_TRUE(pc_->SetBaud(460800));
    ExpectNoAnswerBefore(HealthyFrame());
}

TEST_F(EmulatorTest, HearsOnlyItsAcceptedRatesAndChecksumModes) {
    emu_->SetAcceptedBauds({460800});
    // Of the four rate and address combinations below, only 460800 with kAddr1 is expected to be
    // answered. kAddr1 is checked in the mode its top address bit selects.
    emu_->SetAcceptedChecksumModes(0x2);
    struct Row {
        uint32_t baud;
        uint8_t address;
        bool answered;
    };
    const Row rows[] = {
        {115200, kAddr0, false},
        {115200, kAddr1, false},
        {460800, kAddr0, false},
        {460800, kAddr1, true},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(pc_->SetBaud(row.baud));
        // Comparing the counter before and after each frame makes the check independent of earlier
        // traffic on channel 1.
        const size_t before = emu_->Channel(1).framesAnswered;
        Send(Frame(row.address, 33));
        EXPECT_EQ(emu_->Channel(1).framesAnswered, before + (row.answered ? 1 : 0))
            << row.baud << " mode " << (row.address >> 7);
        // This drains the 71-byte identify answer when one came, so the next row starts with
        // nothing pending.
        pc_->Read(row.answered ? 71 : 0);
    }
    ASSERT_TRUE(pc_->SetBaud(460800));
    ExpectNoAnswerBefore(HealthyFrame(kAddr1));
}

TEST_F(EmulatorTest, GivesNoAcknowledgeToAFrameWithAWrongChecksum) {
    // The frame has N 2, address 0x01 and command 0x21. Its mode 0 sum is 0x01 + 0x21 = 0x22, so
    // the checksum 0x23 is off by one.
    std::vector<uint8_t> bad{0x02, 0x01, 0x21, 0x23};
    Send(bad);
    ExpectNoAnswerBefore(HealthyFrame());
    EXPECT_TRUE(WaitForLogText("bad checksum"));
}

TEST_F(EmulatorTest, ChecksAFrameInTheModeItsAddressByteNames) {
    // 0xF0 + 0xF0 carries, so the two modes disagree on this frame.
    const std::vector<uint8_t> body0{0x01, 43, 0xF0, 0xF0};
    // Mode 0 gives 0x2C + 0xF0 = 0x11C, folded to 0x1D, then 0x1D + 0xF0 = 0x10D, folded to 0x0E.
    // Mode 1 gives 0x1C, then 0x0C.
    ASSERT_NE(Sum(body0, 0), Sum(body0, 1));
    // The address 0x01 names mode 0, but the checksum is the mode 1 sum, so the frame must be
    // dropped and setting 0xF0 must stay 0.
    std::vector<uint8_t> summedWrong{0x04, 0x01, 43, 0xF0, 0xF0, Sum(body0, 1)};
    Send(summedWrong);
    ExpectNoAnswerBefore(HealthyFrame());
    EXPECT_EQ(emu_->Channel(1).settings[0xF0], 0);
    // The checks that follow show the first payload byte picks the setting and the second byte is
    // its value. The kAddr1 frame uses mode 1 and must be accepted too.
    EXPECT_EQ(StatusOf(Frame(kAddr0, 43, {0xF0, 0xF0})), 0x11);
    EXPECT_EQ(StatusOf(Frame(kAddr1, 43, {0xF1, 0xF0})), 0x11);
    EXPECT_EQ(emu_->Channel(1).settings[0xF0], 0xF0);
    EXPECT_EQ(emu_->Channel(1).settings[0xF1], 0xF0);
}

TEST_F(EmulatorTest, PacesEachByteAtThePcsRateWhenAsked) {
    std::mutex m;
    std::chrono::nanoseconds total{0};
    int calls = 0;
    // The sleeper returns exactly the delay asked for, so the total equals what the emulator
    // requested. The mutex is needed because the sleeper runs on the emulator's thread.
    emu_->SetSleeper([&](std::chrono::nanoseconds delay) {
        std::lock_guard<std::mutex> lock(m);
        total += delay;
        ++calls;
        return delay;
    });
    // Unpaced: no sleep at all.
    ASSERT_TRUE(DataOf(Frame(kAddr0, 33)).ok);
    {
        std::lock_guard<std::mutex> lock(m);
        // With pacing off, the sleeper is never called.
        EXPECT_EQ(calls, 0);
    }
    emu_->SetPacing(true);
    ASSERT_TRUE(pc_->SetBaud(9600));
    // 4 bytes in, 71 out: 750 bit times at 9600 baud is 78.125 ms.
    ASSERT_TRUE(DataOf(Frame(kAddr0, 33)).ok);
    std::lock_guard<std::mutex> lock(m);
    const double totalUs = std::chrono::duration<double, std::micro>(total).count();
    // The tolerance is 1 µs around 750 bits × 1e6 / 9600.
    EXPECT_NEAR(totalUs, 78125.0, 1.0);
}

TEST_F(EmulatorTest, StopsAndStartsAgainOnAFreshLine) {
    emu_->Stop();
    // A second Stop on a stopped emulator must leave it simply stopped.
    emu_->Stop();
    EXPECT_FALSE(emu_->Running());
    ASSERT_TRUE(emu_->Start());
    EXPECT_TRUE(emu_->Running());
    // Assigning the new line destroys the old PcLine, which closes its descriptor. The new one
    // opens on the path the restarted emulator reports.
    pc_ = std::make_unique<PcLine>(emu_->SlavePath());
    ASSERT_TRUE(pc_->IsOpen());
    EXPECT_EQ(StatusOf(HealthyFrame()), 0x11);
    EXPECT_NE(emu_->DescribeState().find("frames received: "), std::string::npos);
}

}  // namespace
}  // namespace kivemu_test
