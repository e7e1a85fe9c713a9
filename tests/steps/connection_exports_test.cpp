// KivTestConnection, KivConnect and KivFunc26Gen end to end: export, runner,
// sequencer, steps and link against the programmer emulator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/current_device.h"
#include "emulator_fixture.h"
#include "kiv_api.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/settings.h"

namespace steps_test {
namespace {

// IndicatorFrame builds a 20-byte frame. Byte 0 is 0x12, which is 18: the bytes between it and the
// checksum. Then come the address, 0x0D, six lamp bytes and zero padding, with the checksum at
// byte 19. The checksum covers the address, 0x0D and the lamps; with address 1 and all lamps off
// it is 1 + 0x0D = 0x0E.
class ConnectionExportsTest : public EmulatorTest {};

Bytes IndicatorFrame(uint8_t address, const uint8_t lamps[6]) {
    Bytes f(20, 0x00);
    f[0] = 0x12;
    f[1] = address;
    f[2] = 0x0D;
    unsigned sum = address + 0x0D;
    for (int i = 0; i < 6; ++i) {
        f[3 + i] = lamps[i];
        sum += lamps[i];
    }
    // Checksum mode 0: sum with end-around carry.
    while (sum > 0xFF) sum = (sum & 0xFF) + (sum >> 8);
    // The folded sum always fits a byte, so the cast loses nothing: 0x2FF folds to 0xFF + 2 =
    // 0x101, then to 0x01 + 1 = 0x02.
    f[19] = static_cast<uint8_t>(sum);
    return f;
}

TEST_F(ConnectionExportsTest, TestConnectionOnASecondGenerationProgrammerIsGoldenOnTheWire) {
    EXPECT_EQ(KivTestConnection(), 0);
    const uint8_t off[6] = {0, 0, 0, 0, 0, 0};
    // Each short frame ends with the sum of the bytes after its first, as in 0x01 + 0x21 = 0x22
    // and 0x81 + 0x21 = 0xA2. The setting reads add their index byte too: 0x01 + 0x2C + 0x01 =
    // 0x2E.
    const std::vector<Bytes> expected = {
        {0x02, 0x01, 0x21, 0x22},        // identify
        {0x02, 0x81, 0x21, 0xA2},        // identify in checksum mode 1: answered?
        IndicatorFrame(0x01, off),       // busy indicators, display off
        {0x03, 0x01, 0x2C, 0x00, 0x2D},  // setting byte 0
        {0x03, 0x01, 0x2C, 0x01, 0x2E},  // setting byte 1
        IndicatorFrame(0x01, off),       // result indicators, display off
    };
    EXPECT_EQ(FramesToProgrammer(), expected);
    EXPECT_EQ(kiv::LiveProgrammerInfo().present, 1);
}

TEST_F(ConnectionExportsTest, SilentProgrammerGivesResultTwoAfterFiveIdentifyAttemptsOfThreeSends) {
    emu_->InjectSilence(-1);
    EXPECT_EQ(KivTestConnection(), 2);
    const auto commands = CommandsToProgrammer();
    // With the emulator silent for the whole test (InjectSilence(-1)), the 15 commands are 5 × 3
    // sends, each command 33 (0x21), the third byte of the identify frame above.
    EXPECT_EQ(commands, std::vector<int>(15, 33));
    EXPECT_EQ(kiv::LiveProgrammerInfo().present, 0);
}

TEST_F(ConnectionExportsTest, OtherChecksumModeIsFoundAndTheNextOperationIsAnsweredAtOnce) {
    // Only mode 0x2 is accepted, so the first identify goes unanswered and DllMode ends at 1. The
    // next connection then starts in that mode, with the address byte's high bit set as in the
    // 0x81 frame.
    emu_->SetAcceptedChecksumModes(0x2);  // plain sum only
    EXPECT_EQ(KivTestConnection(), 0);
    const auto first = emu_->Log();
    ASSERT_FALSE(first.empty());
    EXPECT_FALSE(first.front().answered);
    const uint32_t dllMode = kiv::LiveSettings().DllMode;  // no reference to a packed field
    EXPECT_EQ(dllMode, 1u);

    emu_->ClearLog();
    EXPECT_EQ(KivTestConnection(), 0);
    const auto second = emu_->Log();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front().direction, kivemu::Direction::ToProgrammer);
    EXPECT_TRUE(second.front().answered);
    EXPECT_EQ(second.front().bytes[1] & 0x80, 0x80);
}

TEST_F(ConnectionExportsTest, ConnectReportsTheChipFormAndForgetsAFailedProgrammer) {
    EXPECT_EQ(KivConnect(1), 0);
    EXPECT_EQ(kiv::LiveProgrammerInfo().present, 1);
    emu_->InjectSilence(-1);
    // A failed connect returns 1024 while the communication error 2 stays as the last result, and
    // the programmer is marked absent until a later connect finds it.
    EXPECT_EQ(KivConnect(1), 1024);
    EXPECT_EQ(kiv::LastResult(), 2);
    EXPECT_EQ(kiv::LiveProgrammerInfo().present, 0);
}

TEST_F(ConnectionExportsTest, RawCommandArgumentsAreCheckedBeforeAnythingIsSent) {
    uint8_t reply[32];
    const uint8_t payload[31] = {};
    EXPECT_EQ(KivFunc26Gen(-1, payload, 1, reply), -1);
    EXPECT_EQ(KivFunc26Gen(256, payload, 1, reply), -1);
    EXPECT_EQ(KivFunc26Gen(42, nullptr, 2, reply), -2);
    EXPECT_EQ(KivFunc26Gen(42, payload, 31, reply), -3);
    EXPECT_TRUE(FramesToProgrammer().empty());
}

TEST_F(ConnectionExportsTest, RawCommandCopiesTheReplyBlockAndMapsItsStatus) {
    uint8_t reply[32];
    // The 0xCC fill shows which reply bytes the call wrote.
    std::memset(reply, 0xCC, sizeof reply);
    const uint8_t pin[2] = {1, 1};
    EXPECT_EQ(KivFunc26Gen(42, pin, 2, reply), 0);
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(reply[1], 0);
    EXPECT_EQ(emu_->Channel(1).lastRaw.code, 42);

    const uint8_t none[1] = {0};
    // The programmer's answers to codes 48 and 99 map to 69 and 68, and the last mapped status is
    // also kept as the last result.
    EXPECT_EQ(KivFunc26Gen(48, none, 1, reply), 69);  // NACK
    EXPECT_EQ(KivFunc26Gen(99, none, 1, reply), 68);  // not supported
    EXPECT_EQ(kiv::LastResult(), 68);
}

TEST_F(ConnectionExportsTest, RawCommandOnASilentProgrammerKeepsTheCommunicationError) {
    emu_->InjectSilence(-1);
    uint8_t reply[32];
    std::memset(reply, 0xCC, sizeof reply);
    const uint8_t pin[2] = {1, 1};
    EXPECT_EQ(KivFunc26Gen(42, pin, 2, reply), 2);
    // On a silent link all 32 reply bytes come back zero over the 0xCC fill, and the result is the
    // communication error 2.
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 32), std::vector<uint8_t>(32, 0));
}

}  // namespace
}  // namespace steps_test

namespace steps_test {
namespace {

// Each progress callback adds one "|"-joined line here, and the test that reads it clears it
// first.
std::vector<std::string> g_progress;

void KIV_CALL RecordProgress(int32_t mode, const char* msg1, const char* msg2, const char* title, int32_t maximum,
                             int32_t position, int32_t channel, const char* row) {
    // Null texts print as "(null)", so each of the eight fields still shows in the golden lines.
    auto text = [](const char* s) { return s ? std::string(s) : std::string("(null)"); };
    g_progress.push_back(std::to_string(mode) + "|" + text(msg1) + "|" + text(msg2) + "|" + text(title) + "|" +
                         std::to_string(maximum) + "|" + std::to_string(position) + "|" +
                         std::to_string(channel) + "|" + text(row));
}

TEST_F(ConnectionExportsTest, ConnectProgressTraceIsGolden) {
    g_progress.clear();
    KivInstallCBTestWindow(RecordProgress);
    const int result = KivConnect(1);
    // The callback is removed right after the connect, so no later call adds to g_progress.
    KivInstallCBTestWindow(nullptr);
    EXPECT_EQ(result, 0);
    // The run's opening message, the status of the closing pause step, the end.
    const std::vector<std::string> golden = {
        "0|Communicating with the programmer|Please wait...|Communication on COM42|0|0|-1|(null)",
        "0|Communicating with the programmer|Please wait...|Communication on COM42|0|0|-1|(null)",
        "4|(null)|(null)|(null)|0|0|-1|(null)",
    };
    EXPECT_EQ(g_progress, golden);
}

}  // namespace
}  // namespace steps_test

#include "engine/runner.h"

namespace steps_test {
namespace {

}  // namespace
}  // namespace steps_test
