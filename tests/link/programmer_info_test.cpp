// Decoding the identify reply, the texts that describe the programmer, and
// KivGetAboutInfo.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kiv_api.h"
#include "link/programmer_info.h"

namespace {

using kiv::LiveProgrammerInfo;
using kiv::ProgrammerInfo;

// A reply buffer: byte 0 the length, then d[1]..d[L].
struct Reply {
    // bytes[0] holds the reply length, and d(i) indexes bytes[i] directly, so d(1) is the first
    // data byte.
    uint8_t bytes[kiv::kReplyBufferSize] = {};
    uint8_t& d(int i) { return bytes[i]; }
    void Length(uint8_t l) { bytes[0] = l; }
};

// Builds a reply of default length 68, long enough to reach d(68): firmware major in d(3) and
// minor in d(2), buffer size 64 in d(6), hardware id bytes in d(7)..d(10), bootloader minor and
// major in d(11) and d(12).
Reply Firmware(uint8_t major, uint8_t minor, uint8_t length = 68) {
    Reply r;
    r.Length(length);
    r.d(1) = 120;  // hardware type within 109..147
    r.d(2) = minor;
    r.d(3) = major;
    r.d(6) = 64;
    // d(9), d(8) and d(7) are printed high byte first, which gives "123456" at the start of the
    // hardware id text.
    r.d(7) = 0x56;
    r.d(8) = 0x34;
    r.d(9) = 0x12;
    r.d(10) = 0x02;
    r.d(11) = 4;
    r.d(12) = 1;
    return r;
}

// Formats into a 64-byte buffer and returns a copy, so tests compare plain strings.
std::string Text(void (*format)(char*, size_t)) {
    char text[64];
    format(text, sizeof text);
    return text;
}

class ProgrammerInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing the record and the setting bytes gives every test a record with present 0, the
        // case with no programmer.
        LiveProgrammerInfo() = ProgrammerInfo{};
        kiv::ProgrammerSettingBytes().fill(0);
    }
    void TearDown() override { LiveProgrammerInfo() = ProgrammerInfo{}; }
};

TEST_F(ProgrammerInfoTest, FirmwareTwoHasASixteenByteBufferAndNoHardwareId) {
    // Length 10 covers d(1)..d(10), yet firmware 2 takes no hardware id or option bits from them.
    Reply r = Firmware(2, 5, 10);
    kiv::DecodeProgrammerInfo(r.bytes);
    const ProgrammerInfo& info = LiveProgrammerInfo();
    EXPECT_EQ(info.present, 1);
    EXPECT_EQ(info.bufferSize, 16);
    EXPECT_EQ(info.hardwareId[0] | info.hardwareId[1] | info.hardwareId[2], 0);
    EXPECT_EQ(info.optionBits, 0);
    EXPECT_EQ(info.optionTypeBit1, 0);
    EXPECT_EQ(info.typeInRange, 1);
    EXPECT_EQ(Text(kiv::FormatHardwareId), "N/A");
    EXPECT_EQ(Text(kiv::FormatFirmwareVersion), "2.5");
    EXPECT_EQ(Text(kiv::FormatBootloaderVersion), "N/A");
    // versionWord holds the major in its high byte and the minor in its low byte: 2.5 gives
    // 0x0205.
    EXPECT_EQ(uint16_t{info.versionWord}, 0x0205);
}

TEST_F(ProgrammerInfoTest, ExtendedInformationStartsWithFirmware3Point2) {
    struct Case {
        uint8_t major;
        uint8_t minor;
        uint8_t extended;
        const char* bootloader;
    };
    // 3.1 is the last version without extended information; from 3.2 on, the bootloader text reads
    // "1.4" from d(12) and d(11).
    for (const Case& c : {Case{3, 1, 0, "N/A"}, Case{3, 2, 1, "1.4"}, Case{4, 0, 1, "1.4"},
                          Case{10, 12, 1, "1.4"}}) {
        Reply r = Firmware(c.major, c.minor);
        kiv::DecodeProgrammerInfo(r.bytes);
        EXPECT_EQ(LiveProgrammerInfo().extendedInfo, c.extended) << int(c.major) << "." << int(c.minor);
        EXPECT_EQ(Text(kiv::FormatBootloaderVersion), c.bootloader);
        EXPECT_EQ(LiveProgrammerInfo().bootloaderMajor, c.extended ? 1 : 0);
    }
}

TEST_F(ProgrammerInfoTest, VersionThresholds0A03And0A07) {
    struct Case {
        uint8_t minor;
        uint8_t atLeast0A03;
        uint8_t envMajor;
    };
    // Firmware 10 with minor 2, 3, 6 and 7 gives versionWord 0x0A02, 0x0A03, 0x0A06 and 0x0A07;
    // only the last takes d(17)..d(20).
    for (const Case& c : {Case{2, 0, 0}, Case{3, 1, 0}, Case{6, 1, 0}, Case{7, 1, 0x21}}) {
        Reply r = Firmware(10, c.minor);
        r.d(17) = 0xA1;
        r.d(18) = 0xA2;
        r.d(19) = 0x13;
        r.d(20) = 0x21;
        kiv::DecodeProgrammerInfo(r.bytes);
        const ProgrammerInfo& info = LiveProgrammerInfo();
        EXPECT_EQ(info.versionAtLeast0A03, c.atLeast0A03) << int(c.minor);
        EXPECT_EQ(info.envDatabaseMajor, c.envMajor) << int(c.minor);
        // Reads the record's raw bytes: from 0x0A07 on, d(17)..d(19) land at offsets 29 to 31 and
        // d(20) becomes envDatabaseMajor; below it, offsets 29 to 32 stay zero.
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&info);
        if (c.envMajor) {
            EXPECT_EQ(raw[29], 0xA1);
            EXPECT_EQ(raw[30], 0xA2);
            EXPECT_EQ(raw[31], 0x13);
        } else {
            EXPECT_EQ(raw[29] | raw[30] | raw[31] | raw[32], 0);
        }
    }
}

TEST_F(ProgrammerInfoTest, ConfigurationNamesTheModelAndItsType) {
    struct Case {
        uint8_t d13;
        uint8_t d16;
        const char* name;
        uint8_t detectedType;
    };
    // Without bit 0x08, d(13) names the first model with type 0; with it, the other bits of d(13)
    // choose the model and d(16) the variant, and unlisted combinations fall back to the
    // unknown-configuration name while still setting a type.
    const Case cases[] = {
        {0x00, 0, "KIV-01", 0},
        {0x08, 0, "KIV2", 1},
        {0x08, 1, "KIV2(HC)", 1},
        {0x08, 2, "RUV9", 1},
        {0x09, 0, "KIV2-GANG", 2},
        {0x0C, 1, "KIV2-GANG(HC)", 2},
        {0x09, 3, "RUV9", 2},
        {0x0A, 0, "KIV2-Portable", 4},
        {0x0E, 0, "KIV2-COMBO", 2},
        {0x0B, 0, "Unknown KIV2 Configuration", 2},
        {0x0D, 0, "Unknown KIV2 Configuration", 1},
        {0x0F, 0, "Unknown KIV2 Configuration", 1},
    };
    for (const Case& c : cases) {
        Reply r = Firmware(10, 7);
        r.d(13) = c.d13;
        r.d(16) = c.d16;
        kiv::DecodeProgrammerInfo(r.bytes);
        EXPECT_STREQ(kiv::GetProgrammerModelName(), c.name) << std::hex << int(c.d13);
        EXPECT_EQ(LiveProgrammerInfo().detectedType, c.detectedType) << std::hex << int(c.d13);
    }
}

TEST_F(ProgrammerInfoTest, SecondGenerationBitsOfByte13) {
    Reply r = Firmware(10, 7);
    // Bit 0x08 marks the second generation; the other four set bits give configuration 2,
    // moduleVariant 1, usbPowered 1 and hostInterface 2, and d(14) is passed on as reportedVdd.
    r.d(13) = 0x08 | 0x02 | 0x10 | 0x20 | 0x80;
    r.d(14) = 128;
    kiv::DecodeProgrammerInfo(r.bytes);
    const ProgrammerInfo& info = LiveProgrammerInfo();
    EXPECT_EQ(info.secondGeneration, 1);
    EXPECT_EQ(info.configuration, 2);
    EXPECT_EQ(info.moduleVariant, 1);
    EXPECT_EQ(info.usbPowered, 1);
    EXPECT_EQ(info.hostInterface, 2);
    EXPECT_EQ(info.reportedVdd, 128);
    // Without bit 3 the other bits mean nothing.
    r.d(13) = 0xF7;
    kiv::DecodeProgrammerInfo(r.bytes);
    EXPECT_EQ(LiveProgrammerInfo().secondGeneration, 0);
    EXPECT_EQ(LiveProgrammerInfo().configuration, 0);
    EXPECT_EQ(LiveProgrammerInfo().hostInterface, 0);
}

TEST_F(ProgrammerInfoTest, HardwareIdTextAndOptionBits) {
    Reply r = Firmware(3, 2);
    // 0x8E sets bits 1, 2, 3 and 7: the three option bits and firmwareInvalid, which turns the
    // firmware text into "N/A" even at 3.2.
    r.d(10) = 0x8E;
    kiv::DecodeProgrammerInfo(r.bytes);
    const ProgrammerInfo& info = LiveProgrammerInfo();
    // The middle group is d(10) in four hex digits, and the last group is optionTypeBit1.
    EXPECT_EQ(Text(kiv::FormatHardwareId), "123456-008E-01");
    EXPECT_EQ(info.optionTypeBit1, 1);
    EXPECT_EQ(info.optionBit2, 1);
    EXPECT_EQ(info.optionBit3, 1);
    EXPECT_EQ(info.firmwareInvalid, 1);
    EXPECT_EQ(Text(kiv::FormatFirmwareVersion), "N/A");

    r.d(1) = 108;  // outside 109..147: bit 1 no longer counts
    // 0x02 still has bit 1 set, but it counts only with a hardware type in 109..147, hence the
    // "-00" ending.
    r.d(10) = 0x02;
    kiv::DecodeProgrammerInfo(r.bytes);
    EXPECT_EQ(LiveProgrammerInfo().optionTypeBit1, 0);
    EXPECT_EQ(Text(kiv::FormatHardwareId), "123456-0002-00");
    EXPECT_EQ(Text(kiv::FormatFirmwareVersion), "3.2");
}

TEST_F(ProgrammerInfoTest, SerialNumberFromTheSettingBytes) {
    Reply r = Firmware(10, 7);
    kiv::DecodeProgrammerInfo(r.bytes);
    struct Case {
        uint8_t low;
        uint8_t high;
        const char* text;
    };
    // The serial is low + 256 * high, printed in five digits with leading zeros: 0x04D2 is 1234
    // and shows as "01234", while 0xFFFF and 0 both read "N/A".
    for (const Case& c : {Case{0xFF, 0xFF, "N/A"}, Case{0, 0, "N/A"}, Case{0xD2, 0x04, "01234"},
                          Case{0xFE, 0xFF, "65534"}, Case{1, 0, "00001"}}) {
        kiv::ProgrammerSettingBytes()[0] = c.low;
        kiv::ProgrammerSettingBytes()[1] = c.high;
        EXPECT_EQ(Text(kiv::FormatProgrammerSerial), c.text);
    }
}

TEST_F(ProgrammerInfoTest, BufferSizesAFrameCannotCarryAreReplaced) {
    struct Case {
        uint8_t major;
        uint8_t reported;
        uint8_t used;
    };
    // Firmware 2 always uses 16; from 3 on, 0 becomes 16, 1 to 195 stay as they are, and 196 or
    // more are cut to 192.
    for (const Case& c : {Case{3, 0, 16}, Case{3, 1, 1}, Case{3, 128, 128}, Case{3, 195, 195},
                          Case{3, 196, 192}, Case{10, 255, 192}, Case{2, 255, 16}, Case{2, 0, 16}}) {
        Reply r = Firmware(c.major, 2);
        r.d(6) = c.reported;
        kiv::DecodeProgrammerInfo(r.bytes);
        EXPECT_EQ(LiveProgrammerInfo().bufferSize, c.used) << int(c.reported);
    }
}

TEST_F(ProgrammerInfoTest, ShortReplyNeverReadsTheBytesOfAnEarlierOne) {
    Reply r = Firmware(10, 7);
    r.d(13) = 0x09;
    r.d(16) = 0x03;
    r.d(21) = 1;
    std::memcpy(&r.d(24), "GANG ONE........", 16);
    // d(68) is the last byte of a 68-byte reply and holds the battery level.
    r.d(68) = 77;
    kiv::DecodeProgrammerInfo(r.bytes);
    ASSERT_EQ(LiveProgrammerInfo().secondGeneration, 1);
    ASSERT_EQ(LiveProgrammerInfo().batteryLevel, 77);

    // The next reply is three bytes long; the rest of the buffer is old.
    r.Length(3);
    // Only the length drops to 3; d(3) and d(2) make firmware 3.1, and everything from d(4) on is
    // old data the decoder must ignore.
    r.d(3) = 3;
    r.d(2) = 1;
    kiv::DecodeProgrammerInfo(r.bytes);
    const ProgrammerInfo& info = LiveProgrammerInfo();
    EXPECT_EQ(info.firmwareMajor, 3);
    EXPECT_EQ(info.secondGeneration, 0);
    EXPECT_EQ(info.testBoard, 0);
    EXPECT_EQ(info.batteryLevel, 0);
    EXPECT_EQ(info.name1[0], 0);
    EXPECT_EQ(info.hardwareId[0], 0);
    EXPECT_EQ(info.bufferSize, 16);  // 0 reported (beyond the reply): replaced
    // d(13) lies beyond the reply, so it counts as 0 and the model is the first one.
    EXPECT_STREQ(kiv::GetProgrammerModelName(), "KIV-01");
}

TEST_F(ProgrammerInfoTest, NameBlockOnlyWhenByte21IsSet) {
    Reply r = Firmware(10, 7);
    // d(24)..d(39) become name1 and d(42)..d(57) name2, and d(65) becomes memorySize.
    std::memcpy(&r.d(24), "ABCDEFGHIJKLMNOP", 16);
    std::memcpy(&r.d(42), "qrstuvwxyz012345", 16);
    r.d(65) = 1;
    kiv::DecodeProgrammerInfo(r.bytes);
    // With d(21) clear, nothing of the name block is taken.
    EXPECT_EQ(LiveProgrammerInfo().name1[0], 0);
    EXPECT_EQ(LiveProgrammerInfo().memorySize, 0);
    r.d(21) = 1;
    kiv::DecodeProgrammerInfo(r.bytes);
    const ProgrammerInfo& info = LiveProgrammerInfo();
    EXPECT_EQ(std::string(info.name1, 16), "ABCDEFGHIJKLMNOP");
    // Each 16-byte name gets a zero terminator after it.
    EXPECT_EQ(info.name1End, 0);
    EXPECT_EQ(std::string(info.name2, 16), "qrstuvwxyz012345");
    EXPECT_EQ(info.name2End, 0);
    EXPECT_EQ(info.memorySize, 1);
}

TEST_F(ProgrammerInfoTest, EveryTextAsksToCheckTheConnectionWithoutAProgrammer) {
    // present is 0 after SetUp, so every text reports the missing connection instead of reading
    // stale fields.
    EXPECT_EQ(Text(kiv::FormatFirmwareVersion), "#Check connection");
    EXPECT_EQ(Text(kiv::FormatProgrammerSerial), "#Check connection");
    EXPECT_EQ(Text(kiv::FormatHardwareId), "#Check connection");
    EXPECT_EQ(Text(kiv::FormatBootloaderVersion), "#Check connection");
    EXPECT_STREQ(kiv::GetProgrammerModelName(), "#Check connection");
    EXPECT_STREQ(kiv::GetFamilyBanner(), "#Check connection");
}

TEST_F(ProgrammerInfoTest, AboutItemsByNumber) {
    Reply r = Firmware(10, 7);
    r.d(13) = 0x08;
    kiv::DecodeProgrammerInfo(r.bytes);
    // The setting bytes 0x39 and 0x30 give 0x3039, which is 12345.
    kiv::ProgrammerSettingBytes()[0] = 0x39;
    kiv::ProgrammerSettingBytes()[1] = 0x30;
    struct Case {
        int item;
        const char* text;
    };
    // Items 0 to 6 give the model, two fixed lines, firmware, serial, hardware id and bootloader;
    // 13 and -1 lie outside the list and give an empty string.
    const Case cases[] = {
        {0, "KIV2"},
        {1, "Production Quality In-Circuit Programmer"},
        {2, "for PIC(r) Microcontrollers"},
        {3, "10.7"},
        {4, "12345"},
        {5, "123456-0002-01"},
        {6, "1.4"},
        {8, "Protect your IP with Secure Programming Feature"},
        {12, "K I V   F a m i l y"},
        {13, ""},
        {-1, ""},
    };
    for (const Case& c : cases) {
        char text[80];
        // Filling the buffer with 'x' first proves that the function writes its own terminator,
        // even for an empty text.
        std::memset(text, 'x', sizeof text);
        KivGetAboutInfo(c.item, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.item;
    }
    // The texts of these items are not fixed here; they only have to be non-empty.
    for (int item : {7, 9, 10, 11}) {
        char text[80] = "";
        KivGetAboutInfo(item, text, sizeof text);
        EXPECT_GT(std::strlen(text), 0u) << item;
    }
}

TEST_F(ProgrammerInfoTest, AboutTextIsCutToTheHostBuffer) {
    char text[8];
    std::memset(text, 'x', sizeof text);
    // A size of 4 holds three characters and the terminator, and text[4] stays 'x'.
    KivGetAboutInfo(1, text, 4);
    EXPECT_STREQ(text, "Pro");
    EXPECT_EQ(text[4], 'x');  // nothing beyond the size given
    KivGetAboutInfo(1, text, 1);
    EXPECT_STREQ(text, "");
    text[0] = 'x';
    // A size of 0 writes nothing at all, and with a null buffer the call only has to return.
    KivGetAboutInfo(1, text, 0);  // no room even for the terminator
    EXPECT_EQ(text[0], 'x');
    KivGetAboutInfo(1, nullptr, 100);
}

}  // namespace
