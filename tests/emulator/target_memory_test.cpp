// The target model on its own: blank values, calibration, erase, code
// protection, parity and the HEX dump, per device of the emulator's table.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "target_memory.h"
#include "target_pic18.h"

namespace kivemu_test {
namespace {

using kivemu::DeviceModel;
using kivemu::Memory;
using kivemu::TargetMemory;

const DeviceModel& Model(const char* name) {
    const DeviceModel* m = kivemu::FindDeviceModel(name);
    EXPECT_NE(m, nullptr) << name;
    return m != nullptr ? *m : kivemu::DefaultDeviceModel();
}

uint16_t PeekOf(const TargetMemory& t, Memory memory, uint32_t index) {
    uint16_t v = 0xDEAD;
    EXPECT_TRUE(t.Peek(memory, index, &v));
    return v;
}

std::vector<uint8_t> Bytes(std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> out;
    for (uint16_t w : words) {
        out.push_back(static_cast<uint8_t>(w & 0xFF));
        out.push_back(static_cast<uint8_t>(w >> 8));
    }
    return out;
}

uint16_t WordAt(const std::vector<uint8_t>& bytes, size_t i) {
    return static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

TEST(WordParity, PlacesTheTwoParityBitsBelowTheShiftedWord) {
    EXPECT_EQ(kivemu::EncodeWordParity(0x0000), 0x0002);
    EXPECT_EQ(kivemu::EncodeWordParity(0x3FFF), 0xFFFD);
    EXPECT_EQ(kivemu::EncodeWordParity(0x0001), 0x0007);   // one even bit set: odd, and the odd bits still even
    EXPECT_EQ(kivemu::EncodeWordParity(0x0002), 0x0008);   // one odd bit set: neither flag
}

struct BlankCase {
    const char* device;
    uint16_t pmBlank;
    uint16_t configBlank;
    bool hasData;
};

class FreshPart : public ::testing::TestWithParam<BlankCase> {};

TEST_P(FreshPart, IsBlankInEveryMemoryApartFromItsCalibration) {
    const BlankCase& c = GetParam();
    TargetMemory t(Model(c.device));
    const int64_t cal = t.CalibrationWordAddress();
    for (uint32_t i = 0; i < t.Size(Memory::Program); ++i) {
        if (static_cast<int64_t>(i) != cal) {
            ASSERT_EQ(PeekOf(t, Memory::Program, i), c.pmBlank) << c.device << " word " << i;
        }
    }
    for (uint32_t i = 0; i < t.Size(Memory::Id); ++i) {
        EXPECT_EQ(PeekOf(t, Memory::Id, i), c.pmBlank);
    }
    if (t.Size(Memory::Config) > 0 && t.Model().calibrationBits == 0) {
        EXPECT_EQ(PeekOf(t, Memory::Config, 0), c.configBlank);
    }
    EXPECT_EQ(t.Size(Memory::Data) > 0, c.hasData);
    for (uint32_t i = 0; i < t.Size(Memory::Data); ++i) {
        EXPECT_EQ(PeekOf(t, Memory::Data, i), 0xFF);
    }
    EXPECT_FALSE(t.CodeProtected());
    EXPECT_FALSE(t.DataProtected());
}

INSTANTIATE_TEST_SUITE_P(Devices, FreshPart,
                         ::testing::Values(BlankCase{"PIC10F200", 0x0FFF, 0x0FFF, false},
                                           BlankCase{"PIC12F629", 0x3FFF, 0x3FFF, true},
                                           BlankCase{"PIC16F877A", 0x3FFF, 0x3FFF, true},
                                           BlankCase{"PIC16F1827", 0x3FFF, 0x3FFF, true},
                                           BlankCase{"HCS301", 0xFFFF, 0xFFFF, false}));

// The 24- and 32-bit targets keep program words wider than the 16 bits a
// peek, a poke or a corruption carries: the bits above stay as they are.
TEST(TargetPic24Words, KeepTheirHighBitsUnderPokesAndCorruptions) {
    struct Case {
        const char* device;
        uint32_t erased;
    };
    for (const Case& c : {Case{"PIC32MX250F128B", 0xFFFFFFFFu}, Case{"PIC24EP512GP806", 0xFFFFFFu}}) {
        SCOPED_TRACE(c.device);
        TargetMemory t(Model(c.device));
        ASSERT_TRUE(t.Pic32() != nullptr || t.Pic24() != nullptr);
        auto wide = [&](uint32_t index) {
            uint32_t v = 0;
            EXPECT_TRUE(t.Pic32() ? t.Pic32()->Peek(Memory::Program, index, &v)
                                  : t.Pic24()->Peek(Memory::Program, index, &v));
            return v;
        };
        const uint32_t high = c.erased & ~0xFFFFu;
        EXPECT_TRUE(t.Poke(Memory::Program, 1, 0x1234));
        EXPECT_EQ(wide(1), high | 0x1234);
        EXPECT_EQ(PeekOf(t, Memory::Program, 1), 0x1234);
        EXPECT_TRUE(t.Corrupt(Memory::Program, 1, 0x00FF));
        EXPECT_EQ(wide(1), high | 0x12CB);
        EXPECT_EQ(wide(0), c.erased) << "a neighbour moved";
        const uint32_t end = static_cast<uint32_t>(t.Size(Memory::Program));
        uint16_t v = 0;
        EXPECT_FALSE(t.Peek(Memory::Program, end, &v));
        EXPECT_FALSE(t.Poke(Memory::Program, end, 0x1234));
        EXPECT_FALSE(t.Corrupt(Memory::Program, end, 0x0001));
        t.BulkErase();
        EXPECT_EQ(wide(1), c.erased);
        EXPECT_EQ(t.bulkErases, 1u);
    }
}

// The 512 KB dsPIC33E/PIC24E parts keep their ten configuration words in the
// last program words, from device address 0x557EC: each takes a write and
// reads back, and the memory ends right above them.
TEST(TargetPic24Words, HoldTheConfigurationWordsAtTheTopOfA512KbPart) {
    constexpr uint32_t kConfigAddress = 0x557EC;
    for (const char* device : {"dsPIC33EP512GP806", "dsPIC33EP512MC806", "PIC24EP512GP806"}) {
        SCOPED_TRACE(device);
        TargetMemory t(Model(device));
        ASSERT_NE(t.Pic24(), nullptr);
        EXPECT_EQ(t.Size(Memory::Program), 175104u);
        t.SetByteAddress(kConfigAddress);
        for (uint8_t k = 0; k < 10; ++k) {
            const uint8_t word[3] = {static_cast<uint8_t>(0xA0 + k), static_cast<uint8_t>(0x50 + k), 0x00};
            t.WriteWords(word, sizeof word, false);
        }
        t.SetByteAddress(kConfigAddress);
        for (uint8_t k = 0; k < 10; ++k) {
            EXPECT_EQ(t.ReadWords(3, false), (std::vector<uint8_t>{static_cast<uint8_t>(0xA0 + k),
                                                                   static_cast<uint8_t>(0x50 + k), 0x00}))
                << "configuration word " << int{k};
        }
        EXPECT_EQ(PeekOf(t, Memory::Program, kConfigAddress / 2 + 9), 0x59A9);
        EXPECT_FALSE(t.Poke(Memory::Program, (kConfigAddress + 20) / 2, 0x1234)) << "a word above the last";
    }
}

// Configuration registers read back what the data sheets say unimplemented
// bits read: 0 in the registers at 0xF80000 (16 bits wide on dsPIC30, a byte
// on the others, whose blank values are the implemented bits alone) and in
// the PIC18 bytes at 0x300000; all ones written read back the implemented bits.
TEST(TargetConfiguration, UnimplementedBitsOfTheRegistersReadZero) {
    struct Case {
        const char* device;
        uint32_t address;
        std::vector<uint8_t> implemented;   // as command 48 reads them
    };
    const Case cases[] = {
        {"dsPIC30F2010", 0xF80000, {0x0F, 0xC3, 0x3F, 0x80, 0xB3, 0x87}},        // FOSC, FWDT, FBORPOR
        // Bits either source names are implemented (piklab lacks ALTI2C and the like).
        {"dsPIC33FJ12GP201", 0xF80000, {0xCF, 0xCF, 0x07, 0x87, 0xE7, 0xDF, 0xF7, 0xE3}},
        {"dsPIC33FJ256GP710", 0xF80000, {0xCF, 0xCF, 0x07, 0xA7, 0xC7, 0xDF, 0xE7, 0xC3}},
        {"PIC24HJ32GP302", 0xF80000, {0x0F, 0x00, 0x07, 0x87, 0xE7, 0xDF, 0xF7, 0xC3}},   // no FSS
        {"PIC24F04KA201", 0xF80000, {0x0F, 0x00, 0x03, 0x87, 0xFF, 0xDF, 0xFB, 0xC3, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        TargetMemory t(Model(c.device));
        ASSERT_NE(t.Pic24(), nullptr);
        const size_t n = c.implemented.size();
        t.SetByteAddress(c.address);
        EXPECT_EQ(t.ReadConfig(n, false), c.implemented) << "blank";
        const std::vector<uint8_t> ones(n, 0xFF);
        t.SetByteAddress(c.address);
        t.WriteImageBytes(ones.data(), n, false);
        t.SetByteAddress(c.address);
        EXPECT_EQ(t.ReadConfig(n, false), c.implemented) << "all ones written";
        const std::vector<uint8_t> zeros(n, 0x00);
        t.SetByteAddress(c.address);
        t.WriteImageBytes(zeros.data(), n, false);
        t.SetByteAddress(c.address);
        EXPECT_EQ(t.ReadConfig(n, false), zeros);
    }

    const kivemu::Pic18Model* p18 = kivemu::Pic18Of(Model("PIC18F452"));
    ASSERT_NE(p18, nullptr);
    kivemu::Pic18Target pic18(*p18);
    const std::vector<uint8_t> implemented{0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85,
                                           0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
    const std::vector<uint8_t> ones(implemented.size(), 0xFF);
    pic18.SetPointer(kivemu::kPic18ConfigAddress);
    pic18.WriteConfigBytes(ones.data(), ones.size());
    pic18.SetPointer(kivemu::kPic18ConfigAddress);
    EXPECT_EQ(pic18.ReadBytes(implemented.size()), implemented);
}

// A PIC24FJ keeps its configuration words in its last two program words
// (0xABFC, 0xABFE on a PIC24FJ64GA002): their bits 23-16 are unimplemented
// and read as 1 whatever was written; the program words below keep theirs.
TEST(TargetConfiguration, FlashConfigurationWordsOfAPic24fjReadTheirHighByteAsOnes) {
    TargetMemory t(Model("PIC24FJ64GA002"));
    ASSERT_NE(t.Pic24(), nullptr);
    // Two packed pairs [L0 M0 H0 H1 L1 M1]: program words 0xABF8/0xABFA, then
    // the configuration words with GCP (0xABFE bit 13) left unprotected.
    const std::vector<uint8_t> written{0x11, 0x22, 0x00, 0x00, 0x33, 0x44,
                                       0xF7, 0x87, 0x00, 0x00, 0xDF, 0x3F};
    t.SetByteAddress(0xABF8);
    t.WriteWords(written.data(), written.size(), false);
    t.SetByteAddress(0xABF8);
    EXPECT_EQ(t.ReadWords(written.size(), false),
              (std::vector<uint8_t>{0x11, 0x22, 0x00, 0x00, 0x33, 0x44, 0xF7, 0x87, 0xFF, 0xFF, 0xDF, 0x3F}));
    EXPECT_FALSE(t.CodeProtected());
    const std::map<uint32_t, uint8_t> image = t.Image();
    EXPECT_EQ(image.at(0xABFC * 2 + 2), 0xFF) << "the dump shows what the part reads";
    EXPECT_EQ(image.at(0xABF8 * 2 + 2), 0x00);
}

TEST(TargetCalibration, HoldsAMovlwOnBaselineAndARetlwOnMidrangeInTheLastWord) {
    TargetMemory baseline(Model("PIC10F200"));
    EXPECT_EQ(baseline.CalibrationWordAddress(), 0xFF);
    EXPECT_EQ(PeekOf(baseline, Memory::Program, 0xFF), 0x0C00 | kivemu::kFactoryOscCal);
    TargetMemory midrange(Model("PIC12F629"));
    EXPECT_EQ(midrange.CalibrationWordAddress(), 0x3FF);
    EXPECT_EQ(PeekOf(midrange, Memory::Program, 0x3FF), 0x3400 | kivemu::kFactoryOscCal);
    // The band-gap bits of its configuration word come from the factory too.
    EXPECT_EQ(PeekOf(midrange, Memory::Config, 0) & 0x3000, kivemu::kFactoryCalibrationBits);
    TargetMemory none(Model("PIC16F877A"));
    EXPECT_EQ(none.CalibrationWordAddress(), -1);
}

TEST(TargetErase, BulkEraseBlanksTheCalibrationWordAndBitsWithEverythingElse) {
    TargetMemory t(Model("PIC12F629"));
    t.Poke(Memory::Program, 5, 0x1234);
    t.Poke(Memory::Data, 3, 0x42);
    t.BulkErase();
    EXPECT_EQ(PeekOf(t, Memory::Program, 5), 0x3FFF);
    EXPECT_EQ(PeekOf(t, Memory::Program, 0x3FF), 0x3FFF);
    EXPECT_EQ(PeekOf(t, Memory::Config, 0), 0x3FFF);
    EXPECT_EQ(PeekOf(t, Memory::Data, 3), 0xFF);
    EXPECT_EQ(t.bulkErases, 1u);
}

TEST(TargetErase, RowEraseClearsOnlyTheRowsItsParametersName) {
    TargetMemory t(Model("PIC12F629"));
    for (uint32_t i = 0x3C0; i < 0x400; ++i) {
        t.Poke(Memory::Program, i, 0x0123);
    }
    uint8_t params[24] = {};
    params[0] = 0xE0;   // start 0x3E0
    params[1] = 0x03;
    params[4] = 32;     // row size
    params[6] = 1;      // one row
    EXPECT_TRUE(t.EraseByParams(params));
    EXPECT_EQ(PeekOf(t, Memory::Program, 0x3DF), 0x0123);
    EXPECT_EQ(PeekOf(t, Memory::Program, 0x3E0), 0x3FFF);
    EXPECT_EQ(PeekOf(t, Memory::Program, 0x3FF), 0x3FFF);   // the calibration word is in the row
    EXPECT_EQ(t.rowErases, 1u);
    const uint8_t none[24] = {};
    EXPECT_FALSE(t.EraseByParams(none));   // no rows: the whole part
    EXPECT_EQ(PeekOf(t, Memory::Program, 0x3DF), 0x3FFF);
}

TEST(TargetProtection, ReadsProgramAndDataMemoryAsZerosButKeepsConfigurationAndDeviceIdReadable) {
    TargetMemory t(Model("PIC16F877A"));
    t.Poke(Memory::Program, 0, 0x2805);
    t.Poke(Memory::Data, 0, 0x5A);
    t.Poke(Memory::Id, 0, 0x0001);
    t.SetPointer(0x2007);
    t.WriteWord(0x3F72 & ~0x2000 & ~0x0100, false);   // CP on, CPD on
    EXPECT_TRUE(t.CodeProtected());
    EXPECT_TRUE(t.DataProtected());
    t.SetPointer(0);
    EXPECT_EQ(WordAt(t.ReadWords(2, false), 0), 0x0000);
    t.SetPointer(0x2000);
    EXPECT_EQ(WordAt(t.ReadWords(2, false), 0), 0x0001);
    t.SetPointer(0x2006);
    const std::vector<uint8_t> tail = t.ReadWords(4, false);
    EXPECT_EQ(WordAt(tail, 0), 0x0E20);              // device ID, 0x2006
    EXPECT_EQ(WordAt(tail, 1), 0x3F72 & ~0x2100);    // the configuration word, 0x2007
    t.SetPointer(0x2100);
    EXPECT_EQ(t.ReadDataBytes(1), std::vector<uint8_t>{0x00});
    // Erasing lifts the protection.
    t.BulkErase();
    EXPECT_FALSE(t.CodeProtected());
}

TEST(TargetParity, StoresTheParityBitsItIsSentAndCountsWrongOnes) {
    TargetMemory t(Model("PIC16F877A"));
    t.SetPointer(0x10);
    const std::vector<uint8_t> sent =
        Bytes({kivemu::EncodeWordParity(0x1234), static_cast<uint16_t>(kivemu::EncodeWordParity(0x0555) ^ 0x1)});
    t.WriteWords(sent.data(), sent.size(), true);
    EXPECT_EQ(PeekOf(t, Memory::Program, 0x10), 0x1234);
    EXPECT_EQ(PeekOf(t, Memory::Program, 0x11), 0x0555);
    EXPECT_EQ(t.parityErrors, 1u);
    t.SetPointer(0x10);
    const std::vector<uint8_t> back = t.ReadWords(6, true);
    EXPECT_EQ(WordAt(back, 0), kivemu::EncodeWordParity(0x1234));
    EXPECT_EQ(WordAt(back, 1), kivemu::EncodeWordParity(0x0555) ^ 0x1);   // as stored
    EXPECT_EQ(WordAt(back, 2), 0xFFFF);   // an erased word has its parity bits erased too
}

TEST(TargetPointer, MovesOnWithEveryWordOfABlockButNotWithSingleWordsOrDataBytes) {
    TargetMemory t(Model("PIC16F877A"));
    const std::vector<uint8_t> block = Bytes({0x0001, 0x0002, 0x0003});
    t.WriteWords(block.data(), block.size(), false);
    EXPECT_EQ(t.Pointer(), 3u);
    t.WriteWord(0x0004, false);
    EXPECT_EQ(t.Pointer(), 3u);
    const uint8_t byte = 0x77;
    t.SetPointer(0x2100 + 9);
    t.WriteDataBytes(&byte, 1);
    EXPECT_EQ(t.Pointer(), 0x2109u);
    EXPECT_EQ(PeekOf(t, Memory::Data, 9), 0x77);
    t.SetPointer(0);
    EXPECT_EQ(t.ReadWords(8, false), Bytes({1, 2, 3, 4}));
    EXPECT_EQ(t.Pointer(), 4u);
}

TEST(TargetPointer, LosesWritesOutsideEveryMemoryAndLeavesTheDeviceIdAlone) {
    TargetMemory t(Model("PIC16F877A"));
    t.SetPointer(0x2006);
    t.WriteWord(0x0000, false);
    t.SetPointer(0x2006);
    EXPECT_EQ(WordAt(t.ReadWords(2, false), 0), 0x0E20);
    t.SetPointer(0x1FFF0);   // far past everything
    const std::vector<uint8_t> block = Bytes({0x0001});
    t.WriteWords(block.data(), block.size(), false);
    EXPECT_EQ(WordAt(t.ReadWords(2, false), 0), 0x3FFF);
}

TEST(TargetDump, PlacesEachMemoryWhereGpasmPutsIt) {
    TargetMemory t(Model("PIC16F877A"));
    t.Poke(Memory::Program, 1, 0x2805);
    t.Poke(Memory::Id, 2, 0x0003);
    t.Poke(Memory::Config, 0, 0x3F72);
    t.Poke(Memory::Data, 4, 0xA5);
    const std::map<uint32_t, uint8_t> image = t.Image();
    EXPECT_EQ(image.at(0x0002), 0x05);
    EXPECT_EQ(image.at(0x0003), 0x28);
    EXPECT_EQ(image.at(0x4004), 0x03);
    EXPECT_EQ(image.at(0x400E), 0x72);
    EXPECT_EQ(image.at(0x400F), 0x3F);
    EXPECT_EQ(image.at(0x4208), 0xA5);
    EXPECT_EQ(image.at(0x4209), 0x00);
    EXPECT_EQ(image.count(0x400C), 0u);   // the device ID is not part of the image
    EXPECT_EQ(image.size(), 2u * (8192 + 4 + 1 + 256));
}

TEST(TargetDump, WritesHexThatReadsBackToTheSameImageAcrossA64KBoundary) {
    for (const char* name : {"PIC16F877A", "PIC16F1827", "PIC10F200", "HCS301"}) {
        TargetMemory t(Model(name));
        t.Poke(Memory::Program, 0, 0x0123);
        if (t.Size(Memory::Data) > 0) {
            t.Poke(Memory::Data, t.Size(Memory::Data) - 1, 0x5A);
        }
        const std::string hex = t.HexText();
        std::map<uint32_t, uint8_t> back;
        std::string error;
        ASSERT_TRUE(kivemu::ParseIntelHex(hex, &back, &error)) << name << ": " << error;
        EXPECT_EQ(back, t.Image()) << name;
        EXPECT_EQ(hex.substr(hex.size() - 12), ":00000001FF\n") << name;
    }
    // The enhanced core's EEPROM at 0xF000 lies at byte 0x1E000: one extended address record.
    TargetMemory e(Model("PIC16F1827"));
    EXPECT_NE(e.HexText().find(":020000040001F9\n"), std::string::npos);
}

// The writer the emulator's dumps and the tests' made files share: records
// split at 16 bytes, at a gap and at a 64 KB boundary; an extended address
// record only when the upper half changes from 0; the text reads back whole.
TEST(IntelHexWriter, SplitsRecordsAndWritesAddressRecordsOnlyWhereTheUpperHalfChanges) {
    struct Case {
        const char* name;
        std::map<uint32_t, uint8_t> image;
        std::string text;
    };
    std::map<uint32_t, uint8_t> longRun;
    for (uint32_t a = 0x20; a <= 0x30; ++a) longRun[a] = 0x00;
    longRun[0x40] = 0x5A;
    const Case cases[] = {
        {"empty", {}, ":00000001FF\n"},
        {"one byte at 0", {{0, 0x01}}, ":0100000001FE\n:00000001FF\n"},
        {"seventeen bytes and a gap", longRun,
         ":1000200000000000000000000000000000000000D0\n:0100300000CF\n:010040005A65\n:00000001FF\n"},
        {"a run across 64 KB", {{0xFFFF, 0xAA}, {0x10000, 0xBB}},
         ":01FFFF00AA57\n:020000040001F9\n:01000000BB44\n:00000001FF\n"},
        {"first byte above 64 KB", {{0x1D000000, 0x11}, {0x1D000001, 0x22}},
         ":020000041D00DD\n:020000001122CB\n:00000001FF\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = kivemu::FormatIntelHex(c.image);
        EXPECT_EQ(text, c.text);
        std::map<uint32_t, uint8_t> back;
        std::string error;
        ASSERT_TRUE(kivemu::ParseIntelHex(text, &back, &error)) << error;
        EXPECT_EQ(back, c.image);
    }
}

TEST(TargetDump, LoadsAnImageBackAndCountsTheBytesOutsideItsMemories) {
    TargetMemory a(Model("PIC16F877A"));
    a.Poke(Memory::Program, 0x100, 0x1FFF);
    a.Poke(Memory::Data, 0, 0x11);
    std::map<uint32_t, uint8_t> image = a.Image();
    image[0x400C] = 0x00;   // the device ID: not loadable
    TargetMemory b(Model("PIC16F877A"));
    EXPECT_EQ(b.LoadImage(image), 1u);
    EXPECT_EQ(b.Image(), a.Image());
}

TEST(IntelHexReader, RefusesBrokenFiles) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {":0400000001020304F2\n", "no end record"},
        {":0400000001020304F3\n:00000001FF\n", "bad checksum"},
        {":04000000010203F5\n:00000001FF\n", "wrong length"},
        {"0400000001020304F2\n:00000001FF\n", "not a record"},
        {":03000004000100F8\n:00000001FF\n", "address record of a wrong length"},
    };
    for (const auto& [text, why] : cases) {
        std::map<uint32_t, uint8_t> image{{7, 7}};
        std::string error;
        EXPECT_FALSE(kivemu::ParseIntelHex(text, &image, &error)) << text;
        EXPECT_NE(error.find(why), std::string::npos) << error;
        EXPECT_EQ(image.size(), 1u) << "left as it was";
    }
    std::map<uint32_t, uint8_t> image;
    ASSERT_TRUE(kivemu::ParseIntelHex(":020000021000EC\n:0100000055AA\n:00000001FF\n", &image, nullptr));
    EXPECT_EQ(image.at(0x10000), 0x55);   // segment x 16
}

}  // namespace
}  // namespace kivemu_test
