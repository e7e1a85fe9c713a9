// The programmer's boot loader and the portable programmer's settings, frame
// by frame on the programmer model: what is written is read back, a worn
// flash range keeps its erased bytes, and the version the programmer reports
// changes only when it is left after a download.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "programmer_model.h"

namespace kivemu_test {
namespace {

using Bytes = std::vector<uint8_t>;
using kivemu::Answer;
using kivemu::Options;
using kivemu::Profile;
using kivemu::ProgrammerModel;

// [N][address byte][code][payload][checksum]; the model does not look at
// the checksum.
Bytes Frame(uint8_t code, const Bytes& payload) {
    Bytes f(payload.size() + 4, 0);
    f[0] = static_cast<uint8_t>(payload.size() + 2);
    f[1] = 0x01;
    f[2] = code;
    std::copy(payload.begin(), payload.end(), f.begin() + 3);
    return f;
}

Bytes Guarded(uint8_t first, uint8_t second, uint8_t value) {
    Bytes p(16, 0);
    p[0] = first;
    p[1] = second;
    p[2] = value;
    return p;
}

Bytes Address(uint32_t a) {
    return {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16),
            static_cast<uint8_t>(a >> 24)};
}

Answer Leave(ProgrammerModel& m, bool flag) { return m.Handle(Frame(128, Guarded(0x55, 0xAA, flag ? 1 : 0))); }

// Writes `bytes` at `at` as one download, optionally leaving the boot loader.
void Download(ProgrammerModel& m, uint32_t at, const Bytes& bytes) {
    Leave(m, true);
    m.Handle(Frame(129, Address(at)));
    m.Handle(Frame(130, bytes));
}

Bytes ReadBack(ProgrammerModel& m, uint32_t at, uint8_t count) {
    m.Handle(Frame(129, Address(at)));
    const Answer a = m.Handle(Frame(131, {count}));
    EXPECT_TRUE(a.data);
    return a.reply;
}

TEST(BootLoader, BlocksFollowOneAnotherFromTheAddressAndReadBackTheSameWay) {
    ProgrammerModel m(Options::ForProfile(Profile::Kiv2));
    Download(m, 0x800, {1, 2, 3});
    m.Handle(Frame(130, {4, 5}));  // the boot loader moved on by itself
    EXPECT_EQ(ReadBack(m, 0x7FF, 7), (Bytes{0xFF, 1, 2, 3, 4, 5, 0xFF}));
    EXPECT_EQ(m.Channel(1).boot.blocksWritten, 2u);
    // Reads advance too: two reads of 2 continue where the first stopped.
    m.Handle(Frame(129, Address(0x800)));
    m.Handle(Frame(131, {2}));
    EXPECT_EQ(m.Handle(Frame(131, {2})).reply, (Bytes{3, 4}));
}

TEST(BootLoader, AWornRangeKeepsItsErasedBytes) {
    Options o = Options::ForProfile(Profile::Kiv2);
    o.bootStuckStart = 0x801;
    o.bootStuckCount = 2;
    ProgrammerModel m(o);
    Download(m, 0x800, {1, 2, 3, 4});
    EXPECT_EQ(ReadBack(m, 0x800, 4), (Bytes{1, 0xFF, 0xFF, 4}));
}

TEST(BootLoader, TheNewVersionRunsOnlyWhenLeftAfterADownload) {
    struct Row {
        const char* what;
        Profile profile;
        uint32_t versionAt;  // minor, the major 2 bytes on
    };
    const Row rows[] = {
        {"first family", Profile::Kiv01, kivemu::kFirstFamilyVersionAt},
        {"second family", Profile::Kiv2, kivemu::kSecondFamilyVersionAt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProgrammerModel m(Options::ForProfile(row.profile));
        const uint8_t major = m.Settings().firmwareMajor;
        const uint8_t minor = m.Settings().firmwareMinor;
        // Left without a download: nothing changes.
        Leave(m, true);
        Leave(m, false);
        EXPECT_EQ(m.Settings().firmwareMajor, major);
        // Left with the flag still set (a failed compare keeps it): nothing changes.
        Download(m, row.versionAt, {21, 0, 19, 0});
        Leave(m, true);
        EXPECT_EQ(m.Settings().firmwareMajor, major);
        EXPECT_EQ(m.Settings().firmwareMinor, minor);
        Download(m, row.versionAt, {21, 0, 19, 0});
        const Answer a = Leave(m, false);
        EXPECT_EQ(m.Settings().firmwareMajor, 19);
        EXPECT_EQ(m.Settings().firmwareMinor, 21);
        EXPECT_NE(a.text.find("firmware 19.21 runs"), std::string::npos) << a.text;
        EXPECT_EQ(m.Channel(1).boot.upgrades, 1u);
        // The identify reply carries it.
        const Answer id = m.Handle(Frame(33, {}));
        ASSERT_GE(id.reply.size(), 3u);
        EXPECT_EQ(id.reply[1], 21);
        EXPECT_EQ(id.reply[2], 19);
    }
}

TEST(BootLoader, FramesWithoutTheirGuardBytesAreIgnored) {
    ProgrammerModel m(Options::ForProfile(Profile::Kiv2));
    EXPECT_NE(m.Handle(Frame(127, Guarded(0x55, 0xAA, 3))).text.find("guard bytes wrong"), std::string::npos);
    EXPECT_FALSE(m.Channel(1).boot.entered);
    m.Handle(Frame(127, Guarded(0xAA, 0x55, 3)));
    EXPECT_TRUE(m.Channel(1).boot.entered);
    EXPECT_EQ(m.Channel(1).boot.enterMode, 3);
    // A download flag with swapped guard bytes begins nothing.
    m.Handle(Frame(128, Guarded(0xAA, 0x55, 1)));
    EXPECT_FALSE(m.Channel(1).boot.downloading);
}

TEST(PortableProfile, SettingsFrameSetsTheEnvironmentsLimitAndTheButtonLock) {
    ProgrammerModel m(Options::ForProfile(Profile::Kiv2Portable));
    struct Row {
        uint8_t env;
        uint16_t limit;
        uint8_t lock;
        bool taken;
        uint16_t stored;
    };
    const Row rows[] = {
        {0, 10, 1, true, 10},
        {5, 65535, 0, true, 65535},
        {2, 0, 0, true, 65535},  // no limit
        {6, 10, 1, false, 0},    // no seventh environment
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "environment " << int{row.env});
        const kivemu::PortableState before = m.Channel(1).portable;
        m.Handle(Frame(16, {row.env, static_cast<uint8_t>(row.limit), static_cast<uint8_t>(row.limit >> 8), row.lock,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        const kivemu::PortableState& p = m.Channel(1).portable;
        if (!row.taken) {
            EXPECT_EQ(p.settingsFrames, before.settingsFrames);
            EXPECT_EQ(p.buttonLock, before.buttonLock);
            continue;
        }
        EXPECT_EQ(p.counterLimit[row.env], row.stored);
        EXPECT_EQ(p.buttonLock, row.lock);
        EXPECT_EQ(p.environment, row.env);
    }
}

TEST(PortableProfile, AnEnvironmentProgramsUpToItsLimit) {
    kivemu::PortableState p;
    p.counterLimit[1] = 2;
    EXPECT_TRUE(p.CountProgrammed(1));
    EXPECT_TRUE(p.CountProgrammed(1));
    EXPECT_FALSE(p.CountProgrammed(1));
    EXPECT_EQ(p.programmed[1], 2u);
    EXPECT_TRUE(p.MayProgram(0));  // unlimited
    EXPECT_FALSE(p.MayProgram(6));
}

}  // namespace
}  // namespace kivemu_test
