// KeeLoq encoders programmed with serial numbers, end to end: the library
// on the emulator's line, a programmer that holds a manufacturer's key from
// the start, a ".ser" file counting the parts; each part's key, read from
// its memory, held to the key an independent implementation of the cipher
// computed (tests/data/keeloq) for its serial number, and seed for secure
// learning.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "emulator.h"
#include "keeloq_vectors.h"
#include "kiv_api.h"
#include "programming_voltages.h"
#include "road_support.h"
#include "test_folder.h"

namespace {

using namespace kivtest::road;
namespace fs = std::filesystem;

constexpr int kCom = 14;
constexpr uint64_t kManufacturerKey = 0x0123456789ABCDEF;
// The series of the vectors: the count carries across both S/N words.
constexpr uint32_t kFirst = 0x0000FFFE;
constexpr uint32_t kIncrement = 0x00008001;  // a .ser file steps by 16 bits at most
constexpr int kParts = 4;

// An encoder of the menu: where its memory map (its data sheet's) keeps the
// key, the S/N and the seed's first two words (-1: no seed words).
struct Encoder {
    const char* name;
    uint32_t number;   // the library's device number
    uint32_t words;
    uint32_t keyWord;  // key 1; HCS362's key 2 is at word 4
    uint32_t serialWord;
    int seedWord;
};

// HCS301: 0-3 the key, 4 the sync counter, 5 reserved, 6-7 the S/N (bit 15
// of word 7 the auto-shutoff bit), 8-9 the seed, 10 reserved, 11 the
// configuration word.
const Encoder kHcs301{"HCS301", 1081, 12, 0, 6, 8};

std::vector<uint16_t> EncoderFile(const Encoder& e, uint32_t seed) {
    std::vector<uint16_t> words(e.words, 0x0000);
    for (uint32_t k = 0; k < 4; ++k) words[e.keyWord + k] = static_cast<uint16_t>(0x1111 * (k + 1));
    if (e.seedWord >= 0) {
        words[static_cast<size_t>(e.seedWord)] = static_cast<uint16_t>(seed);
        words[static_cast<size_t>(e.seedWord) + 1] = static_cast<uint16_t>(seed >> 16);
    }
    return words;
}
std::vector<uint16_t> Hcs301File(uint32_t seed) {
    std::vector<uint16_t> words = EncoderFile(kHcs301, seed);
    words[11] = 0x2A00;
    return words;
}

class EncoderKeyRoad : public kivtest::FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        vectors_ = kivtest::ReadKeeLoqVectors();
        ASSERT_EQ(vectors_.error, "");
        kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
        options.device = "HCS301";
        // The programmer was given its manufacturer's key before (operation 11).
        std::array<uint8_t, 8> key{};
        for (size_t i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(kManufacturerKey >> (8 * i));
        options.manufacturerKey = key;
        emulator_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emulator_->Start()) << emulator_->ErrorText();
        setenv(Port().c_str(), emulator_->SlavePath().c_str(), 1);
    }
    void TearDown() override {
        KivEndApplication();
        unsetenv(Port().c_str());
        emulator_->Stop();
        FolderTest::TearDown();
    }
    std::string Port() const { return "KIV_COM" + std::to_string(kCom + 1); }

    void Open(const std::vector<uint16_t>& words, const std::string& keeloqLines, const Encoder& e = kHcs301) {
        encoder_ = e;
        Image image;
        for (uint32_t i = 0; i < words.size(); ++i) {
            image[2 * i] = static_cast<uint8_t>(words[i]);
            image[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        }
        const fs::path hex = dir_ / "encoder.hex";
        std::ofstream(hex) << kivemu::FormatIntelHex(image);
        const std::string lines = "VddMin = 5.0\nVddMax = 5.0\nExtendedSerialNumber = 0\n" + keeloqLines;
        std::ofstream(dir_ / "encoder.cfg") << "Device = " << e.number << "\nCom = " << kCom
                                            << "\nProgrammerType = 1\nBaudRate = 1\nPreferences = 278\n" << lines
                                            << kivtest::VoltageLines(emulator_->Device(), lines);
        ASSERT_EQ(KivStartApplication((dir_ / "encoder.cfg").c_str()), 0) << KivGetLastMessage();
        ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
        ASSERT_EQ(KivLoadHexAndSerFile(hex.c_str(), ""), 0) << KivGetLastMessage();
        std::ofstream(dir_ / "line.ser") << "SerializationScheme = 2\nStartAddress = " << std::hex << e.serialWord
                                         << "\nNumberOfWords = 2\nCurrentValue = " << kFirst
                                         << "\nIncrementValue = " << kIncrement << "\nAccessMethod = 0\n";
        ASSERT_EQ(KivLoadSerFile((dir_ / "line.ser").c_str()), 0) << KivGetLastMessage();
    }

    uint16_t PartWord(uint32_t word) const {
        uint16_t value = 0xDEAD;
        EXPECT_TRUE(emulator_->Peek(kivemu::Memory::Program, word, &value)) << "word " << word;
        return value;
    }
    std::vector<uint16_t> PartKey() const {
        std::vector<uint16_t> words;
        for (uint32_t w = 0; w < 4; ++w) words.push_back(PartWord(encoder_.keyWord + w));
        return words;
    }
    uint32_t PartSerial() const {
        return PartWord(encoder_.serialWord) | static_cast<uint32_t>(PartWord(encoder_.serialWord + 1) & 0x0FFF) << 16;
    }

    // Bytes 3..11 of the last key request the programmer heard (command 12).
    std::vector<uint8_t> LastKeyRequest() const {
        std::vector<uint8_t> payload;
        for (const kivemu::FrameLogEntry& e : emulator_->Log())
            if (e.direction == kivemu::Direction::ToProgrammer && e.bytes.size() >= 13 && e.bytes[2] == 12)
                payload.assign(e.bytes.begin() + 3, e.bytes.begin() + 12);
        return payload;
    }

    // Programs the parts of the series, one fresh part after another.
    void ProgramSeries(const std::function<void(int part, uint32_t serial)>& check, int parts = kParts) {
        for (int part = 0; part < parts; ++part) {
            SCOPED_TRACE("part " + std::to_string(part));
            const uint32_t serial = (kFirst + static_cast<uint32_t>(part) * kIncrement) & 0x0FFFFFFF;
            ASSERT_TRUE(emulator_->SetDevice(encoder_.name));
            emulator_->ClearLog();
            ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
            ASSERT_EQ(PartSerial(), serial);
            check(part, serial);
        }
    }
    int Do(Action action) { return KivDoAction(action, kAllMemories, 0, 0, 0, 0, nullptr); }

    static std::vector<uint8_t> Bytes(uint32_t first, uint32_t second, uint8_t mode) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(first >> (8 * i)));
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(second >> (8 * i)));
        bytes.push_back(mode);
        return bytes;
    }

    kivtest::KeeLoqVectors vectors_;
    std::unique_ptr<kivemu::Emulator> emulator_;
    Encoder encoder_ = kHcs301;
};

TEST_F(EncoderKeyRoad, NormalLearningGivesEachPartTheKeyOfItsSerialNumber) {
    constexpr uint32_t kSeed = 0x9ABCDEF0;  // a fixed seed, the same in every part
    ASSERT_NO_FATAL_FAILURE(Open(Hcs301File(kSeed), "KeyGenerationAlgorithm = 0\nFixedSeed = 1\n"));
    std::set<std::vector<uint16_t>> keys;
    ProgramSeries([&](int, uint32_t serial) {
        const auto expected = vectors_.Normal(kManufacturerKey, serial);
        ASSERT_TRUE(expected) << "no vector for S/N " << std::hex << serial;
        EXPECT_EQ(LastKeyRequest(), Bytes(serial, serial, 0)) << "the S/N, twice, and the mode";
        EXPECT_EQ(PartKey(), kivtest::KeyWords(*expected));
        EXPECT_EQ(PartWord(8), static_cast<uint16_t>(kSeed));
        keys.insert(PartKey());

        // KivGenKey asks the same programmer for the same key.
        const std::vector<uint8_t> input = Bytes(serial, serial, 0);
        uint8_t key[8] = {};
        ASSERT_EQ(KivGenKey(key, input.data()), 0) << KivGetLastMessage();
        for (int i = 0; i < 8; ++i) EXPECT_EQ(key[i], static_cast<uint8_t>(*expected >> (8 * i))) << i;
    });
    EXPECT_EQ(keys.size(), static_cast<size_t>(kParts)) << "every part its own key";
}

TEST_F(EncoderKeyRoad, SecureLearningGivesEachPartTheKeyOfItsSerialNumberAndSeed) {
    for (const uint32_t seed : {0x9ABCDEF0u, 0x13572468u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_NO_FATAL_FAILURE(Open(Hcs301File(seed), "KeyGenerationAlgorithm = 1\nFixedSeed = 1\n"));
        std::set<std::vector<uint16_t>> keys;
        ProgramSeries([&](int, uint32_t serial) {
            const auto expected = vectors_.Secure(kManufacturerKey, serial, seed);
            ASSERT_TRUE(expected) << "no vector for S/N " << std::hex << serial << ", seed " << seed;
            EXPECT_EQ(LastKeyRequest(), Bytes(serial, seed, 1)) << "the S/N, then the seed, and the mode";
            EXPECT_EQ(PartKey(), kivtest::KeyWords(*expected));
            EXPECT_NE(PartKey(), kivtest::KeyWords(*vectors_.Normal(kManufacturerKey, serial)));
            keys.insert(PartKey());
        });
        EXPECT_EQ(keys.size(), static_cast<size_t>(kParts));
        KivEndApplication();
    }
}

// A seed drawn for each part goes into the part and into its key request.
TEST_F(EncoderKeyRoad, SecureLearningWithARandomSeedAsksForTheKeyOfTheSeedThePartGets) {
    ASSERT_NO_FATAL_FAILURE(Open(Hcs301File(0), "KeyGenerationAlgorithm = 1\nFixedSeed = 0\n"));
    std::set<uint32_t> seeds;
    ProgramSeries([&](int, uint32_t serial) {
        const uint32_t seed = PartWord(8) | static_cast<uint32_t>(PartWord(9)) << 16;
        seeds.insert(seed);
        EXPECT_EQ(LastKeyRequest(), Bytes(serial, seed, 1));
    });
    EXPECT_GT(seeds.size(), 1u) << "a seed of its own for each part";
}

// Simple learning: every part holds the manufacturer's key itself.
TEST_F(EncoderKeyRoad, SimpleLearningGivesEveryPartTheManufacturersKey) {
    ASSERT_NO_FATAL_FAILURE(Open(Hcs301File(0x9ABCDEF0), "KeyGenerationAlgorithm = 2\nFixedSeed = 1\n"));
    ProgramSeries([&](int, uint32_t serial) {
        EXPECT_EQ(LastKeyRequest(), Bytes(serial, serial, 2));
        EXPECT_EQ(PartKey(), kivtest::KeyWords(kManufacturerKey));
    });
}

// Every encoder of the menu: its S/N and the key of it where its memory
// map has them, for normal learning; and for secure learning from its seed,
// where it has seed words. HCS362 asked for its second key keeps it at word 4.
TEST_F(EncoderKeyRoad, EveryEncoderOfTheMenuGetsTheKeyOfItsLearningWhereItsMapKeepsIt) {
    constexpr uint32_t kSeed = 0x9ABCDEF0;
    struct Row {
        Encoder encoder;
        const char* lines;
    };
    const Row rows[] = {
        {{"HCS200", 223, 12, 0, 6, 8}, ""},
        {{"HCS201", 224, 12, 0, 6, 8}, ""},
        {{"HCS300", 1080, 12, 0, 6, 8}, ""},
        {{"HCS301", 1081, 12, 0, 6, 8}, ""},
        {{"HCS320", 227, 12, 0, 6, -1}, ""},
        {{"HCS360", 228, 12, 0, 9, 7}, ""},
        {{"HCS361", 229, 12, 0, 9, 7}, ""},
        {{"HCS362", 230, 18, 0, 14, 8}, ""},
        {{"HCS362", 230, 18, 4, 14, 8}, "GenerateKey2 = 1\n"},
    };
    for (const Row& row : rows) {
        const Encoder& e = row.encoder;
        for (const int mode : {0, 1}) {
            if (mode == 1 && e.seedWord < 0) continue;
            SCOPED_TRACE(std::string(e.name) + (e.keyWord ? " key 2" : "") + (mode ? " secure" : " normal"));
            ASSERT_NO_FATAL_FAILURE(Open(EncoderFile(e, kSeed),
                                         "KeyGenerationAlgorithm = " + std::to_string(mode) + "\nFixedSeed = 1\n" +
                                             row.lines,
                                         e));
            ProgramSeries(
                [&](int, uint32_t serial) {
                    const auto expected = mode == 1 ? vectors_.Secure(kManufacturerKey, serial, kSeed)
                                                    : vectors_.Normal(kManufacturerKey, serial);
                    ASSERT_TRUE(expected) << "no vector for S/N " << std::hex << serial;
                    EXPECT_EQ(PartKey(), kivtest::KeyWords(*expected));
                },
                2);
            KivEndApplication();
        }
    }
}

// Secure learning from the longer seeds of HCS360/361 (48 bits) and HCS362
// (60 bits): each part gets the key a standard decoder derives from the
// seed it transmits, as the vectors' own cipher computed it. The seed words
// as the data sheets map them: HCS360/361 bits 0-31 in words 7-8 and 32-47
// in word 5; HCS362 bits 0-47 in words 8-10 and 48-59 in word 11's low
// twelve bits.
TEST_F(EncoderKeyRoad, SecureLearningFromLongerSeedsGivesTheKeyADecoderDerivesFromThem) {
    constexpr uint64_t kSeed48 = 0x24689ABCDEF0;
    constexpr uint64_t kSeed60 = 0x0FEDCBA9ABCDEF0;
    struct Row {
        Encoder encoder;
        uint32_t seedLength;
        uint64_t seed;
        std::vector<uint32_t> seedWords;  // bits 0-15, 16-31, ...
    };
    const Row rows[] = {
        {{"HCS360", 228, 12, 0, 9, 7}, 48, kSeed48, {7, 8, 5}},
        {{"HCS361", 229, 12, 0, 9, 7}, 48, kSeed48, {7, 8, 5}},
        {{"HCS362", 230, 18, 0, 14, 8}, 60, kSeed60, {8, 9, 10, 11}},
        {{"HCS362", 230, 18, 0, 14, 8}, 48, kSeed48, {8, 9, 10, 11}},
        {{"HCS360", 228, 12, 0, 9, 7}, 32, kSeed48, {7, 8, 5}},
    };
    for (const Row& row : rows) {
        const Encoder& e = row.encoder;
        SCOPED_TRACE(std::string(e.name) + " SeedLength " + std::to_string(row.seedLength));
        std::vector<uint16_t> words = EncoderFile(e, 0);
        for (size_t k = 0; k < row.seedWords.size(); ++k)
            words[row.seedWords[k]] = static_cast<uint16_t>(row.seed >> (16 * k));
        ASSERT_NO_FATAL_FAILURE(Open(words,
                                     "KeyGenerationAlgorithm = 1\nFixedSeed = 1\nSeedLength = " +
                                         std::to_string(row.seedLength) + "\n",
                                     e));
        std::set<std::vector<uint16_t>> keys;
        ProgramSeries([&](int, uint32_t serial) {
            const std::optional<uint64_t> expected =
                row.seedLength == 60   ? vectors_.Secure60(kManufacturerKey, row.seed)
                : row.seedLength == 48 ? vectors_.Secure48(kManufacturerKey, serial, row.seed)
                                       : vectors_.Secure(kManufacturerKey, serial, static_cast<uint32_t>(row.seed));
            ASSERT_TRUE(expected) << "no vector for S/N " << std::hex << serial;
            EXPECT_EQ(PartKey(), kivtest::KeyWords(*expected));
            for (size_t k = 0; k < row.seedWords.size(); ++k)
                EXPECT_EQ(PartWord(row.seedWords[k]), static_cast<uint16_t>(row.seed >> (16 * k))) << "seed word " << k;
            keys.insert(PartKey());
        });
        // A 60-bit seed's key does not depend on the serial number; a 48-bit
        // one's on its bits 16-27 (three values along the series); a 32-bit
        // one's on all 28.
        const size_t distinct = row.seedLength == 60 ? 1 : row.seedLength == 48 ? 3 : kParts;
        EXPECT_EQ(keys.size(), distinct);
        KivEndApplication();
    }
}

// A seed drawn for each HCS362: the key request carries the seed bits the
// part gets, bits 32-59 first, whatever the draw put above them.
TEST_F(EncoderKeyRoad, SecureLearningFromARandomSixtyBitSeedAsksForTheKeyOfTheSeedThePartGets) {
    const Encoder hcs362{"HCS362", 230, 18, 0, 14, 8};
    ASSERT_NO_FATAL_FAILURE(
        Open(EncoderFile(hcs362, 0), "KeyGenerationAlgorithm = 1\nFixedSeed = 0\nSeedLength = 60\n", hcs362));
    std::set<uint32_t> highs;
    ProgramSeries([&](int, uint32_t) {
        const uint32_t low = PartWord(8) | static_cast<uint32_t>(PartWord(9)) << 16;
        const uint32_t high = PartWord(10) | static_cast<uint32_t>(PartWord(11) & 0x0FFF) << 16;
        EXPECT_EQ(PartWord(11) & 0xF000, 0) << "the bits above the seed keep the file's";
        EXPECT_EQ(LastKeyRequest(), Bytes(high, low, 1));
        highs.insert(high);
    });
    EXPECT_GT(highs.size(), 1u) << "a seed of its own for each part";
}

// Secure learning that no decoder could follow is refused before the port
// opens: nothing on the line, no part touched, the serial number kept.
TEST_F(EncoderKeyRoad, SecureLearningFromMoreSeedThanThePartHoldsIsRefusedWithItsReason) {
    struct Row {
        Encoder encoder;
        std::string lines;
        std::string reason;
    };
    const Row rows[] = {
        {kHcs301, "SeedLength = 48\n",
         "SeedLength 48: the HCS301 holds a 32-bit seed, so no decoder could learn a key made from 48 seed bits"},
        {{"HCS360", 228, 12, 0, 9, 7}, "SeedLength = 60\n",
         "SeedLength 60: the HCS360 holds a 48-bit seed, so no decoder could learn a key made from 60 seed bits"},
        {{"HCS362", 230, 18, 0, 14, 8}, "SeedLength = 50\n",
         "SeedLength 50 is not a seed length of secure learning (32, 48 or 60 bits): no decoder could learn the key"},
        {{"HCS320", 227, 12, 0, 6, -1}, "",
         "Secure learning needs a seed, and the HCS320 holds none: use normal or simple learning "
         "(KeyGenerationAlgorithm 0 or 2)"},
        // A negative length is named as the file gives it.
        {kHcs301, "SeedLength = -32\n",
         "SeedLength -32 is not a seed length of secure learning (32, 48 or 60 bits): no decoder could learn the key"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.encoder.name + std::string(" ") + row.lines);
        ASSERT_NO_FATAL_FAILURE(Open(EncoderFile(row.encoder, 0x9ABCDEF0),
                                     "KeyGenerationAlgorithm = 1\nFixedSeed = 1\n" + row.lines, row.encoder));
        ASSERT_TRUE(emulator_->SetDevice(row.encoder.name));
        emulator_->ClearLog();
        KivDisplayValues before{};
        KivGetDisplayValues(&before);
        const std::string number = before.SerialNumberText;
        const uint16_t fresh = PartWord(row.encoder.serialWord);
        EXPECT_EQ(Do(kProgram), 13);
        EXPECT_EQ(std::string(KivGetLastMessage()), row.reason);
        EXPECT_TRUE(emulator_->Log().empty()) << "nothing on the line";
        KivDisplayValues after{};
        KivGetDisplayValues(&after);
        EXPECT_EQ(std::string(after.SerialNumberText), number) << "the number stays for the next part";
        EXPECT_EQ(PartWord(row.encoder.serialWord), fresh) << "the part is untouched";
        KivEndApplication();
    }
}

}  // namespace
