// What the automatic ranges and gap elimination make an operation cover, on
// the library's exports over a pseudo-terminal to the emulator: a 1 KB image
// in two stretches on a PIC32MX795F512L and on a PIC18F452, with the preferences off, with the
// automatic PM and DM ranges (0x200, 0x800) and with gap elimination (0x1000,
// 0x2000). The frames each run sends are counted at the emulator.
//
// The ranges are chosen when a HEX file is loaded with KivLoadHexFile, when a
// configuration is opened and when the preferences change, and again by the
// chip-operation exports (program and verify with the used ranges, blank check
// and read with the full ones). KivDoAction starts every run from the full
// program-memory range (or the range it is given); the data-memory range and
// the segments stay as they were chosen.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "emulator.h"
#include "kiv_api.h"
#include "road_support.h"
#include "target_memory.h"

namespace {

using namespace kivtest::road;
namespace fs = std::filesystem;

constexpr int kCom = 16;  // COM17
constexpr int kBasePreferences = 0x0114;  // bulk erase, default voltages, calibration word; no code protection
constexpr int kAutoRanges = 0x0200 | 0x0800;
constexpr int kGaps = 0x1000 | 0x2000;
constexpr int kChipOk = 0;
constexpr int kChipFailed = 1024;
constexpr int kChipMismatch = 2048;

struct Part {
    const char* name;
    uint32_t number;
    uint32_t codeAddress;     // where the file's 1 KB of code lies
    uint32_t farAddress;      // a program word far outside it
    uint32_t eepromAddress;   // where the file's data-memory bytes lie (0: none)
};

const Part kPic32{"PIC32MX795F512L", 1074, 0x1D000000, 0x1D040000, 0};
const Part kPic18{"PIC18F452", 445, 0x0000, 0x6000, 0xF00020};

void PrintTo(const Part& p, std::ostream* os) { *os << p.name; }

Image MakeImage(const Part& p) {
    Image image;
    // Two stretches of 512 bytes with 7.5 KB of blank between them.
    for (uint32_t i = 0; i < 1024; ++i)
        image[p.codeAddress + (i < 512 ? i : 0x2000 + i - 512)] = static_cast<uint8_t>(i * 37 + 11);
    if (p.eepromAddress != 0)
        for (uint32_t i = 0; i < 16; ++i) image[p.eepromAddress + i] = static_cast<uint8_t>(0xA0 + i);
    return image;
}

class RoadRanges : public RoadTest, public ::testing::WithParamInterface<Part> {
protected:
    RoadRanges() : RoadTest(kCom) {}

    void Start(int preferences) {
        const Part& p = GetParam();
        ASSERT_TRUE(emulator_.SetDevice(p.name));
        file_ = MakeImage(p);
        hex_ = dir_ / "program.hex";
        std::ofstream(hex_) << kivemu::FormatIntelHex(file_);
        OpenLibrary(p.number, hex_, preferences);
        // Loading through the interactive export chooses the ranges.
        ASSERT_EQ(KivLoadHexFile(hex_.c_str()), 0) << KivGetLastMessage();
    }

    // The frames the emulator takes in while `run` goes, and its result.
    template <typename Run>
    size_t Frames(Run run, int* result) {
        const size_t before = emulator_.FramesReceived();
        *result = run();
        return emulator_.FramesReceived() - before;
    }

    // Every byte of the file is in the target.
    std::string FileInTarget() { return Differences(file_, emulator_.DumpImage()); }

    fs::path hex_;
    Image file_;
};

// The chip-operation exports: program and verify cover the used ranges or
// the segments; blank check covers everything whatever the preferences.
TEST_P(RoadRanges, ChipExportsCoverTheChosenRanges) {
    struct Row {
        const char* what;
        int preferences;
        size_t program = 0, verify = 0, blank = 0;
    };
    Row rows[] = {{"none", kBasePreferences}, {"auto", kBasePreferences | kAutoRanges}, {"gaps", kBasePreferences | kGaps}};
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        Start(row.preferences);
        int result = -1;
        row.program = Frames(KivChipProgram, &result);
        ASSERT_EQ(result, kChipOk) << KivGetLastMessage();
        EXPECT_EQ(FileInTarget(), "");
        row.verify = Frames(KivChipVerify, &result);
        EXPECT_EQ(result, kChipOk) << KivGetLastMessage();
        emulator_.EraseTarget();
        row.blank = Frames(KivChipBlankCheck, &result);
        EXPECT_EQ(result, kChipOk) << KivGetLastMessage();
        KivEndApplication();
    }
    std::printf("%-16s %-5s %8s %8s %8s\n", GetParam().name, "prefs", "program", "verify", "blank");
    for (const Row& row : rows)
        std::printf("%-16s %-5s %8zu %8zu %8zu\n", "", row.what, row.program, row.verify, row.blank);
    // The used range runs from the first stretch to the end of the second;
    // the segments leave the blank between them out.
    EXPECT_LT(rows[1].program, rows[0].program);
    EXPECT_LT(rows[1].verify, rows[0].verify);
    EXPECT_LT(rows[2].program, rows[1].program);
    EXPECT_LT(rows[2].verify, rows[1].verify);
    for (const Row& row : rows) EXPECT_EQ(row.blank, rows[0].blank) << row.what << ": a blank check covers the whole part";
}

// A part that holds a word outside the file's used range: the blank check,
// which always covers the full ranges, finds it; a verify with the used range
// does not look there (an automatic range switches the bulk erase before
// programming on, which the part's erase clears it with). An erased part
// fails the verify and passes the blank check.
TEST_P(RoadRanges, DataOutsideTheUsedRangeAndErasedParts) {
    const Part& p = GetParam();
    Start(kBasePreferences | kAutoRanges);
    EXPECT_NE(KivGetPreferences() & 0x10, 0) << "an automatic range forces the bulk erase";
    ASSERT_EQ(KivChipProgram(), kChipOk) << KivGetLastMessage();
    Image stray;
    for (uint32_t k = 0; k < 4; ++k) stray[p.farAddress + k] = 0x12;
    emulator_.LoadImage(stray);
    EXPECT_EQ(KivChipVerify(), kChipOk) << "the used range agrees with the file";
    EXPECT_EQ(KivChipBlankCheck(), kChipFailed) << "the stray word is found";

    emulator_.EraseTarget();
    EXPECT_EQ(KivChipVerify(), kChipMismatch) << "the file's code is not in an erased part";
    EXPECT_EQ(KivChipBlankCheck(), kChipOk) << KivGetLastMessage();
}

// KivDoAction after the interactive load: the program-memory range is the
// full one again, so the automatic PM range changes nothing there; the
// segments of gap elimination are kept and walked.
TEST_P(RoadRanges, DoActionStartsFromTheFullProgramMemoryRange) {
    size_t none = 0, autoPm = 0, gaps = 0;
    struct Row {
        int preferences;
        size_t* frames;
    } rows[] = {{kBasePreferences, &none}, {kBasePreferences | 0x0200, &autoPm}, {kBasePreferences | 0x1000, &gaps}};
    for (const Row& row : rows) {
        Start(row.preferences);
        int result = -1;
        *row.frames = Frames([] { return KivDoAction(kProgram, 0x15, 0, 0, 0, 0, nullptr); }, &result);
        ASSERT_EQ(result, 0) << KivGetLastMessage();
        EXPECT_EQ(FileInTarget(), "");
        EXPECT_EQ(KivDoAction(kVerify, 0x15, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
        KivEndApplication();
    }
    std::printf("%-16s KivDoAction program: none %zu, auto PM range %zu, PM gaps %zu\n", GetParam().name, none,
                autoPm, gaps);
    EXPECT_EQ(autoPm, none);
    EXPECT_LT(gaps, none);
}

// Segments chosen for one image, then another image loaded with
// KivLoadHexAndSerFile: the segments follow the new image, so that its code
// outside the old segments is programmed and verified too.
TEST_P(RoadRanges, SegmentsFollowAnImageLoadedAfterThem) {
    const Part& p = GetParam();
    Start(kBasePreferences | kGaps);
    for (uint32_t i = 0; i < 64; ++i) file_[p.codeAddress + 0x1000 + i] = static_cast<uint8_t>(0xC0 ^ i);
    const fs::path second = dir_ / "second.hex";
    std::ofstream(second) << kivemu::FormatIntelHex(file_);
    ASSERT_EQ(KivLoadHexAndSerFile(second.c_str(), ""), 0) << KivGetLastMessage();
    ASSERT_EQ(KivDoAction(kProgram, 0x15, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    EXPECT_EQ(FileInTarget(), "");
    EXPECT_EQ(KivDoAction(kVerify, 0x15, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
}

INSTANTIATE_TEST_SUITE_P(Parts, RoadRanges, ::testing::Values(kPic32, kPic18),
                         [](const ::testing::TestParamInfo<Part>& info) { return std::string(info.param.name); });

}  // namespace
