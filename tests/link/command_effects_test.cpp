// The table of what each command does to the programmer's pointers, walked
// against the frames the builders make and against the link's resends: a
// frame that moves a pointer is never carried out twice.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>
#include <vector>

#include "frames/command_frames.h"
#include "frames/frame_builders.h"
#include "in_process_emulator.h"
#include "link/command_effects.h"
#include "link/link.h"
#include "device/current_device.h"

namespace {

using kiv::CommandEffect;
using kiv::CommandFrame;
using kiv::PointerEffect;

// Every builder here gets this address byte. The table walk only reads byte 2, so its value does
// not matter there.
constexpr kiv::AddressByte kTo{0x01};
// Passed as the first field of the emulator fixture's setup below.
constexpr int kPort = 24;  // COM25

// One call of every builder of the frames layer.
std::vector<std::function<bool(CommandFrame&)>> EveryBuilder() {
    // These are static so that the captureless lambdas below can name them and so that the spans
    // built from them outlive the call of EveryBuilder.
    static const std::array<uint8_t, 4> key{};
    static const std::array<uint8_t, 8> eight{};
    static const std::array<uint8_t, 6> six{};
    static const std::array<uint8_t, 24> erase{};
    static const std::array<uint8_t, 2> data{1, 2};
    static const std::array<uint16_t, 4> image{};
    static const kiv::DeviceRecord device{};
    static const KivSettings settings{};
    using namespace kiv;
    // Identify and SetLinkSpeed appear twice because their flag argument changes the command code
    // they write, and every code must be produced here.
    return {
        [](CommandFrame& f) { return BuildSetAddressFrame(f, kTo, 0x10, key, false); },
        [](CommandFrame& f) { return BuildWriteWordsFrame(f, kTo, data, 0); },
        [](CommandFrame& f) { return BuildReadWordsFrame(f, kTo, 2); },
        [](CommandFrame& f) { return BuildSetRamAddressFrame(f, kTo, 4); },
        [](CommandFrame& f) { return BuildWriteRamFrame(f, kTo, data); },
        [](CommandFrame& f) { return BuildReadRamFrame(f, kTo, 2); },
        [](CommandFrame& f) { return BuildRamUsageFrame(f, kTo, 1, 2, 3, 4, 5); },
        [](CommandFrame& f) { return BuildShutdownFrame(f, kTo); },
        [](CommandFrame& f) { return BuildModeParametersFrame(f, kTo, device, settings, false, 0, 0, 0); },
        [](CommandFrame& f) { return BuildWriteKeyFrame(f, kTo, eight); },
        [](CommandFrame& f) { return BuildKeyRequestFrame(f, kTo, eight, 0); },
        [](CommandFrame& f) { return BuildIndicatorsFrame(f, kTo, six); },
        [](CommandFrame& f) { return BuildIdentifyFrame(f, kTo, false); },
        [](CommandFrame& f) { return BuildIdentifyFrame(f, kTo, true); },
        [](CommandFrame& f) { return BuildAssignBoxAddressFrame(f, kTo, 1); },
        [](CommandFrame& f) { return BuildPortableSettingsFrame(f, kTo, 0, 0, 0); },
        [](CommandFrame& f) { return BuildReadStatusFrame(f, kTo, 0, 0, false); },
        [](CommandFrame& f) { return BuildSerialNumberFrame(f, kTo, 0, 0, 0, eight, 0); },
        [](CommandFrame& f) { return BuildStandaloneControlFrame(f, kTo, 0, 0); },
        [](CommandFrame& f) { return BuildReadStandaloneResultFrame(f, kTo, 0); },
        [](CommandFrame& f) { return BuildSetLinkSpeedFrame(f, kTo, 1, false); },
        [](CommandFrame& f) { return BuildSetLinkSpeedFrame(f, kTo, 1, true); },
        [](CommandFrame& f) { return BuildPeCommandFrame(f, kTo, data); },
        [](CommandFrame& f) { return BuildSetWordAddressFrame(f, kTo, 0x10); },
        [](CommandFrame& f) { return BuildWriteSingleWordFrame(f, kTo, 0x1234); },
        [](CommandFrame& f) { return BuildWriteImageWordsFrame(f, kTo, device, ResolvePic24Layout(device), image, 0, 2); },
        [](CommandFrame& f) { return BuildDeviceFlagsFrame(f, kTo, device, TargetMemory{}, false, 0); },
        [](CommandFrame& f) { return BuildSetVoltagesFrame(f, kTo, 0x8000, 13.0f, 2.0f, 0, 0); },
        [](CommandFrame& f) { return BuildWordParameterFrame(f, kTo, 1); },
        [](CommandFrame& f) { return BuildWriteDataBytesFrame(f, kTo, data); },
        [](CommandFrame& f) { return BuildReadDataFrame(f, kTo); },
        [](CommandFrame& f) { return BuildReadDataCountFrame(f, kTo, 2); },
        [](CommandFrame& f) { return BuildEraseFrame(f, kTo, 1, erase); },
        [](CommandFrame& f) { return BuildWriteSettingByteFrame(f, kTo, 4, 5); },
        [](CommandFrame& f) { return BuildReadSettingByteFrame(f, kTo, 4); },
        [](CommandFrame& f) { return BuildTargetOptionsFrame(f, kTo, device, TargetMemory{}, settings, false, false, false, key); },
        [](CommandFrame& f) { return BuildReadConfigFrame(f, kTo); },
        [](CommandFrame& f) { return BuildReadConfigCountFrame(f, kTo, 2); },
        [](CommandFrame& f) { return BuildReadSingleWordFrame(f, kTo, 2); },
        [](CommandFrame& f) { return BuildEnterBootFrame(f, kTo, 0); },
        [](CommandFrame& f) { return BuildLeaveBootFrame(f, kTo, false); },
        [](CommandFrame& f) { return BuildBootAddressFrame(f, kTo, 0x100); },
        [](CommandFrame& f) { return BuildBootWriteFrame(f, kTo, data); },
        [](CommandFrame& f) { return BuildBootReadFrame(f, kTo, 2); },
    };
}

// Checks both directions: every code a builder makes has a row, and every row has a code some
// builder makes.
TEST(CommandEffects, EveryCodeTheBuildersMakeHasOneRowAndEveryRowIsBuilt) {
    std::set<int> built;
    for (const auto& build : EveryBuilder()) {
        CommandFrame f{};
        ASSERT_TRUE(build(f));
        // Byte 2 of every frame is its command code.
        built.insert(f[2]);
        EXPECT_NE(kiv::FindCommandEffect(f[2]), nullptr) << "command " << int(f[2]);
    }
    std::set<int> rows;
    for (const CommandEffect& e : kiv::CommandEffects()) {
        // insert's second member is false when the code was already seen, which flags a duplicate
        // row.
        EXPECT_TRUE(rows.insert(e.code).second) << "command " << int(e.code) << " twice";
        // The lookup must return the very row being walked, so a code can never find some other
        // entry.
        EXPECT_EQ(kiv::FindCommandEffect(e.code), &e);
        // A row that moves or sets a pointer names it; a row that moves says by how much.
        if (e.effect == PointerEffect::Moves || e.effect == PointerEffect::Sets) {
            EXPECT_NE(e.pointer, kiv::CommandPointer::None) << e.name;
        }
        // A row carries a move amount exactly when it moves its pointer; a row that sets or keeps
        // one has none.
        EXPECT_EQ(e.effect == PointerEffect::Moves, e.amount != kiv::MoveAmount::None) << e.name;
    }
    EXPECT_EQ(built, rows);
}

// PointerAfter predicts the target pointer from the pointer before and the frame alone. It turns
// unknown wherever the move depends on something it cannot see.
TEST(CommandEffects, TheLinkFollowsTheTargetPointerThroughWhatItCanCount) {
    struct Case {
        const char* what;
        std::function<bool(CommandFrame&)> build;
        kiv::TargetPointer before, after;
    };
    static const std::array<uint8_t, 4> key{};
    static const std::array<uint8_t, 6> payload{1, 2, 3, 4, 5, 6};
    // Value-initialised, so known is false.
    const kiv::TargetPointer unknown{};
    // Known, set through form 1, at word 0x100.
    const kiv::TargetPointer at100{true, 1, 0x100};
    // The set-address case halves byte address 0x4200 to word 0x2100, and the form records which
    // setter was used, 1 or 31. Six payload bytes are three words and move 0x100 to 0x103. A read
    // count of 64 moves the pointer by 0x20. The mode-parameters case reuses the shutdown builder
    // with its code byte overwritten to 10; the assignment's non-zero value keeps the lambda's
    // result true.
    const Case cases[] = {
        {"set address: a byte address", [](CommandFrame& f) { return kiv::BuildSetAddressFrame(f, kTo, 0x4200, key, false); },
         unknown, {true, 1, 0x2100}},
        {"set word address", [](CommandFrame& f) { return kiv::BuildSetWordAddressFrame(f, kTo, 0x2007); }, unknown,
         {true, 31, 0x2007}},
        {"write words: three words", [](CommandFrame& f) { return kiv::BuildWriteWordsFrame(f, kTo, payload, 0); },
         at100, {true, 1, 0x103}},
        {"read words: count 64", [](CommandFrame& f) { return kiv::BuildReadWordsFrame(f, kTo, 64); }, at100,
         {true, 1, 0x120}},
        {"advance by 16", [](CommandFrame& f) { return kiv::BuildWordParameterFrame(f, kTo, 16); }, at100,
         {true, 1, 0x110}},
        {"advance from nowhere", [](CommandFrame& f) { return kiv::BuildWordParameterFrame(f, kTo, 16); }, unknown,
         unknown},
        {"mode parameters keep it", [](CommandFrame& f) { return kiv::BuildShutdownFrame(f, kTo) && (f[2] = 10); },
         at100, at100},
        {"write single word keeps it", [](CommandFrame& f) { return kiv::BuildWriteSingleWordFrame(f, kTo, 1); },
         at100, at100},
        {"data bytes move it by the family", [](CommandFrame& f) { return kiv::BuildReadDataFrame(f, kTo); }, at100,
         unknown},
        {"shut down loses it", [](CommandFrame& f) { return kiv::BuildShutdownFrame(f, kTo); }, at100, unknown},
        {"RAM address leaves it", [](CommandFrame& f) { return kiv::BuildSetRamAddressFrame(f, kTo, 3); }, at100,
         at100},
    };
    for (const Case& c : cases) {
        CommandFrame f{};
        ASSERT_TRUE(c.build(f)) << c.what;
        const kiv::TargetPointer after = kiv::PointerAfter(c.before, f);
        EXPECT_EQ(after.known, c.after.known) << c.what;
        // Form and word mean nothing for an unknown pointer, so they are compared only when it is
        // known.
        if (c.after.known) {
            EXPECT_EQ(after.form, c.after.form) << c.what;
            EXPECT_EQ(after.word, c.after.word) << c.what;
        }
    }
}

// Against the emulator: the first answer of each frame is lost.
class LostAnswer : public kivtest::EmulatorTest {
protected:
    LostAnswer() : kivtest::EmulatorTest({kPort, 1, 0}) {}
};

// Codes answered with data (the reply flag of their frames).
bool AnswersWithData(uint8_t code) {
    // Sets the reply flag of the hand-built frames below, so the link waits for data where a frame
    // of that code would bring it.
    switch (code) {
        case 3: case 6: case 12: case 14: case 17: case 18: case 20: case 26: case 33: case 38: case 44:
        case 48: case 49: case 131:
            return true;
        default:
            return false;
    }
}

// A lost first answer must lead to a resend unless the command moves a pointer and nothing
// restores it first. With a prefix armed, the prefix goes out between the two sends.
TEST_F(LostAnswer, EveryCommandIsResentOnlyWhereASecondSendCannotActTwice) {
    for (const CommandEffect& e : kiv::CommandEffects()) {
        SCOPED_TRACE(e.name);
        for (const bool prefix : {false, true}) {
            // The frame is written by hand into the link's own command frame, so every row is
            // covered whatever arguments its builder would need.
            CommandFrame& f = kiv::Link().commandFrame;
            f = CommandFrame{};
            // A fixed length byte of 18 and a count or advance of 2 keep the frame alike for every
            // row except its code and reply flag.
            f[0] = 18;
            f[1] = kiv::Link().addressByte;
            f[2] = e.code;
            f[3] = 2;  // a count or an advance of 2
            f[kiv::kReplyFlagIndex] = AnswersWithData(e.code) ? 1 : 0;
            // Clears any prefix left armed by the previous pass.
            kiv::Link().prefixArmed = false;
            // The prefix that sets back what the command moves (a target one for the rest).
            if (prefix) {
                // The prefix must reset the pointer the row names: RAM rows get a RAM address,
                // boot rows a boot address armed by hand, and all others a target address.
                if (e.pointer == kiv::CommandPointer::Ram) kiv::PutSetRamAddressFrameAll(0x20);
                else if (e.pointer == kiv::CommandPointer::Boot) {
                    kiv::BuildBootAddressFrame(kiv::Link().prefixFrame, kTo, 0x100);
                    kiv::Link().prefixArmed = true;
                } else kiv::PutSetAddressFrameAll(0x40);
            }
            emu_->ClearLog();
            // Drops the first answer, so SendFrame has to choose between resending and giving up.
            emu_->InjectDropByte(0);
            const uint8_t status = kiv::SendFrame();
            std::vector<int> codes = CommandsToProgrammer();
            // A pointer-moving command without a prefix is sent once and reported unanswered, and
            // the link marks the resend as refused.
            if (e.effect == PointerEffect::Moves && !prefix) {
                EXPECT_EQ(status, kiv::kLinkNoAnswer);
                EXPECT_TRUE(kiv::Link().resendRefused);
                EXPECT_EQ(codes, std::vector<int>{e.code});
            } else {
                EXPECT_NE(status, kiv::kLinkNoAnswer);
                EXPECT_FALSE(kiv::Link().resendRefused);
                // The setter's code is read back from the prefix frame because it differs by
                // branch.
                const int setter = kiv::Link().prefixFrame[2];
                // With a prefix, the pointer is set back before the command acts a second time, so
                // a moving command repeats the same effect instead of doubling it.
                const std::vector<int> want =
                    prefix ? std::vector<int>{e.code, setter, e.code} : std::vector<int>{e.code, e.code};
                EXPECT_EQ(codes, want);
            }
        }
    }
}

// A RAM address prefix restores the RAM pointer, but code 36, the advance, moves the target
// pointer. The resend is therefore still refused, and 36 goes out only once.
TEST_F(LostAnswer, PrefixForAnotherPointerDoesNotMakeAResendSafe) {
    kiv::PutSetRamAddressFrameAll(0x20);
    kiv::PutWordParameterFrame(1);
    emu_->InjectDropByte(0);
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkNoAnswer);
    EXPECT_TRUE(kiv::Link().resendRefused);
    EXPECT_EQ(CommandsToProgrammer(), std::vector<int>{36});
}

// After a setter the link knows the target pointer, so ArmRestoringAddress can build a prefix that
// puts it back before an advance is resent.
TEST_F(LostAnswer, AnAdvanceArmedFromWhereTheLinkKnowsThePointerMovesItOnce) {
    kiv::Device().selected = false;  // no device: no family that counts otherwise
    kiv::PublishDeviceBuffers(kiv::Images());
    for (const bool shortForm : {false, true}) {
        SCOPED_TRACE(shortForm ? "command 31" : "command 1");
        // Both setters place the pointer at word 0x2100: the byte address 0x4200 is halved, and
        // the word address is used as it is.
        if (shortForm) kiv::PutSetWordAddressFrame(0x2100);
        else kiv::PutSetAddressFrame(0x4200);
        // Sending the setter is what lets the link learn where the pointer is.
        ASSERT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
        kiv::PutWordParameterFrame(5);
        ASSERT_TRUE(kiv::ArmRestoringAddress());
        emu_->ClearLog();
        emu_->InjectDropByte(0);
        ASSERT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
        // The restoring prefix uses the same form as the setter that was sent, 31 or 1, between
        // the lost send and the resend.
        EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{36, shortForm ? 31 : 1, 36}));
        // The pointer moved once: 0x2100 plus 5 is 0x2105, whereas a resend without the restore
        // would have reached 0x210A.
        EXPECT_EQ(emu_->TargetMemoryOf().Pointer(), 0x2105u);
        EXPECT_EQ(kiv::Link().targetPointer.word, 0x2105u);
        // Disarms, so the next pass starts without a prefix.
        kiv::Link().prefixArmed = false;
    }
    // After a frame whose move the link cannot count there is nothing to arm.
    kiv::PutReadDataFrame();
    // Read data leaves the pointer unknown, as in the PointerAfter cases, so there is no address
    // to restore and arming fails.
    ASSERT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
    kiv::PutWordParameterFrame(1);
    EXPECT_FALSE(kiv::ArmRestoringAddress());
    EXPECT_FALSE(kiv::Link().prefixArmed);
}

}  // namespace
