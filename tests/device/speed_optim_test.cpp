// The speed rows over device records made for the purpose: which rows apply
// by family and memories, what counts as a used ID area, and the excluded
// percentage of an area.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/speed_optim.h"
#include "device_fixture.h"

namespace kivtest {
namespace {

using kiv::DeviceRecord;

// Baseline record that every case below alters: 0x4000 program bytes (treated later as 0x2000
// words), Mode84 set, an 8-byte ID area and 256 bytes of data memory, so by default both the ID
// and EEPROM rows can apply.
DeviceRecord Midrange() {
    DeviceRecord d{};
    std::strcpy(d.Name, "MID");
    d.PmSize = 0x4000;
    d.Mode84 = 1;
    d.IdSize = 8;
    d.DmSize = 256;
    return d;
}

class SpeedRows : public DeviceStateTest {};

TEST_F(SpeedRows, ApplyByFamilyFlagsAndMemories) {
    struct Case {
        const char* what;
        void (*change)(DeviceRecord&);
        const char* rows;  // rows 0..10: 'y' applies
    };
    // Each case changes one thing in a fresh Midrange record, and its string gives the expected
    // answer per row number, 'y' meaning the row applies and '-' meaning it does not; "no Mode84",
    // "serial EEPROM" and "encoder" all shrink the set to rows 0, 1, 2 and 8.
    const Case cases[] = {
        {"midrange with ID and EEPROM", [](DeviceRecord&) {}, "yyy-yyyyyy-"},
        {"no Mode84", [](DeviceRecord& d) { d.Mode84 = 0; }, "yyy-----y--"},
        {"no EEPROM", [](DeviceRecord& d) { d.DmSize = 0; }, "yyy-yy--yy-"},
        {"no ID", [](DeviceRecord& d) { d.IdSize = 0; }, "yyy-yyyy-y-"},
        {"serial EEPROM", [](DeviceRecord& d) { d.I2cProg = 0x80; }, "yyy-----y--"},
        {"encoder", [](DeviceRecord& d) { d.KeeProg = 0x81; }, "yyy-----y--"},
        {"row erase size", [](DeviceRecord& d) { d.tlRowEraseSize = 32; }, "yyy-yyyyyyy"},
        {"24-bit, first kind", [](DeviceRecord& d) { d.bDsPic = 1; }, "yyy-yyyyyyy"},
        {"24-bit with enhanced ICSP",
         [](DeviceRecord& d) {
             // DspType 2 with bNoEepgdCfgs 0x11 is the only case in the table that opens row 3,
             // while row 10 opens only with a row erase size or a first-kind 24-bit part.
             d.bDsPic = 1;
             d.DspType = 2;
             d.bNoEepgdCfgs = 0x11;
         },
         "yyyyyyyyyy-"},
        // The 32-bit flag is tested first: such a record is no 24-bit part.
        {"32-bit with the 24-bit flags",
         [](DeviceRecord& d) {
             d.bPosPmCnt = 1;
             d.bDsPic = 1;
             d.bNoEepgdCfgs = 0x10;
         },
         "yyy-yyyyyy-"},
        {"enhanced-ICSP bit on a PIC18", [](DeviceRecord& d) { d.bPic18F = 1, d.bNoEepgdCfgs = 0x10; }, "yyy-yyyyyy-"},
    };
    // Every row below kCfgRowCount is checked against the string, and the index kCfgRowCount
    // itself must be refused for every record.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRecord d = Midrange();
        c.change(d);
        for (uint32_t row = 0; row < kiv::kCfgRowCount; ++row)
            EXPECT_EQ(kiv::IsCfgRowAvailable(row, d), c.rows[row] == 'y') << "row " << row;
        EXPECT_FALSE(kiv::IsCfgRowAvailable(kiv::kCfgRowCount, d));
    }
}

// A family's blank ID pair differs: 14-bit FF 3F, 12-bit FF 0F, PIC17 serial, PIC18 and 24-bit FF
// FF, so a 14-bit blank on a 12-bit part counts as written; serial memories, encoders, 32-bit
// parts and a zero-sized ID area report unused even when the area holds zeros.
TEST_F(SpeedRows, TheIdAreaCountsAsUsedWhenItDiffersFromTheFamilysBlank) {
    struct Case {
        const char* what;
        void (*change)(DeviceRecord&);
        uint8_t pair[2];  // what the image's ID area holds, repeated
        bool used;
    };
    const Case cases[] = {
        {"14-bit blank", [](DeviceRecord&) {}, {0xFF, 0x3F}, false},
        {"14-bit written", [](DeviceRecord&) {}, {0x12, 0x3F}, true},
        {"14-bit all FF", [](DeviceRecord&) {}, {0xFF, 0xFF}, true},
        {"12-bit blank", [](DeviceRecord& d) { d.Bit12 = 1; }, {0xFF, 0x0F}, false},
        {"12-bit 14-bit blank", [](DeviceRecord& d) { d.Bit12 = 1; }, {0xFF, 0x3F}, true},
        {"PIC17 serial blank", [](DeviceRecord& d) { d.Pic17Ser = 1; }, {0xFF, 0xFF}, false},
        {"PIC18 blank", [](DeviceRecord& d) { d.bPic18F = 1; }, {0xFF, 0xFF}, false},
        {"PIC18 written", [](DeviceRecord& d) { d.bPic18F = 1; }, {0xFF, 0x3F}, true},
        {"24-bit blank", [](DeviceRecord& d) { d.bDsPic = 1; }, {0xFF, 0xFF}, false},
        {"serial EEPROM never", [](DeviceRecord& d) { d.I2cProg = 0x80; }, {0x00, 0x00}, false},
        {"serial flash never", [](DeviceRecord& d) { d.bIntAt45 = 1; }, {0x00, 0x00}, false},
        {"encoder never", [](DeviceRecord& d) { d.KeeProg = 0x80; }, {0x00, 0x00}, false},
        {"32-bit never", [](DeviceRecord& d) { d.bPosPmCnt = 1; }, {0x00, 0x00}, false},
        {"no ID area", [](DeviceRecord& d) { d.IdSize = 0; }, {0x00, 0x00}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRecord d = Midrange();
        c.change(d);
        Use(d);
        auto& id = kiv::Images().id;
        // Even bytes take pair[0] and odd bytes pair[1], so an 8-byte area becomes FF 3F FF 3F FF
        // 3F FF 3F for the 14-bit blank case.
        for (size_t i = 0; i < id.size(); ++i) id[i] = c.pair[i & 1];
        EXPECT_EQ(kiv::CheckUserIdUsed(), c.used);
    }
}

TEST_F(SpeedRows, TheExcludedShareCountsTheSegmentsOrElseTheCurrentRange) {
    Use(Midrange());  // 0x2000 words: the last word address is 0x1FFF
    kiv::DeviceContext& c = kiv::Device();
    c.pmRange = {0, 0x1FFF};
    // The range covers all 0x2000 words, so nothing is excluded.
    EXPECT_FLOAT_EQ(kiv::ExcludedPmPercent(), 0.0f);
    c.pmRange = {0, 0x0FFF};
    // Words 0 to 0x0FFF are 0x1000 of 0x2000, leaving half excluded.
    EXPECT_NEAR(kiv::ExcludedPmPercent(), 50.0f, 0.01f);
    // With segments set they decide the share, not the range: two segments of 0x400 words each
    // cover 0x800 of 0x2000 words, which is 25% used and 75% excluded, whereas the still-set range
    // alone would give 50%.
    c.pmSegments.count = 2;
    c.pmSegments.starts[0] = 0, c.pmSegments.ends[0] = 0x3FF;
    c.pmSegments.starts[1] = 0x1000, c.pmSegments.ends[1] = 0x13FF;
    EXPECT_NEAR(kiv::ExcludedPmPercent(), 75.0f, 0.05f);

    kiv::DeviceRecord none = Midrange();
    none.DmSize = 0;
    Use(none);
    EXPECT_FLOAT_EQ(kiv::ExcludedDmPercent(), 0.0f);  // no area, no division
}

// Row 1 reads the stored float back in tenths and row 2 in whole units, both truncated through the
// decimal the float holds: 2.57 gives 25 rather than 26, 40.9 gives 40, and negative values give
// 0.
TEST_F(SpeedRows, StoredDelaysReadBackTruncatedFromTheDecimalTheFloatHolds) {
    Use(Midrange());
    struct Case {
        uint32_t row;
        float stored;  // as a configuration file or a host leaves it
        uint32_t value;
    };
    const Case cases[] = {
        {1, 2.3f, 23},      // kept as 2.29999995: not 22
        {1, 2.57f, 25},     // truncated: not 26
        {1, 0.1f, 1},       {1, 0.15f, 1},     {1, 9.99f, 99},   {1, 10.0f, 100},
        {1, 0.7f, 7},       {1, 8.2f, 82},     {1, 249.99f, 2499}, {1, 250.0f, 2500},
        {1, 0.0f, 0},       {1, -1.0f, 0},
        {2, 40.0f, 40},     {2, 40.9f, 40},    {2, 5.0f, 5},     {2, 250.0f, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << c.row << " holding " << c.stored);
        (c.row == 1 ? kiv::LiveSettings().VddToVpp : kiv::LiveSettings().VddOff) = c.stored;
        // Pre-filled so the check fails if GetCfgData returns success without writing the output.
        uint32_t value = 0xDEADBEEF;
        ASSERT_EQ(kiv::GetCfgData(c.row, &value), 0);
        EXPECT_EQ(value, c.value);
    }

    // Every value the row takes comes back as it was given.
    for (int32_t tenths = 1; tenths <= 2500; ++tenths) {
        ASSERT_EQ(kiv::SetCfgData(1, tenths), 0);
        uint32_t value = 0;
        ASSERT_EQ(kiv::GetCfgData(1, &value), 0);
        ASSERT_EQ(value, static_cast<uint32_t>(tenths));
    }
}

// The bulk erase choice starts at 1, and ResetSpeedOptim restores it after it was cleared.
TEST_F(SpeedRows, TheBulkEraseChoiceStartsSetAndComesBackWithTheReset) {
    EXPECT_EQ(kiv::BulkEraseChosen(), 1);
    kiv::BulkEraseChosen() = 0;
    kiv::ResetSpeedOptim();
    EXPECT_EQ(kiv::BulkEraseChosen(), 1);
}

}  // namespace
}  // namespace kivtest
