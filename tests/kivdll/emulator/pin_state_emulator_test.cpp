// Kiv2PinState of the command-line build end to end: export, runner, raw
// command step and link against the programmer emulator.
#include <gtest/gtest.h>

#include "emulator_fixture.h"
#include "kiv_api.h"
#include "platform/library_state.h"

namespace steps_test {
namespace {

class OlderPinStateOnTheWire : public EmulatorTest {
protected:
    // Raw commands sent to all channels of the programmer.
    uint32_t RawCommands() const {
        uint32_t count = 0;
        for (int c = 0; c < 64; ++c) count += emu_->Channel(c).rawCommands;
        return count;
    }
    // The channel that got the last raw command.
    kivemu::ChannelState RawChannel() const {
        for (int c = 0; c < 64; ++c)
            if (emu_->Channel(c).rawCommands != 0) return emu_->Channel(c);
        return {};
    }
};

TEST_F(OlderPinStateOnTheWire, SendsRawCommand42WithPinAndStateAndGivesTheLevelBack) {
    uint32_t level = 99;
    ASSERT_EQ(Kiv2PinState(21, 1, &level), 0);
    EXPECT_EQ(level, 1u);
    const kivemu::ChannelState channel = RawChannel();
    EXPECT_EQ(channel.lastRaw.unit, 0);
    EXPECT_EQ(channel.lastRaw.code, 42);
    ASSERT_EQ(channel.lastRaw.payload.size(), 8u);
    EXPECT_EQ(channel.lastRaw.payload, (std::vector<uint8_t>{21, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(channel.pinStates[21], 1);
}

TEST_F(OlderPinStateOnTheWire, TurnsTheReplyStatusIntoTheTestCommandResults) {
    struct Case {
        uint8_t status;
        int result;
    };
    for (const Case& c : {Case{0x00, 0}, Case{0x01, 69}, Case{0x02, 68}, Case{0x03, 68}}) {
        SCOPED_TRACE(static_cast<int>(c.status));
        emu_->SetRawReply(0, 42, c.status, std::vector<uint8_t>(32, 0));
        uint32_t level = 0;
        EXPECT_EQ(Kiv2PinState(3, 2, &level), c.result);
        EXPECT_EQ(kiv::LastResult(), c.result);
    }
}

TEST_F(OlderPinStateOnTheWire, SendsNothingForPin25) {
    uint32_t level = 0;
    EXPECT_EQ(Kiv2PinState(25, 1, &level), -1);
    EXPECT_EQ(RawCommands(), 0u);
    EXPECT_TRUE(FramesToProgrammer().empty());
}

}  // namespace
}  // namespace steps_test
