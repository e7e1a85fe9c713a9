// Programming-mode set-up, voltages, overloads, shutdown, indicators and the
// self-test, as raw frames in the shapes the library sends.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "emulator_fixture.h"

namespace kivemu_test {
namespace {

using kivemu::TargetMode;
using kivemu::TargetView;

// A payload of `size` bytes: the given ones first, zeros after.
std::vector<uint8_t> Padded(std::vector<uint8_t> bytes, size_t size) {
    // resize only appends zeros when bytes is shorter than size; a longer vector would be cut down
    // to size, and every caller here passes six bytes or none for a size of 16.
    bytes.resize(size, 0);
    return bytes;
}

// Set voltages (N = 5): Vdd byte, Vpp byte, Vdd-to-Vpp delay.
std::vector<uint8_t> Voltages(uint8_t vdd, uint8_t vpp, uint8_t delayMs = 20, uint8_t address = kAddr0) {
    // The three payload bytes go out as command 35 in the order Vdd, Vpp, delay; address defaults
    // to kAddr0, which the checks below read back as channel 1.
    return Frame(address, 35, {vdd, vpp, delayMs});
}

// Mode parameters (N = 18) with byte 9 (payload index 6) as given.
std::vector<uint8_t> ModeParameters(uint8_t byte9, uint8_t address = kAddr0) {
    // The byte numbers in the comments count three bytes ahead of the payload, so byte 9 lands at
    // payload index 6; the 0x05 at index 0 is what the set-up test reads back from
    // modeParameters[0].
    std::vector<uint8_t> payload(16, 0);
    payload[0] = 0x05;
    payload[6] = byte9;
    return Frame(address, 10, payload);
}

// Command 36 carries no payload; the tests show it drops Vdd and Vpp and is counted in
// ChannelState::shutdowns.
std::vector<uint8_t> Shutdown(uint8_t address = kAddr0) { return Frame(address, 8); }

std::vector<uint8_t> SetAddress(uint32_t value, uint8_t address = kAddr0) {
    std::vector<uint8_t> payload(16, 0);
    for (size_t i = 0; i < 4; ++i) {
        // The lowest byte goes first: 0x12345678 is sent as 78 56 34 12 and then twelve zeros, and
        // it reads back unchanged as deviceAddress.
        payload[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return Frame(address, 1, payload);
}

// Target options (N = 18) in the self-test form: byte 5 = 0x5E, bit 0 of
// byte 6, the four parameters in bytes 11..14.
std::vector<uint8_t> SelfTest(std::vector<uint8_t> params) {
    std::vector<uint8_t> payload(16, 0);
    // Payload index is byte number minus three: index 2 is byte 5, index 3 is byte 6, and indexes
    // 8..11 are bytes 11..14; missing parameters stay zero and any beyond four are dropped.
    payload[0] = 1;
    payload[2] = 0x5E;
    payload[3] = 0x01;
    for (size_t i = 0; i < 4 && i < params.size(); ++i) {
        payload[8 + i] = params[i];
    }
    return Frame(kAddr0, 47, payload);
}

TEST_F(EmulatorTest, KeepsTheSetUpFramesAsSentWithoutPoweringTheTarget) {
    // Device parameters go out as command 34 and options as command 47; each of the three frames
    // must be stored byte for byte without powering the target or counting a self-test.
    const std::vector<uint8_t> device{0x09, 0x10, 0x21, 0x32, 0x40};
    std::vector<uint8_t> options(16, 0);
    for (size_t i = 0; i < options.size(); ++i) {
        options[i] = static_cast<uint8_t>(0xA0 + i);
    }
    options[2] = 0;   // not the self-test marker
    EXPECT_EQ(StatusOf(Frame(kAddr0, 34, device)), 0x11);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 47, options)), 0x11);
    EXPECT_EQ(StatusOf(ModeParameters(0x01)), 0x11);

    // Frames sent to kAddr0 are read back through channel 1 here.
    const kivemu::ChannelState ch = emu_->Channel(1);
    EXPECT_TRUE(std::equal(device.begin(), device.end(), ch.deviceParameters.begin()));
    EXPECT_TRUE(std::equal(options.begin(), options.end(), ch.targetOptions.begin()));
    EXPECT_EQ(ch.modeParameters[0], 0x05);
    EXPECT_EQ(ch.modeParameters[6], 0x01);
    EXPECT_EQ(ch.selfTests, 0u);
    EXPECT_EQ(emu_->Target(1).mode, TargetMode::Off);
    EXPECT_FALSE(emu_->Target(1).vddOn);
}

TEST_F(EmulatorTest, AppliesTheVoltagesOfTheVoltageFrameToTheTarget) {
    struct Row {
        uint8_t vdd, vpp, delay;
        double vddVolts, vppVolts;
        TargetMode mode;   // the PIC16F877A needs 10 V or more on MCLR/VPP and a 2.2 V supply
    };
    // 5.0 V / 13.0 V; 3.3 V / 9.0 V; 2.0 V / 12.0 V.
    for (const Row& row : {Row{128, 126, 20, 5.0, 13.0, TargetMode::Programming},
                           Row{84, 87, 4, 3.28, 8.98, TargetMode::Running},
                           Row{51, 116, 50, 1.99, 11.97, TargetMode::Running}}) {
        // The rows run back to back with no shutdown in between, so rows two and three only change
        // levels on a target that is already on.
        EXPECT_EQ(StatusOf(Voltages(row.vdd, row.vpp, row.delay)), 0x11);
        const TargetView t = emu_->Target(1);
        EXPECT_TRUE(t.vddOn);
        EXPECT_TRUE(t.vppOn);
        EXPECT_EQ(t.vddByte, row.vdd);
        EXPECT_EQ(t.vppByte, row.vpp);
        EXPECT_EQ(t.vddToVppMs, row.delay);
        EXPECT_NEAR(t.VddVolts(), row.vddVolts, 0.01) << int(row.vdd);
        EXPECT_NEAR(t.VppVolts(), row.vppVolts, 0.01) << int(row.vpp);
        EXPECT_EQ(t.mode, row.mode) << int(row.vdd) << " " << int(row.vpp);
        EXPECT_EQ(t.refused, row.mode != TargetMode::Programming);
    }
    EXPECT_EQ(emu_->Target(1).powerUps, 1u) << "a level change while on is no new power-up";
    EXPECT_EQ(emu_->Target(2).mode, TargetMode::Off) << "another channel's target";

    // The shutdown counts once, and the next voltage frame makes a second power-up.
    EXPECT_EQ(StatusOf(Shutdown()), 0x11);
    const TargetView off = emu_->Target(1);
    EXPECT_FALSE(off.vddOn);
    EXPECT_FALSE(off.vppOn);
    EXPECT_EQ(off.mode, TargetMode::Off);
    EXPECT_EQ(emu_->Channel(1).shutdowns, 1u);
    EXPECT_EQ(StatusOf(Voltages(128, 126)), 0x11);
    EXPECT_EQ(emu_->Target(1).powerUps, 2u);
}

TEST_F(EmulatorTest, LeavesTheTargetAsTheModeParametersSayAfterShutdown) {
    struct Row {
        uint8_t byte9;
        bool vddDriven;
        TargetMode afterShutdown;
    };
    // Byte 9: bit 1 power comes from the target, bit 3 MCLR released.
    for (const Row& row : {Row{0x01, true, TargetMode::Off}, Row{0x09, true, TargetMode::Off},
                           Row{0x03, false, TargetMode::Reset}, Row{0x0B, false, TargetMode::Running}}) {
        // The mode parameters go before the voltages because they decide whether Vdd is driven;
        // with bit 1 set (0x03, 0x0B), vddOn stays false while Vpp alone still brings the part
        // into Programming.
        EXPECT_EQ(StatusOf(ModeParameters(row.byte9)), 0x11);
        EXPECT_EQ(StatusOf(Voltages(128, 126)), 0x11);
        EXPECT_EQ(emu_->Target(1).vddOn, row.vddDriven) << int(row.byte9);
        EXPECT_TRUE(emu_->Target(1).vppOn);
        EXPECT_EQ(emu_->Target(1).mode, TargetMode::Programming) << int(row.byte9);
        EXPECT_EQ(StatusOf(Shutdown()), 0x11);
        // After the shutdown, bit 1 clear gives Off, even with bit 3 set as in 0x09; bit 1 alone
        // gives Reset (0x03); bits 1 and 3 together give Running (0x0B).
        EXPECT_EQ(emu_->Target(1).mode, row.afterShutdown) << int(row.byte9);
    }
}

TEST_F(EmulatorTest, AnswersTheVoltageFrameWithTheOverloadStatusAndCutsTheSupply) {
    struct Row {
        bool vdd, vpp;
        uint8_t status;
    };
    // When both overloads are set, Vdd wins: the third row expects 0x66, not 0x77.
    for (const Row& row : {Row{true, false, 0x66}, Row{false, true, 0x77}, Row{true, true, 0x66}}) {
        emu_->SetVddOverload(row.vdd);
        emu_->SetVppOverload(row.vpp);
        EXPECT_EQ(StatusOf(Voltages(128, 126)), row.status);
        const TargetView t = emu_->Target(1);
        EXPECT_FALSE(t.vddOn);
        EXPECT_FALSE(t.vppOn);
        EXPECT_EQ(t.mode, TargetMode::Off);
        // Both overloads are cleared at the end of each row; the three refused power-ups count as
        // overloads and never as powerUps.
        emu_->SetVddOverload(false);
        emu_->SetVppOverload(false);
    }
    EXPECT_EQ(emu_->Target(1).overloads, 3u);
    EXPECT_EQ(emu_->Target(1).powerUps, 0u);
    EXPECT_EQ(StatusOf(Voltages(128, 126)), 0x11) << "the overload was switched off";
}

TEST_F(EmulatorTest, ReportsAnOverloadThatAppearsWhileTheTargetIsPowered) {
    EXPECT_EQ(StatusOf(Voltages(128, 126)), 0x11);
    // The overload is raised after power-up, so only the next frame answered with a status can
    // report it.
    emu_->SetVppOverload(true);
    // A data command cannot carry a status: it is answered as usual.
    const DataReply r = DataOf(Frame(kAddr0, 3, {8}));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(emu_->Target(1).vppOn);
    // Command 1 reports the Vpp overload as 0x77 and turns the target off; a second one answers
    // 0x11, though the overload is still set.
    EXPECT_EQ(StatusOf(SetAddress(0x100)), 0x77);
    EXPECT_EQ(emu_->Target(1).mode, TargetMode::Off);
    EXPECT_EQ(StatusOf(SetAddress(0x100)), 0x11) << "nothing driven any more";
}

TEST_F(EmulatorTest, DoesNotReportAVddOverloadOfATargetThatPowersItself) {
    emu_->SetVddOverload(true);
    // Bit 1 of byte 9 leaves Vdd undriven, so the Vdd overload has nothing to report and Vpp alone
    // puts the part into Programming.
    EXPECT_EQ(StatusOf(ModeParameters(0x03)), 0x11);
    EXPECT_EQ(StatusOf(Voltages(128, 126)), 0x11);
    EXPECT_FALSE(emu_->Target(1).vddOn);
    EXPECT_EQ(emu_->Target(1).mode, TargetMode::Programming);
}

TEST_F(EmulatorTest, RemembersTheAddressOfTheAddressFrame) {
    EXPECT_EQ(StatusOf(SetAddress(0x12345678)), 0x11);
    EXPECT_EQ(emu_->Channel(1).deviceAddress, 0x12345678u);
    // Zero is stored like any other address, and addressFrames counts both frames.
    EXPECT_EQ(StatusOf(SetAddress(0)), 0x11);
    EXPECT_EQ(emu_->Channel(1).deviceAddress, 0u);
    EXPECT_EQ(emu_->Channel(1).addressFrames, 2u);
}

TEST_F(EmulatorTest, ShowsTheIndicatorsAsSent) {
    // Result indicators of a pass: 0, 2, 4 on, 1, 3, 5 off, the flag on all.
    const std::vector<uint8_t> pass{0x81, 0x80, 0x81, 0x80, 0x81, 0x80};
    // 0x81 reads as lit and 0x80 as unlit, so with bit 7 set, bit 0 decides the indicator.
    EXPECT_EQ(StatusOf(Frame(kAddr0, 13, Padded(pass, 16))), 0x11);
    kivemu::ChannelState ch = emu_->Channel(1);
    EXPECT_TRUE(std::equal(pass.begin(), pass.end(), ch.indicators.begin()));
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(kivemu::IndicatorLit(ch.indicators[i]), i % 2 == 0) << i;
    }
    // An all-zero payload darkens every indicator and still counts as an indicator frame.
    EXPECT_EQ(StatusOf(Frame(kAddr0, 13, Padded({}, 16))), 0x11);
    ch = emu_->Channel(1);
    for (uint8_t b : ch.indicators) {
        EXPECT_FALSE(kivemu::IndicatorLit(b));
    }
    EXPECT_EQ(ch.indicatorFrames, 2u);
    EXPECT_EQ(emu_->Target(1).mode, TargetMode::Off) << "indicators do not touch the target";
}

TEST_F(EmulatorTest, CountsASelfTestAndKeepsItsParameters) {
    // Command 47 carrying the 0x5E marker is counted as a self-test and keeps its four parameters,
    // unlike the plain options frame in the set-up test.
    EXPECT_EQ(StatusOf(SelfTest({1, 2, 3, 4})), 0x11);
    const kivemu::ChannelState ch = emu_->Channel(1);
    EXPECT_EQ(ch.selfTests, 1u);
    EXPECT_EQ(ch.selfTestParameters, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(ch.targetOptions, (std::array<uint8_t, 16>{})) << "the self-test form is not a set-up";
}

TEST_F(EmulatorTest, FailsTheSelfTestOnAShortedTarget) {
    emu_->SetVppOverload(true);
    // Vpp alone gives 0x77; adding Vdd gives 0x66, the same Vdd-first order as the voltage frame,
    // and both failing self-tests are still counted.
    EXPECT_EQ(StatusOf(SelfTest({})), 0x77);
    emu_->SetVddOverload(true);
    EXPECT_EQ(StatusOf(SelfTest({})), 0x66);
    EXPECT_EQ(emu_->Channel(1).selfTests, 2u);
}

TEST_F(EmulatorTest, TellsAnObserverEveryChangeOfWhatTheTargetSees) {
    // The mutex guards seen between the observer's calls and the read at the end of the test.
    std::mutex m;
    std::vector<std::pair<int, TargetMode>> seen;
    emu_->SetTargetObserver([&](int channel, const TargetView& view) {
        std::lock_guard<std::mutex> lock(m);
        seen.emplace_back(channel, view.mode);
    });
    EXPECT_EQ(StatusOf(Voltages(128, 126)), 0x11);
    EXPECT_EQ(StatusOf(HealthyFrame()), 0x11);
    EXPECT_EQ(StatusOf(Voltages(128, 126)), 0x11);   // no change
    EXPECT_EQ(StatusOf(Shutdown()), 0x11);
    EXPECT_EQ(StatusOf(Shutdown()), 0x11);           // already off
    std::lock_guard<std::mutex> lock(m);
    // Only the two real changes appear; the healthy frame, the repeated voltages and the second
    // shutdown add nothing.
    EXPECT_EQ(seen, (std::vector<std::pair<int, TargetMode>>{{1, TargetMode::Programming}, {1, TargetMode::Off}}));
}

class GangTargetTest : public EmulatorTest {
protected:
    void SetUp() override {
        kivemu::Options o = kivemu::Options::ForProfile(kivemu::Profile::Kiv2Gang);
        // The checks below address channels 0 and 2, both of which fall in the 0x7 mask.
        o.presentChannels = 0x7;
        StartWith(o);
    }
};

TEST_F(GangTargetTest, OverloadsOnlyTheChannelWhoseTargetIsShorted) {
    // Only channel 2 is shorted: channel 0 powers up normally, and channel 2 answers 0x66 and
    // stays Off until its overload is cleared.
    emu_->SetVddOverload(true, 2);
    EXPECT_EQ(StatusOf(Voltages(128, 126, 20, 0)), 0x11);
    EXPECT_EQ(StatusOf(Voltages(128, 126, 20, 2)), 0x66);
    EXPECT_EQ(emu_->Target(0).mode, TargetMode::Programming);
    EXPECT_EQ(emu_->Target(2).mode, TargetMode::Off);
    emu_->SetVddOverload(false, 2);
    EXPECT_EQ(StatusOf(Voltages(128, 126, 20, 2)), 0x11);
}

}  // namespace
}  // namespace kivemu_test

namespace kivemu_test {
namespace {

TEST_F(EmulatorTest, LeavesSecondGenerationCommandsUnansweredOnAFirstGenerationProgrammer) {
    // The fixture's default emulator is replaced by one started with the Kiv01 profile.
    StartWith(kivemu::Options::ForProfile(kivemu::Profile::Kiv01));
    // Commands 13 and 26 are sent without waiting for a reply; the counters below show that
    // neither was taken in.
    Send(Frame(kAddr0, 13, Padded({0x81, 0x81, 0x81, 0x81, 0x81, 0x81}, 16)));
    Send(Frame(kAddr0, 26, {0, 46, 0}));
    ExpectNoAnswerBefore(HealthyFrame());
    EXPECT_EQ(emu_->Channel(1).indicatorFrames, 0u);
    EXPECT_EQ(emu_->Channel(1).rawCommands, 0u);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 35, {128, 126, 20})), 0x11) << "voltages are common to both";
}

// The frames of a connect (identify, self-test, serial-number setting bytes,
// indicators, shutdown) in the library's order, each answered at once.
TEST_F(EmulatorTest, AnswersEveryFrameOfAConnectInOrder) {
    std::vector<uint8_t> busy(16, 0);
    // A busy indicator set puts 0x01 in the first six bytes with bit 7 clear, while the result set
    // uses the pass pattern padded to 16 bytes.
    std::fill(busy.begin(), busy.begin() + 6, 0x01);
    std::vector<uint8_t> result{0x81, 0x80, 0x81, 0x80, 0x81, 0x80};
    result.resize(16, 0);

    EXPECT_TRUE(DataOf(Frame(kAddr0, 33)).ok);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 13, busy)), 0x11);
    EXPECT_EQ(StatusOf(SelfTest({9, 8, 7, 6})), 0x11);
    // The serial comes back low byte first: 0xD2 from byte 0 plus 0x04 × 256 from byte 1 gives
    // 0x04D2 = 1234.
    EXPECT_EQ(DataOf(Frame(kAddr0, 44, {0})).data, (std::vector<uint8_t>{0xD2, 0}));   // serial 1234
    EXPECT_EQ(DataOf(Frame(kAddr0, 44, {1})).data, (std::vector<uint8_t>{0x04, 0}));
    EXPECT_EQ(StatusOf(Frame(kAddr0, 13, result)), 0x11);
    EXPECT_EQ(StatusOf(Shutdown()), 0x11);
    // An indicator frame after the shutdown is still answered at once.
    EXPECT_EQ(StatusOf(Frame(kAddr0, 13, result)), 0x11);

    const kivemu::ChannelState ch = emu_->Channel(1);
    // framesAnswered counts all eight frames, including the two data-answered ones.
    EXPECT_EQ(ch.framesAnswered, 8u);
    EXPECT_EQ(ch.indicatorFrames, 3u);
    EXPECT_EQ(ch.selfTests, 1u);
    EXPECT_EQ(ch.shutdowns, 1u);
    EXPECT_EQ(ch.target.mode, TargetMode::Off);
    EXPECT_TRUE(kivemu::IndicatorLit(ch.indicators[0]));
    EXPECT_FALSE(kivemu::IndicatorLit(ch.indicators[1]));
}

}  // namespace
}  // namespace kivemu_test

namespace kivemu_test {
namespace {

// With byte 7 bit 6 of the target options set, bytes go into the
// programmer's own flash, which ProgrammerFlash shows as they stand; the part
// is not touched.
TEST_F(EmulatorTest, WritesBytesIntoItsOwnFlashWhileTheOptionsNameASerialFlash) {
    StartServed(Options::ForProfile(Profile::Kiv2));
    // The target image is taken before any frame so the test can check at the end that it never
    // changed.
    const std::map<uint32_t, uint8_t> fresh = emu_->DumpImage();
    std::vector<uint8_t> options(16, 0);
    options[0] = 1;
    // 0x48 at payload index 4 is byte 7, with bit 6 (0x40) set.
    options[4] = 0x48;
    EXPECT_EQ(StatusOf(Frame(kAddr0, 47, options)), 0x11);
    EXPECT_EQ(StatusOf(SetAddress(0x80010)), 0x11);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 2, {0x01, 0x02, 0x03, 0x04, 0xA5})), 0x11);
    // Reading two bytes either side of 0x80010 shows the five data bytes at 0x80010..0x80014, with
    // the neighbours left at 0xFF.
    EXPECT_EQ(emu_->ProgrammerFlash(0x8000E, 9),
              (std::vector<uint8_t>{0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0xA5, 0xFF, 0xFF}));
    // The target's own memories match the snapshot, so the write went only to the programmer's
    // flash.
    EXPECT_EQ(emu_->DumpImage(), fresh);
}

}  // namespace
}  // namespace kivemu_test
