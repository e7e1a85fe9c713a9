// Memory ranges: full and used ranges, the range rules and gap elimination.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/current_device.h"
#include "device/ranges.h"
#include "device_fixture.h"
#include "engine/runner.h"
#include "engine/selection.h"
#include "kiv_api.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "steps/general_steps.h"

namespace kiv {
namespace {

using kivtest::Use;

// Each test gets the device-state fixture, whose Use, State, Device and Images are used
// throughout.
class RangesTest : public kivtest::DeviceStateTest {};

// One builder per family, each named after the family flag it sets; value-initialisation leaves
// every other field zero, so only the fields a test names can affect the result.
DeviceRecord Baseline(uint32_t pmSize, uint32_t pmBufSize) {
    DeviceRecord d{};
    d.PmSize = pmSize;
    d.PmInitW = 0x0FFF;
    d.Bit12 = 1;
    d.PmBufSize = pmBufSize;
    return d;
}
DeviceRecord Midrange(uint32_t pmSize, uint32_t pmBufSize) {
    DeviceRecord d{};
    d.PmSize = pmSize;
    d.PmInitW = 0x3FFF;
    d.PmBufSize = pmBufSize;
    return d;
}
DeviceRecord Pic18(uint32_t pmSize, uint32_t bufferSize) {
    DeviceRecord d{};
    d.bPic18F = 1;
    d.PmSize = pmSize;
    d.PmInitW = 0xFFFF;
    d.BufferSize = bufferSize;
    return d;
}
DeviceRecord Pic32(uint32_t pmSize, uint32_t bufferSize, uint32_t bootSize) {
    DeviceRecord d{};
    d.bPosPmCnt = 1;
    d.PmSize = pmSize;
    d.PmInitW = 0xFFFFFFFF;
    d.BufferSize = bufferSize;
    d.tlBootSize = bootSize;
    return d;
}
DeviceRecord Dspic(uint32_t pmSize, uint32_t bufferSize, uint32_t dspType) {
    DeviceRecord d{};
    d.bDsPic = 1;
    d.DspType = dspType;
    d.PmSize = pmSize;
    d.PmInitW = 0xFFFFFF;
    d.BufferSize = bufferSize;
    return d;
}

TEST_F(RangesTest, TheRangeRulesRefuseWithTheirTexts) {
    struct Case {
        const char* what;
        DeviceRecord device;
        uint32_t start, end;
        int result;
        const char* text;
    };
    // Worked numbers: Baseline(1024) has 512 two-byte words, so the last is 0x1FF; Midrange(2048,
    // 8) needs end+1 to be a multiple of 4, so end 6 fails and 4..11 passes; PIC18 with 64-byte
    // buffers needs end+2 to be a multiple of 0x40, so 126 passes and 100 fails; Pic32(4096, 512,
    // 1024) ends at 4096 - 1024 - 4 = 0xBFC; Dspic(300) has 100 three-byte words, so its last
    // address is 198.
    const Case cases[] = {
        {"baseline start not on the granularity", Baseline(1024, 4), 1, 3, 1, "(Start) must be multiple of 2[Hex]"},
        {"baseline end past the last word", Baseline(1024, 4), 0, 512, 1, "Valid range is 000000 - 0001FF"},
        {"start above end", Baseline(1024, 4), 6, 3, 1, "Start Address is greater than End Address"},
        {"end+1 off the granularity", Midrange(2048, 8), 0, 6, 1, "(End+1) must be multiple of 4[Hex]"},
        {"a whole midrange range", Midrange(2048, 8), 4, 11, 0, ""},
        {"PIC18 whole blocks", Pic18(4096, 64), 64, 126, 0, ""},
        {"PIC18 end+2 off the block", Pic18(4096, 64), 0, 100, 1, "(End+2) must be multiple of 40[Hex]"},
        {"PIC32 end at the last address", Pic32(4096, 512, 0), 0, 4092, 0, ""},
        {"PIC32 end off the block and not last", Pic32(4096, 512, 0), 0, 1000, 1,
         "(End+4) must be multiple of 200[Hex]\n\tor\n(End) must be FFC[Hex]"},
        {"PIC32 boot area outside the range", Pic32(4096, 512, 1024), 0, 4092, 1, "Valid range is 000000 - 000BFC"},
        {"24-bit subfamily 2 may end at the last address", Dspic(3 * 100, 96, 2), 0, 198, 0, ""},
        {"24-bit subfamily 0 may not", Dspic(3 * 100, 96, 0), 0, 198, 1, "(End+2) must be multiple of 40[Hex]"},
    };
    for (const Case& c : cases) {
        Use(c.device);
        // Starts at {7, 7} so a refused request can be seen to leave the range unchanged.
        MemoryRange range{7, 7};
        // Discards any older error text, so a refused case compares only this call's message.
        TakeLastErrorText();
        EXPECT_EQ(SetPmRange(&range, c.start, c.end), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(range.start, c.start) << c.what;
            EXPECT_EQ(range.end, c.end) << c.what;
        } else {
            EXPECT_STREQ(TakeLastErrorText(), c.text) << c.what;
            EXPECT_EQ(range.start, 7u) << c.what;
        }
    }
}

TEST_F(RangesTest, AGranularityBelowOneWordIsTakenAsOneWord) {
    // A 24-bit device whose buffer holds less than one 3-byte word.
    Use(Dspic(300, 2, 0));
    MemoryRange range{};
    EXPECT_EQ(SetPmRange(&range, 2, 4), 0);
    EXPECT_EQ(SetPmRange(&range, 1, 4), 1);
    EXPECT_STREQ(TakeLastErrorText(), "(Start) must be multiple of 2[Hex]");
}

TEST_F(RangesTest, DevicesWithoutProgramMemoryGetAnEmptyFullRangeNotAWrappedOne) {
    // PmSize 0 in every family: both the full and the used range must end at 0 instead of wrapping
    // to the top of uint32_t, and the widest possible request is refused.
    for (const DeviceRecord& d : {Pic32(0, 512, 1024), Dspic(0, 96, 0), Pic18(0, 64), Midrange(0, 8)}) {
        Use(d);
        EXPECT_EQ(LastPmOffset(d), 0u);
        // Outputs are preset to 9 so a written 0 can be told from an untouched output.
        uint32_t start = 9, end = 9;
        EXPECT_EQ(KivCalcPmRange(&start, &end, 0), 0);
        EXPECT_EQ(end, 0u);
        EXPECT_EQ(KivCalcPmRange(&start, &end, 1), 0);
        EXPECT_EQ(end, 0u);
        MemoryRange range{};
        EXPECT_EQ(SetPmRange(&range, 0, 0xFFFFFFFFu), 1);
    }
}

TEST_F(RangesTest, InitPmRangeFallsBackToTheFullRangeWhenTheRequestIsRefused) {
    Use(Midrange(2048, 8));
    State().rangeStartEnabled = State().rangeEndEnabled = 1;
    State().rangeStart = 4;
    State().rangeEnd = 11;
    // 4..11 fits the 4-word granularity of Midrange(2048, 8) and is kept as requested.
    EXPECT_EQ(InitPmRange(), 0);
    EXPECT_EQ(Device().pmRange.start, 4u);
    EXPECT_EQ(Device().pmRange.end, 11u);
    // Start 5 is no multiple of 4: InitPmRange returns 1 but still installs the full range
    // 0..1023, which is 2048 bytes as two-byte words.
    State().rangeStart = 5;
    EXPECT_EQ(InitPmRange(), 1);
    EXPECT_EQ(Device().pmRange.start, 0u);
    EXPECT_EQ(Device().pmRange.end, 1023u);
    // Only the end enabled: the start stays at 0.
    State().rangeStartEnabled = 0;
    // With only the end enabled, 7 is accepted because 7 + 1 = 8 is a multiple of 4.
    State().rangeEnd = 7;
    EXPECT_EQ(InitPmRange(), 0);
    EXPECT_EQ(Device().pmRange.start, 0u);
    EXPECT_EQ(Device().pmRange.end, 7u);
}

TEST_F(RangesTest, TheFullRangesFollowTheFamilyTable) {
    struct Case {
        const char* what;
        DeviceRecord device;
        uint32_t dmSize;
        uint32_t pmLast, dmLast;
    };
    DeviceRecord eeprom{};
    eeprom.I2cProg = 0x80;
    eeprom.PmSize = 256;
    // 3000 bytes less 300 of auxiliary flash leaves 900 words, so the last program address is 2 *
    // 899 = 1798.
    DeviceRecord aux = Dspic(3 * 1000, 96, 2);
    aux.tlAuxSize = 3 * 100;
    // The other ends follow the same way: PIC32 4096 - 1024 - 4 = 3068, 24-bit 1000 words give
    // 1998 and 1024 data bytes give 1022, PIC18 bytes give 4094 and 255, midrange words give 1023
    // with data ending on byte 127.
    const Case cases[] = {
        {"PIC32", Pic32(4096, 512, 1024), 0, 3068, 0},
        {"24-bit", Dspic(3 * 1000, 96, 0), 1024, 1998, 1022},
        {"24-bit with auxiliary flash", aux, 0, 1798, 0},
        {"PIC18", Pic18(4096, 64), 256, 4094, 255},
        {"serial EEPROM", eeprom, 0, 255, 0},
        {"midrange", Midrange(2048, 8), 128, 1023, 127},
    };
    // Iterates by value so DmSize can be set on a copy of the const case.
    for (Case c : cases) {
        c.device.DmSize = c.dmSize;
        Use(c.device);
        uint32_t start = 9, end = 9;
        EXPECT_EQ(KivCalcPmRange(&start, &end, 0), 0) << c.what;
        EXPECT_EQ(start, 0u) << c.what;
        EXPECT_EQ(end, c.pmLast) << c.what;
        start = end = 9;
        // With DmSize 0 the data query is expected to return -2 and leave end at its preset 9.
        EXPECT_EQ(KivCalcDmRange(&start, &end, 0), c.dmSize ? 0 : -2) << c.what;
        if (c.dmSize) EXPECT_EQ(end, c.dmLast) << c.what;
        else EXPECT_EQ(end, 9u) << c.what;
    }
}

TEST_F(RangesTest, TheUsedRangeCoversWholeChunks) {
    // Bytes 20 to 40 are written, which touches the 8-byte chunks starting at bytes 16 and 40; the
    // used range therefore covers bytes 16..47, which is words 8..23.
    Use(Midrange(2048, 4));  // chunks of 8 bytes, four words
    for (int word = 10; word <= 20; ++word) Images().pm[2 * word] = 0;
    uint32_t start = 0, end = 0;
    EXPECT_EQ(KivCalcPmRange(&start, &end, 1), 0);
    EXPECT_EQ(start, 8u);
    EXPECT_EQ(end, 23u);
}

TEST_F(RangesTest, AnAllBlankImageUsesItsFirstChunk) {
    Use(Pic18(4096, 64));
    uint32_t start = 1, end = 1;
    // An all-blank PIC18 image still reports one 64-byte chunk, 0..62, where 62 is the address of
    // its last two-byte word.
    EXPECT_EQ(KivCalcPmRange(&start, &end, 1), 0);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 62u);
}

TEST_F(RangesTest, TheUsedRangeOfA24BitDeviceIsInProgramAddresses) {
    DeviceRecord d = Dspic(480, 48, 0);
    d.DmSize = 128;
    d.DmInitB = 0xFF;
    Use(d);
    // Byte 61 is in word 61 / 3 = 20; a 48-byte buffer holds 16 words, so the chunk spans words
    // 16..31, which are program addresses 32..62.
    Images().pm[61] = 0;  // word 20
    Images().dm[70] = 0;
    uint32_t start = 0, end = 0;
    EXPECT_EQ(KivCalcPmRange(&start, &end, 1), 0);
    EXPECT_EQ(start, 32u);
    EXPECT_EQ(end, 62u);
    // Data byte 70 lies in the chunk spanning bytes 64..95, and the reported end, 94, is the last
    // two-byte word of that chunk.
    EXPECT_EQ(KivCalcDmRange(&start, &end, 1), 0);
    EXPECT_EQ(start, 64u);
    EXPECT_EQ(end, 94u);
}

TEST_F(RangesTest, TheUsedDataRangeOfAMidrangeDeviceEndsOnItsLastByte) {
    DeviceRecord d = Midrange(2048, 4);
    d.DmSize = 64;
    d.DmInitB = 0xFF;
    Use(d);
    // Byte 20 falls in the 8-byte chunk 16..23, and a midrange data range ends on that chunk's
    // last byte, 23, rather than on a word.
    Images().dm[20] = 0x12;
    uint32_t start = 0, end = 0;
    EXPECT_EQ(KivCalcDmRange(&start, &end, 1), 0);
    EXPECT_EQ(start, 16u);
    EXPECT_EQ(end, 23u);
}

TEST_F(RangesTest, FamiliesWithoutAScanReturnTheCurrentRange) {
    DeviceRecord encoder = Midrange(64, 4);
    // KeeProg marks a family without a usage scan, so mode 1 returns whatever pmRange currently
    // holds.
    encoder.KeeProg = 128;
    Use(encoder);
    Device().pmRange = {2, 5};
    uint32_t start = 0, end = 0;
    EXPECT_EQ(KivCalcPmRange(&start, &end, 1), 0);
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(end, 5u);
    // Mode 2 is unknown: -1, and end keeps its value.
    EXPECT_EQ(KivCalcPmRange(&start, &end, 2), -1);
    EXPECT_EQ(end, 5u);
}

TEST_F(RangesTest, ADataRangeQueryWithoutDataMemoryLeavesTheOutputs) {
    Use(Midrange(2048, 4));
    uint32_t start = 11, end = 12;
    // No data memory: -2, and both outputs keep their preset values.
    EXPECT_EQ(KivCalcDmRange(&start, &end, 1), -2);
    EXPECT_EQ(start, 11u);
    EXPECT_EQ(end, 12u);
    EXPECT_EQ(KivCalcDmRange(&start, &end, 2), -1);
    // A null output gives -1 for the data query here, but -2 for the program query with a null
    // end, as the next line expects.
    EXPECT_EQ(KivCalcDmRange(nullptr, &end, 0), -1);
    EXPECT_EQ(KivCalcPmRange(&start, nullptr, 0), -2);
}

TEST_F(RangesTest, ABufferSizeOfZeroStillScansChunkByChunk) {
    // BufferSize 0 still yields a chunk, here a single word: byte 10 alone makes the used range
    // 10..10.
    Use(Pic18(64, 0));
    Images().pm[10] = 0;
    uint32_t start = 0, end = 0;
    EXPECT_EQ(KivCalcPmRange(&start, &end, 1), 0);
    EXPECT_EQ(start, 10u);
    EXPECT_EQ(end, 10u);
}

// Chunks of 8 bytes: data in chunks 0, 3, 7, 10, 14, 18, 22; blank stretches
// of 2, 3, 2, 3, 3 and 3 chunks between them.
void FillGapImage() {
    // Clears byte 0 of each listed 8-byte chunk; everything else stays at the fixture's blank
    // value.
    for (int chunk : {0, 3, 7, 10, 14, 18, 22}) Images().pm[8 * chunk] = 0;
}

TEST_F(RangesTest, GapEliminationKeepsTheThreeLongestStretches) {
    // 256 bytes in 8-byte chunks gives 32 chunks; the mask 0x1 enables gap elimination for program
    // memory.
    Use(Pic18(256, 8));
    FillGapImage();
    EXPECT_EQ(KivSetGapElimination(0x1, 1), 0);
    const MemorySegments& s = Device().pmSegments;
    ASSERT_EQ(s.count, 4);
    // The first 3-chunk stretch replaced the first 2-chunk one, the second
    // replaced the other; the last, no longer than any kept, replaced nothing.
    const uint32_t starts[] = {0, 56, 112, 144};
    // The kept gaps are chunks 4-6, 11-13 and 15-17, so the segments run from chunk 0 to the end
    // of chunk 3 (byte 30), from chunk 7 (56) to the end of chunk 10 (86), across chunk 14
    // (112..118), and from chunk 18 (144) to the end of chunk 22 (182).
    const uint32_t ends[] = {30, 86, 118, 182};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.starts[i], starts[i]) << i;
        EXPECT_EQ(s.ends[i], ends[i]) << i;
    }
    // The memory steps get the segments as a run starts.
    CopySegmentsToRequest(Device().pmSegments, Device().dmSegments);
    const RangeLoopState& steps = GeneralSteps().ranges;
    ASSERT_EQ(steps.pmRangeCount, 4);
    EXPECT_EQ(steps.pmRanges[1].start, 56u);
    EXPECT_EQ(steps.pmRanges[3].end, 182u);

    // Turning gap elimination off again empties the program segments.
    EXPECT_EQ(KivSetGapElimination(0x1, 0), 0);
    EXPECT_EQ(Device().pmSegments.count, 0);
}

TEST_F(RangesTest, GapEliminationOfAMidrangeImageIsInWordAddresses) {
    DeviceRecord d = Midrange(256, 4);  // chunks of 8 bytes, 4 words
    d.DmSize = 64;
    d.DmInitB = 0xFF;
    Use(d);
    // Program chunks hold 4 words, so byte 0 gives words 0..3 and byte 40 (chunk 5) gives words
    // 20..23; data segments stay in bytes, 0..7 and 40..47.
    Images().pm[0] = 0;
    Images().pm[8 * 5] = 0;
    Images().dm[0] = 0;
    Images().dm[40] = 0;
    // Mask 0x5 enables program memory (0x1) and data memory (0x4) together.
    ApplyGapElimination(0x5, 1);
    const MemorySegments& pm = Device().pmSegments;
    ASSERT_EQ(pm.count, 2);
    EXPECT_EQ(pm.starts[0], 0u);
    EXPECT_EQ(pm.ends[0], 3u);
    EXPECT_EQ(pm.starts[1], 20u);
    EXPECT_EQ(pm.ends[1], 23u);
    const MemorySegments& dm = Device().dmSegments;
    ASSERT_EQ(dm.count, 2);
    EXPECT_EQ(dm.starts[0], 0u);
    EXPECT_EQ(dm.ends[0], 7u);
    EXPECT_EQ(dm.starts[1], 40u);
    EXPECT_EQ(dm.ends[1], 47u);
}

TEST_F(RangesTest, ADeviceWithoutDataMemoryHasNoDataSegments) {
    Use(Midrange(256, 4));
    // Asking for data segments on a device without data memory succeeds and leaves no segments.
    EXPECT_EQ(ApplyGapElimination(0x4, 1), 0);
    EXPECT_EQ(Device().dmSegments.count, 0);
}

TEST_F(RangesTest, TheUsedEndScanBacksUpToAChunkBoundaryFirst) {
    const uint8_t blank[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t image[10];
    // A 10-byte image in 4-byte chunks, whose last chunk is only bytes 8..9.
    std::memset(image, 0xFF, sizeof image);
    image[5] = 0;
    // The scan starts at byte 8, the last chunk boundary; byte 5 is used, so the exclusive end is
    // 8, the end of chunk 4..7.
    EXPECT_EQ(FindUsedEnd(image, 10, 4, blank), 8u);
    image[5] = 0xFF;
    // All blank: the end still covers the first chunk, matching the all-blank used range above.
    EXPECT_EQ(FindUsedEnd(image, 10, 4, blank), 4u);
    EXPECT_EQ(FindUsedEnd(image, 0, 4, blank), 0u);
    // With nothing used in bytes 0..9, the start scan is expected to return 8.
    EXPECT_EQ(FindUsedStart(image, 0, 10, 4, blank), 8u);
}

}  // namespace
}  // namespace kiv
