// Device checksum per family, ID locations and the encoder layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/callbacks.h"
#include "device/checksum.h"
#include "device/current_device.h"
#include "device_fixture.h"
#include "engine/selection.h"
#include "files/id_locations.h"
#include "platform/library_state.h"
#include "platform/settings.h"

namespace kiv {
namespace {

// Collects every value passed to the checksum callback, in order. It is a function-local static so
// that OnChecksum, a plain function with no context, can append to it.
std::vector<uint32_t>& Reported() {
    static std::vector<uint32_t> values;
    return values;
}
void KIV_CALL OnChecksum(uint32_t value) { Reported().push_back(value); }

// Collects the size argument of each ID-change notification, in order, for the same reason as
// Reported.
std::vector<uint32_t>& IdNotes() {
    static std::vector<uint32_t> values;
    return values;
}
void KIV_CALL OnIdChange(uint32_t size) { IdNotes().push_back(size); }

using kivtest::Use;

class ChecksumTest : public ::testing::Test {
protected:
    // Resets the library state, the live settings and both logs before the callbacks are
    // installed, so each test starts with empty logs.
    void SetUp() override {
        State() = LibraryState{};
        ResetLiveSettings();
        Reported().clear();
        IdNotes().clear();
        Callbacks().checksumChange = OnChecksum;
        Callbacks().manIdChange = OnIdChange;
    }
    // Unhooks both callbacks so no later test appends to these logs, then releases the device that
    // Use set up.
    void TearDown() override {
        Callbacks().checksumChange = nullptr;
        Callbacks().manIdChange = nullptr;
        ReleaseDevice();
    }
};

// A word-addressed part with PmSize bytes of blank 0x3FFF words and one configuration word. With
// PmSize 4 there are two words, so the blank image sums to 0x7FFE.
DeviceRecord WordDevice(uint32_t pmSize) {
    DeviceRecord d{};
    d.PmSize = pmSize;
    d.PmInitW = 0x3FFF;
    d.FuInitW = 0x3FFF;
    d.FuQuan = 1;
    return d;
}

// Each blank word is 0x3FFF and PmSize 4 is two words, so the image adds 0x7FFE. CONFIG1 0x3FF1
// masked by 0x001F adds 0x11, giving 0x800F, and the same value must reach the checksum callback.
TEST_F(ChecksumTest, AMidrangeDeviceAddsItsWordsAndTheMaskedConfigurationWord) {
    DeviceRecord d = WordDevice(4);
    d.CsMaskFu = 0x001F;
    Use(d);
    ConfigWords()[0] = 0x3FF1;
    EXPECT_EQ(CalcDeviceChecksum(), 0x800F);
    ASSERT_FALSE(Reported().empty());
    EXPECT_EQ(Reported().back(), 0x800Fu);
}

TEST_F(ChecksumTest, TheSecondConfigurationWordCountsOnlyWithTwoWords) {
    DeviceRecord d = WordDevice(4);
    d.CsMaskFu = 0x001F;
    d.CsMaskFu2 = 0x0F00;
    d.CsAdd = 0x10;
    d.FuQuan = 2;
    Use(d);
    ConfigWords()[0] = 0x3FF1;
    ConfigWords()[1] = 0x3456;
    // CONFIG2 0x3456 masked by 0x0F00 adds 0x0400, and CsAdd adds a constant 0x10.
    EXPECT_EQ(CalcDeviceChecksum(), 0x800F + 0x10 + 0x0400);
    // The record is changed in place without another Use, so CalcDeviceChecksum reads the live
    // record. With one word only the CONFIG2 term drops out, while CsAdd stays.
    Device().record.FuQuan = 1;
    EXPECT_EQ(CalcDeviceChecksum(), 0x800F + 0x10);
}

// Parts of three and five words (PIC16F1613, PIC16F15313): CONFIG2 onwards
// count under their own masks, so that a change of LVP, WDT or code
// protection changes the checksum; words past the part's count do not.
TEST_F(ChecksumTest, EveryConfigurationWordOfAThreeOrFiveWordPartCountsUnderItsMask) {
    for (const uint32_t words : {3u, 5u}) {
        SCOPED_TRACE(words);
        DeviceRecord d = WordDevice(4);
        d.FuQuan = words;
        // CONFIG1 counts under CsMaskFu. Each later word takes the next mask after MaskConf1L:
        // word 1 MaskConf1H, word 2 MaskConf2L, and so on.
        d.CsMaskFu = d.MaskConf1L = 0x001F;
        d.MaskConf1H = 0x0F00;
        d.MaskConf2L = 0x00F0;
        d.MaskConf2H = 0x2000;
        d.MaskConf3L = 0x0001;
        Use(d);
        for (int i = 0; i < 6; ++i) ConfigWords()[i] = 0x3FFF;
        // Every word is 0x3FFF and covers all mask bits, so each counted word adds its whole mask.
        const uint32_t masks = words == 3 ? 0x001F + 0x0F00 + 0x00F0 : 0x001F + 0x0F00 + 0x00F0 + 0x2000 + 0x0001;
        EXPECT_EQ(CalcDeviceChecksum(), (0x7FFE + masks) & 0xFFFF);
        // 0x3F7F clears bit 0x80, which lies inside CONFIG3's mask 0x00F0, so the sum drops by
        // exactly 0x80.
        ConfigWords()[2] = 0x3F7F;  // a bit of CONFIG3's mask cleared
        EXPECT_EQ(CalcDeviceChecksum(), (0x7FFE + masks - 0x80) & 0xFFFF);
        // The index equals the word count (3 or 5), one past the last counted word. The loop above
        // wrote six words, so that slot is in range.
        ConfigWords()[words] = 0;  // beyond the part's words
        EXPECT_EQ(CalcDeviceChecksum(), (0x7FFE + masks - 0x80) & 0xFFFF);
    }
}

TEST_F(ChecksumTest, TheMcp250xxDevicesUseTheComplementOfTheirLowBytes) {
    DeviceRecord d = WordDevice(8);  // four words; the last one is left out
    d.CsMaskFu = 0xFFFF;
    // Device number 1180 selects the complement rule. Only the low bytes 1, 2 and 3 of the first
    // three words count, so the result is 0x100 − 6 = 0xFA.
    Use(d, 1180);
    Images().pm = {0x01, 0x3F, 0x02, 0x3F, 0x03, 0x3F, 0x77, 0x3F};
    EXPECT_EQ(CalcDeviceChecksum(), (0x100 - 6) & 0xFF);
    Use(d, 1183);  // just past the range: the ordinary word sum
    Images().pm = {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00};
    ConfigWords()[0] = 0;
    // Device number 1183 takes the ordinary word sum. The words add 1 + 2 + 3 + 4 = 10, and a zero
    // configuration word adds nothing.
    EXPECT_EQ(CalcDeviceChecksum(), 10);
}

TEST_F(ChecksumTest, Pic18DevicesAddTheirConfigurationWordsByVariant) {
    DeviceRecord d{};
    d.bPic18F = 1;
    d.PmSize = 4;
    d.PmInitW = 0xFFFF;
    d.FuInitW = 0;
    // Fills the fourteen consecutive mask fields that start at MaskConf1L.
    for (int i = 0; i < 14; ++i) (&d.MaskConf1L)[i] = 0x1FF;
    struct Case {
        uint32_t variant;
        uint16_t expected;
    };
    // Image 4 x 0xFF = 0x3FC; every word 0x0102 masked by 0x1FF = 0x102.
    for (const Case& c : {Case{0, static_cast<uint16_t>(0x3FC + 14 * 0x102)},
                          Case{1, static_cast<uint16_t>(0x3FC + 8 * 0x102)},
                          Case{2, static_cast<uint16_t>(0x3FC + 8 * (0x02 + 0x01))}}) {
        // Variant 0 adds all fourteen masked words and variant 1 only eight. Variant 2 adds the
        // two bytes of eight words separately: 0x02 + 0x01 = 3 each.
        d.b18Jof18F = c.variant;
        Use(d);
        for (int i = 0; i < 14; ++i) ConfigWords()[i] = 0x0102;
        EXPECT_EQ(CalcDeviceChecksum(), c.expected) << c.variant;
    }
}

TEST_F(ChecksumTest, TwentyFourBitSubfamiliesAddTheirConfigurationBytes) {
    DeviceRecord d{};
    d.bDsPic = 1;
    d.PmSize = 3;
    d.PmInitW = 0;
    // The count of configuration terms comes from the subfamily, not from FuQuan. Subfamily 0 adds
    // seven full words, 7 × 3 = 21, while subfamily 1 adds eight low bytes, 8 × 1 = 8.
    d.FuQuan = 3;
    for (int i = 0; i < 14; ++i) (&d.MaskConf1L)[i] = 0xFFFF;
    struct Case {
        uint32_t dspType;
        uint16_t expected;  // every word 0x0201: both bytes 3, low byte 1
    };
    for (const Case& c : {Case{0, 7 * 3}, Case{11, 7 * 3}, Case{1, 8}, Case{5, 8}, Case{2, 3 * 3}, Case{7, 9},
                          Case{10, 9}, Case{3, 8 * 3}, Case{4, 3}, Case{8, 3}, Case{9, 3}, Case{6, 9}}) {
        d.DspType = c.dspType;
        Use(d);
        for (int i = 0; i < 14; ++i) ConfigWords()[i] = 0x0201;
        EXPECT_EQ(CalcDeviceChecksum(), c.expected) << c.dspType;
    }
}

TEST_F(ChecksumTest, SerialMemoriesSumTheirBytesOnly) {
    DeviceRecord d{};
    d.I2cProg = 0x80;
    d.PmSize = 300;
    d.PmInitW = 0xFF;
    Use(d);
    ConfigWords()[0] = 0x1234;
    // 300 bytes of 0xFF sum to 76500, which the 16-bit result truncates. The configuration word is
    // ignored.
    EXPECT_EQ(CalcDeviceChecksum(), static_cast<uint16_t>(300 * 0xFF));
}

TEST_F(ChecksumTest, Pic32HandsTheWholeComplementToTheHost) {
    DeviceRecord d{};
    d.bPosPmCnt = 1;
    d.PmSize = 8;
    d.PmInitW = 0;
    d.FuQuan = 1;
    d.MaskConf1L = 0xFFFF;
    d.DevId1 = 0x123;
    d.DevIdMask1 = 0xFFF;
    Use(d);
    ConfigWords()[0] = 0x0101;
    // Device-ID term 0x123 << 12 = 0x00123000: bytes 0x30 + 0x12.
    const uint32_t sum = 2 + 0x30 + 0x12;
    // The image is all zero. CONFIG1 0x0101 adds its two bytes, 1 + 1, and the device-ID term adds
    // its bytes. The result is the two's complement of that sum.
    EXPECT_EQ(CalcDeviceChecksum(), static_cast<uint16_t>(0u - sum));
    ASSERT_FALSE(Reported().empty());
    EXPECT_EQ(Reported().back(), 0u - sum);
    // The callback receives the full 32-bit complement, while Device().checksum keeps its low 16
    // bits.
    EXPECT_EQ(Reported().back() & 0xFFFF, Device().checksum);

    // A nonzero DevId32CsMask replaces the device-ID term: 0xAABBCCDD masked by 0xFF adds only
    // 0xDD.
    Device().record.DevId32CsVal = 0xAABBCCDD;
    Device().record.DevId32CsMask = 0x000000FF;
    EXPECT_EQ(CalcDeviceChecksum(), static_cast<uint16_t>(0u - (2 + 0xDD)));
}

// ---- ID locations -------------------------------------------------------------

DeviceRecord WithId(DeviceRecord d, uint32_t idSize, uint32_t blank, uint32_t mask) {
    // Works on a copy of the record, so one base record can give several differently sized ID
    // layouts.
    d.IdSize = idSize;
    d.IdInitW = blank;
    d.IdMask = mask;
    return d;
}

TEST_F(ChecksumTest, TheChecksumGoesIntoTheIdLocationsByFamily) {
    DeviceRecord pic18{};
    pic18.bPic18F = 1;
    pic18.PmSize = 2;
    DeviceRecord dsp{};
    dsp.bDsPic = 1;
    dsp.PmSize = 3;
    struct Case {
        const char* what;
        DeviceRecord device;
        std::vector<uint8_t> id;
        const char* text;
    };
    dsp.DspType = 1;
    DeviceRecord dsp1 = WithId(dsp, 4, 0xFF, 0);
    // WithId took dsp by value, so dsp1 keeps subfamily 1 after this change.
    dsp.DspType = 5;
    DeviceRecord dsp5 = WithId(dsp, 2, 0xFF, 0);
    const Case cases[] = {
        {"word-addressed", WithId(WordDevice(4), 8, 0x3FFF, 0x3FFF), {1, 0x3F, 2, 0x3F, 3, 0x3F, 4, 0x3F}, "01020304"},
        {"PIC18", WithId(pic18, 8, 0xFF, 0xFF), {1, 2, 3, 4, 0, 0, 0, 0}, "12340000"},
        {"24-bit subfamily 1", dsp1, {0x12, 0x34, 0, 0}, "12340000"},
        {"24-bit subfamily 5", dsp5, {0x12, 0x34}, "1234"},
    };
    for (const Case& c : cases) {
        Use(c.device);
        // 0x1234 is split by family. Word-addressed IDs hold one nibble per word under a blank
        // 0x3F high byte, PIC18 holds one nibble per byte with zero padding, and subfamilies 1 and
        // 5 hold two bytes padded to IdSize.
        EXPECT_STREQ(SetIdFromChecksum(0x1234), c.text) << c.what;
        EXPECT_EQ(Images().id, c.id) << c.what;
        EXPECT_STREQ(FormatIdString(), c.text) << c.what;
        // And back from the text.
        std::fill(Images().id.begin(), Images().id.end(), 0);
        SetIdFromHexText(c.text);
        EXPECT_STREQ(FormatIdString(), c.text) << c.what;
    }
}

TEST_F(ChecksumTest, WithoutIdLocationsTheTextIsErr) {
    Use(WordDevice(4));
    EXPECT_STREQ(FormatIdString(), "err");
    EXPECT_STREQ(SetIdFromChecksum(0x1234), "err");
    SetIdFromHexText("12345678");  // nothing to write into
    // With IdSize 0 the buffer stays empty, and writing the text into it changes nothing.
    EXPECT_TRUE(Images().id.empty());
}

TEST_F(ChecksumTest, TheIdTextShowsOnlyTheMaskedBitsOfMidrangeIds) {
    Use(WithId(WordDevice(4), 8, 0x3FFF, 0x000F));
    Images().id = {0xAB, 0, 0xCD, 0, 0x12, 0, 0x34, 0};
    // Each word gives two hex digits of its masked low byte: 0xAB & 0x0F → 0B, 0xCD → 0D, 0x12 →
    // 02, 0x34 → 04.
    EXPECT_STREQ(FormatIdString(), "0B0D0204");
}

TEST_F(ChecksumTest, MaskingKeepsTheMaskBitsAndScramblesTheRestFromTheBlankWord) {
    DeviceRecord d = WithId(WordDevice(4), 4, 0x3F80, 0x007F);
    Use(d);
    // Cleared after Use, so only the notification raised by MaskIdWords is counted.
    IdNotes().clear();
    std::vector<uint8_t> id = {0xFF, 0xFF, 0x81, 0x00};
    MaskIdWords(id.data());
    // Without IdScram each word is reduced to its mask bits: 0xFFFF & 0x7F = 0x007F, and 0x0081 &
    // 0x7F = 0x0001.
    EXPECT_EQ(id, (std::vector<uint8_t>{0x7F, 0x00, 0x01, 0x00}));
    ASSERT_EQ(IdNotes().size(), 1u);
    EXPECT_EQ(IdNotes()[0], 4u);

    d.IdScram = 1;
    Use(d);
    id = {0xFF, 0xFF, 0x01, 0x00};
    MaskIdWords(id.data());
    // With IdScram the bits outside the mask come from the blank word: 0x7F | 0x3F80 = 0x3FFF, and
    // 0x01 | 0x3F80 = 0x3F81.
    EXPECT_EQ(id, (std::vector<uint8_t>{0xFF, 0x3F, 0x81, 0x3F}));
}

TEST_F(ChecksumTest, BlankIdBuffersFollowTheFamily) {
    DeviceRecord dsp{};
    dsp.bDsPic = 1;
    dsp.PmSize = 3;
    dsp.DspType = 8;
    Use(WithId(dsp, 4, 0xABCD, 0));
    // This subfamily fills every ID byte with the low byte of IdInitW.
    EXPECT_EQ(Images().id, (std::vector<uint8_t>{0xCD, 0xCD, 0xCD, 0xCD}));
    dsp.DspType = 2;  // no ID locations the library fills
    Use(WithId(dsp, 4, 0xABCD, 0));
    EXPECT_EQ(Images().id, (std::vector<uint8_t>{0, 0, 0, 0}));
    Use(WithId(WordDevice(4), 4, 0xABCD, 0));
    // Word-addressed parts repeat the blank word little-endian, and idCopy matches id after Use.
    EXPECT_EQ(Images().id, (std::vector<uint8_t>{0xCD, 0xAB, 0xCD, 0xAB}));
    EXPECT_EQ(Images().idCopy, Images().id);
}

TEST_F(ChecksumTest, EncoderLayoutsFollowTheDeviceNumber) {
    struct Case {
        uint32_t device;
        int16_t layout[13];
    };
    const Case cases[] = {
        {223, {0, -1, 6, 7, 8, 9, -1, -1, -1, 11, 4095, -1, -1}},
        {224, {0, -1, 6, 7, 8, 9, -1, -1, -1, 10, 4095, -1, -1}},
        {227, {0, -1, 6, 7, -1, -1, -1, -1, -1, 11, 1023, 7, int16_t(0x8000)}},
        {228, {0, -1, 9, 10, 7, 8, 5, -1, -1, -1, -1, -1, -1}},
        {229, {0, -1, 9, 10, 7, 8, 5, -1, -1, -1, -1, -1, -1}},
        {230, {0, 4, 14, 15, 8, 9, 10, 11, 4095, 13, 1023, -1, -1}},
        {225, {0, -1, 6, 7, 8, 9, -1, -1, -1, 11, 1023, 7, int16_t(0x8000)}},
    };
    for (const Case& c : cases) {
        // Each case overwrites the layout left by the previous device, and 225 comes after 230, so
        // a stale layout fails the byte comparison.
        LiveSettings().Device = c.device;
        SelectEncoderLayout();
        EXPECT_EQ(std::memcmp(Device().encoderLayout, c.layout, sizeof c.layout), 0) << c.device;
    }
}

}  // namespace
}  // namespace kiv
