/*
 * Checks the emulator's identify reply and the pieces it rests on: the frame checksum in its two
 * carry modes, profile names, and the reply bytes each profile and firmware version produce. The
 * table-driven tests call the library functions directly. The fixture-based tests then send
 * identify frames over the emulated line and compare the answer with BuildIdentifyReply for the
 * same options. Helpers such as Frame, DataOf and Sum come from the emulator fixture.
 */
#include <gtest/gtest.h>

#include "emulator_fixture.h"

namespace kivemu_test {
namespace {

using kivemu::Options;
using kivemu::Profile;

TEST(FrameChecksum, FollowsTheCarryRuleOfEachMode) {
    struct Row {
        std::vector<uint8_t> bytes;
        uint8_t mode0;
        uint8_t mode1;
    };
    // Mode 0 folds each carry back into the low byte and mode 1 drops it. For example, 0xF0+0x20 =
    // 0x110 gives 0x10+1 = 0x11 in mode 0 and 0x10 in mode 1. Three 0xFF bytes give 0xFF in mode 0
    // (0x1FE folds to 0xFF, then 0xFF+0xFF folds to 0xFF again) and 0x2FD cut to 0xFD in mode 1.
    // An empty input gives 0 in both modes.
    const Row rows[] = {
        {{0x01, 0x21}, 0x22, 0x22},
        {{0xF0, 0x20}, 0x11, 0x10},
        {{0xFF, 0x01}, 0x01, 0x00},
        {{0x81, 0x21}, 0xA2, 0xA2},
        {{}, 0x00, 0x00},
        {{0xFF, 0xFF, 0xFF}, 0xFF, 0xFD},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(kivemu::FrameChecksum(row.bytes.data(), row.bytes.size(), 0), row.mode0);
        EXPECT_EQ(kivemu::FrameChecksum(row.bytes.data(), row.bytes.size(), 1), row.mode1);
        // The fixture's Sum must agree with the library checksum, since replies are checked with
        // Sum further down.
        EXPECT_EQ(Sum(row.bytes, 0), row.mode0);
        EXPECT_EQ(Sum(row.bytes, 1), row.mode1);
    }
}

TEST(Profiles, ParseByFullAndShortNameIgnoringCase) {
    struct Row {
        const char* text;
        Profile profile;
    };
    // Full names and short forms both parse, in any letter case.
    const Row rows[] = {
        {"KIV-01", Profile::Kiv01},        {"kiv01", Profile::Kiv01},
        {"KIV2", Profile::Kiv2},           {"kiv2(hc)", Profile::Kiv2Hc},
        {"KIV2HC", Profile::Kiv2Hc},       {"KIV2-GANG", Profile::Kiv2Gang},
        {"gang", Profile::Kiv2Gang},       {"KIV2-Portable", Profile::Kiv2Portable},
        {"Portable", Profile::Kiv2Portable}, {"kiv2-combo", Profile::Kiv2Combo},
    };
    for (const Row& row : rows) {
        Profile p = Profile::Kiv2;
        EXPECT_TRUE(kivemu::ParseProfile(row.text, &p)) << row.text;
        EXPECT_EQ(p, row.profile) << row.text;
        Profile back = Profile::Kiv2;
        // The name ProfileName prints for each profile must parse back to that same profile.
        EXPECT_TRUE(kivemu::ParseProfile(kivemu::ProfileName(row.profile), &back));
        EXPECT_EQ(back, row.profile);
    }
    // A failed parse returns false and leaves the output untouched, which the starting value
    // Kiv2Combo shows.
    Profile p = Profile::Kiv2Combo;
    EXPECT_FALSE(kivemu::ParseProfile("KIV3", &p));
    EXPECT_FALSE(kivemu::ParseProfile("", &p));
    EXPECT_EQ(p, Profile::Kiv2Combo);
}

// The bytes the decoder relies on: d[3] firmware major, d[13] configuration
// with bit 3 for the second generation, d[16] the high-current bit.
TEST(IdentifyReply, CarriesEachProfilesModelBits) {
    struct Row {
        Profile profile;
        uint8_t d13Low4;   // bits 0-3 of d[13]
        uint8_t d16;
    };
    const Row rows[] = {
        {Profile::Kiv01, 0x00, 0x00},       {Profile::Kiv2, 0x08, 0x00},
        {Profile::Kiv2Hc, 0x08, 0x01},      {Profile::Kiv2Gang, 0x09, 0x00},
        {Profile::Kiv2Portable, 0x0A, 0x00}, {Profile::Kiv2Combo, 0x0E, 0x00},
    };
    for (const Row& row : rows) {
        const Options o = Options::ForProfile(row.profile);
        const std::vector<uint8_t> d = kivemu::BuildIdentifyReply(o);
        // At its default firmware every profile gets the full 68-byte reply; the shorter forms are
        // covered by IsShorterForOlderFirmware.
        ASSERT_EQ(d.size(), 68u) << kivemu::ProfileName(row.profile);
        // d[i] is d.at(i - 1).
        EXPECT_EQ(d.at(0), o.hardwareType);
        EXPECT_EQ(d.at(1), o.firmwareMinor);
        EXPECT_EQ(d.at(2), o.firmwareMajor);
        EXPECT_EQ(d.at(5), o.bufferSize);
        // Only the low four bits of d[13] are compared. Kiv2Gang, for example, has 0x09: bit 3
        // plus bit 0.
        EXPECT_EQ(d.at(12) & 0x0F, row.d13Low4) << kivemu::ProfileName(row.profile);
        EXPECT_EQ(d.at(15), row.d16) << kivemu::ProfileName(row.profile);
    }
    const std::vector<uint8_t> portable = kivemu::BuildIdentifyReply(Options::ForProfile(Profile::Kiv2Portable));
    // The names block puts the text PORTABLE in d[24] through d[31].
    EXPECT_NE(portable.at(20), 0) << "d[21] opens the names block";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&portable.at(23)), 8), "PORTABLE");
    EXPECT_EQ(portable.at(67), 190) << "battery level in d[68]";
    // For plain Kiv2, d[21] is zero, so it has no names block.
    EXPECT_EQ(kivemu::BuildIdentifyReply(Options::ForProfile(Profile::Kiv2)).at(20), 0);
}

TEST(IdentifyReply, IsShorterForOlderFirmware) {
    struct Row {
        uint8_t major;
        uint8_t minor;
        size_t length;
    };
    // The length steps at firmware 3.0 and 3.2: below 3.0 the reply is 6 bytes, 3.0 and 3.1 give
    // 10, and 3.2 and later (including 10.7) give 68.
    const Row rows[] = {{2, 9, 6}, {3, 0, 10}, {3, 1, 10}, {3, 2, 68}, {4, 0, 68}, {10, 7, 68}};
    for (const Row& row : rows) {
        // Kiv01 supplies the other fields; only the firmware version varies.
        Options o = Options::ForProfile(Profile::Kiv01);
        o.firmwareMajor = row.major;
        o.firmwareMinor = row.minor;
        EXPECT_EQ(kivemu::BuildIdentifyReply(o).size(), row.length) << int(row.major) << '.' << int(row.minor);
    }
}

// Runs for each of the six profiles crossed with checksum modes 0 and 1, twelve cases in all.
// Before each case, SetUp starts the emulator with that profile's options.
class IdentifyOnTheLine : public EmulatorTest, public ::testing::WithParamInterface<std::tuple<Profile, int>> {
protected:
    void SetUp() override { StartWith(Options::ForProfile(std::get<0>(GetParam()))); }
};

TEST_P(IdentifyOnTheLine, AnswersTheProfilesReplyInTheFramesChecksumMode) {
    const int mode = std::get<1>(GetParam());
    // Each frame is written out by hand: 0x02, the address, command 33 (0x21), then the checksum
    // over address and command (0x01+0x21 = 0x22, 0x81+0x21 = 0xA2). The leading 0x02 is outside
    // the sum. The assert below ties the fixture's Frame to these bytes.
    const std::vector<uint8_t> frame = mode == 0 ? std::vector<uint8_t>{0x02, 0x01, 0x21, 0x22}
                                                 : std::vector<uint8_t>{0x02, 0x81, 0x21, 0xA2};
    ASSERT_EQ(frame, Frame(mode == 0 ? kAddr0 : kAddr1, 33));
    const DataReply r = DataOf(frame);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, kivemu::BuildIdentifyReply(Options::ForProfile(std::get<0>(GetParam()))));
    // The reply's checksum uses the same mode as the frame that asked for it.
    EXPECT_EQ(r.checksum, Sum(r.data, mode));
    // Nothing is left waiting on the PC side after the one reply.
    EXPECT_EQ(pc_->Waiting(), 0);
}

INSTANTIATE_TEST_SUITE_P(AllProfiles, IdentifyOnTheLine,
                         ::testing::Combine(::testing::Values(Profile::Kiv01, Profile::Kiv2, Profile::Kiv2Hc,
                                                              Profile::Kiv2Gang, Profile::Kiv2Portable,
                                                              Profile::Kiv2Combo),
                                            ::testing::Values(0, 1)));

TEST_F(EmulatorTest, AnswersTheAddressAssignmentIdentifyLikeTheNormalOne) {
    const DataReply normal = DataOf(Frame(kAddr0, 33));
    // Command 14, the identify used during address assignment, must answer the same bytes as
    // command 33.
    const DataReply assignment = DataOf(Frame(kAddr0, 14));
    ASSERT_TRUE(normal.ok);
    ASSERT_TRUE(assignment.ok);
    EXPECT_EQ(assignment.data, normal.data);
}

TEST_F(EmulatorTest, SendsAnOverriddenIdentifyReplyAsItStands) {
    Options o = Options::ForProfile(Profile::Kiv2);
    // The override is sent as given, even at three bytes, whatever the profile.
    o.identifyReplyOverride = {100, 5, 2};
    StartWith(o);
    const DataReply r = DataOf(Frame(kAddr1, 33));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, (std::vector<uint8_t>{100, 5, 2}));
    // The checksum is still computed over the override: 100+5+2 = 107.
    EXPECT_EQ(r.checksum, 107);
}

}  // namespace
}  // namespace kivemu_test
