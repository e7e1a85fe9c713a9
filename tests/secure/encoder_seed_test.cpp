// Secure learning with seeds that are not fixed, a whole programming run
// through the exports against the emulator in-process: each part's seed is
// what the system's random source gave (here a source the test puts in its
// place), and its key the one the published learning schemes make from that
// seed with the programmer's manufacturer's key.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator.h"
#include "in_process_emulator.h"
#include "keeloq_vectors.h"
#include "link/link_transport.h"
#include "kiv_api.h"
#include "platform/clock.h"
#include "platform/secret_random.h"
#include "programming_voltages.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPort = 30;  // COM31, never opened: the line is in-process
constexpr uint32_t kAllMemories = 0x1F;
// The worked values of the published learning schemes.
constexpr uint64_t kManufacturerKey = 0x5CEC6701B79FD949;

// The seed bytes each draw hands out, least significant first; how many
// draws there were.
std::vector<uint8_t> g_seed;
int g_draws = 0;
int SeedSource(uint8_t* out, size_t length) {
    ++g_draws;
    for (size_t i = 0; i < length; ++i) out[i] = i < g_seed.size() ? g_seed[i] : 0xFF;
    return 0;
}
int FailingSource(uint8_t*, size_t) { return ENOSYS; }

struct Encoder {
    const char* name;
    uint32_t number;
    uint32_t words;
    uint32_t serialWord;
    std::vector<uint32_t> seedWords;  // bits 0-15, 16-31, ...
    uint32_t seedLength;
};
// Their memory maps as the data sheets give them.
const Encoder kHcs301{"HCS301", 1081, 12, 6, {8, 9}, 32};
const Encoder kHcs362{"HCS362", 230, 18, 14, {8, 9, 10, 11}, 60};

class EncoderSeedRun : public kivtest::FolderTest {
protected:
    void Start(const Encoder& e, const std::string& firstSerial) {
        encoder_ = e;
        kivemu::Options options = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
        options.device = e.name;
        std::array<uint8_t, 8> key{};
        for (size_t i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(kManufacturerKey >> (8 * i));
        options.manufacturerKey = key;  // given to the programmer before (command 11)
        emu_ = std::make_unique<kivemu::Emulator>(options);
        wire_ = std::make_unique<kivtest::InProcessLine>(*emu_);
        useWire_ = std::make_unique<kiv::ScopedLinkTransport>(*wire_);
        useClock_ = std::make_unique<kiv::ScopedClock>(clock_);

        std::map<uint32_t, uint8_t> image;
        for (uint32_t w = 0; w < e.words; ++w) {
            const uint16_t value = w == 11 && e.number == 1081 ? 0x2A00 : 0;  // HCS301's configuration word
            image[2 * w] = static_cast<uint8_t>(value);
            image[2 * w + 1] = static_cast<uint8_t>(value >> 8);
        }
        std::ofstream(dir_ / "encoder.hex") << kivemu::FormatIntelHex(image);
        const std::string lines = "VddMin = 5.0\nVddMax = 5.0\nKeyGenerationAlgorithm = 1\nFixedSeed = 0\n"
                                  "ExtendedSerialNumber = 0\nSeedLength = " +
                                  std::to_string(e.seedLength) + "\n";
        std::ofstream(dir_ / "encoder.cfg") << "Device = " << e.number << "\nCom = " << kPort
                                            << "\nProgrammerType = 1\nBaudRate = 1\nPreferences = 278\n"
                                            << lines << kivtest::VoltageLines(emu_->Device(), lines);
        std::ofstream(dir_ / "line.ser") << "SerializationScheme = 2\nStartAddress = " << std::hex << e.serialWord
                                         << "\nNumberOfWords = 2\nCurrentValue = " << firstSerial
                                         << "\nIncrementValue = 101\nAccessMethod = 1\n";
        ASSERT_EQ(KivStartApplication((dir_ / "encoder.cfg").c_str()), 0) << KivGetLastMessage();
        ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
        KivEnableProgressWindow(0);
        KivSetSleepOnWaitingRS232(1);
        ASSERT_EQ(KivLoadHexAndSerFile((dir_ / "encoder.hex").c_str(), (dir_ / "line.ser").c_str()), 0)
            << KivGetLastMessage();
    }
    void TearDown() override {
        KivEndApplication();
        useClock_.reset();
        useWire_.reset();
        wire_.reset();
        emu_.reset();
        FolderTest::TearDown();
    }

    uint16_t PartWord(uint32_t word) const {
        uint16_t value = 0xDEAD;
        EXPECT_TRUE(emu_->Peek(kivemu::Memory::Program, word, &value)) << "word " << word;
        return value;
    }
    std::vector<uint16_t> PartKey() const {
        std::vector<uint16_t> words;
        for (uint32_t w = 0; w < 4; ++w) words.push_back(PartWord(w));
        return words;
    }
    uint64_t PartSeed() const {
        uint64_t seed = 0;
        for (size_t k = 0; k < encoder_.seedWords.size(); ++k)
            seed |= static_cast<uint64_t>(PartWord(encoder_.seedWords[k])) << (16 * k);
        return seed;
    }
    uint32_t PartSerial() const {
        return PartWord(encoder_.serialWord) | static_cast<uint32_t>(PartWord(encoder_.serialWord + 1)) << 16;
    }
    std::string SerFile() const {
        std::ifstream in(dir_ / "line.ser");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int Program() {
        emu_->EraseTarget();
        return KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr);
    }

    Encoder encoder_ = kHcs301;
    std::unique_ptr<kivemu::Emulator> emu_;
    std::unique_ptr<kivtest::InProcessLine> wire_;
    kivtest::LineClock clock_;
    std::unique_ptr<kiv::ScopedLinkTransport> useWire_;
    std::unique_ptr<kiv::ScopedClock> useClock_;
};

// An HCS301 holds a 32-bit seed: the part holds the source's first four
// bytes, and its key is the published one of serial number 00ABCDEF and seed
// 0BADCAFE; the next part's seed is drawn again.
TEST_F(EncoderSeedRun, AnHcs301GetsTheSourcesSeedAndItsKey) {
    g_seed = {0xFE, 0xCA, 0xAD, 0x0B, 0x11, 0x22, 0x33, 0x44};
    g_draws = 0;
    kiv::ScopedSecretRandomSource source(SeedSource);
    ASSERT_NO_FATAL_FAILURE(Start(kHcs301, "00ABCDEF"));
    ASSERT_EQ(Program(), 0) << KivGetLastMessage();
    EXPECT_EQ(PartSerial(), 0x00ABCDEFu);
    EXPECT_EQ(PartSeed(), 0x0BADCAFEu);
    EXPECT_EQ(PartKey(), kivtest::KeyWords(0xB1AE6C182B0A6D07));

    const kivtest::KeeLoqVectors vectors = kivtest::ReadKeeLoqVectors();
    ASSERT_EQ(vectors.error, "");
    const int draws = g_draws;
    ASSERT_EQ(Program(), 0) << KivGetLastMessage();
    EXPECT_GT(g_draws, draws) << "drawn again for the next part";
    EXPECT_EQ(PartSerial(), 0x00ABCEF0u);
    EXPECT_EQ(PartSeed(), 0x0BADCAFEu);
    const auto key = vectors.Secure(kManufacturerKey, 0x00ABCEF0, 0x0BADCAFE);
    ASSERT_TRUE(key);
    EXPECT_EQ(PartKey(), kivtest::KeyWords(*key));
}

// An HCS362 holds a 60-bit seed: of the source's eight bytes the part gets
// the low 60 bits, and its key is the published one of seed 0123456789ABCDE.
TEST_F(EncoderSeedRun, AnHcs362GetsSixtyBitsOfTheSourcesSeedAndItsKey) {
    g_seed = {0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0xF0};
    kiv::ScopedSecretRandomSource source(SeedSource);
    ASSERT_NO_FATAL_FAILURE(Start(kHcs362, "00ABCDEF"));
    ASSERT_EQ(Program(), 0) << KivGetLastMessage();
    EXPECT_EQ(PartSeed() & 0x0FFFFFFFFFFFFFFF, 0x0123456789ABCDEu);
    EXPECT_EQ(PartWord(11) & 0xF000, 0) << "the bits above the seed keep the file's";
    EXPECT_EQ(PartKey(), kivtest::KeyWords(0x1220D1EEB81362A8));
}

// A source that fails stops the run before the part is touched or a number
// taken, and says why; the run after it, with the source back, programs
// the same number.
TEST_F(EncoderSeedRun, ASourceThatFailsStopsTheRunBeforeThePart) {
    g_seed = {0xFE, 0xCA, 0xAD, 0x0B};
    kiv::ScopedSecretRandomSource source(SeedSource);
    ASSERT_NO_FATAL_FAILURE(Start(kHcs301, "00ABCDEF"));
    const std::string ser = SerFile();
    {
        kiv::ScopedSecretRandomSource broken(FailingSource);
        emu_->EraseTarget();
        const std::map<uint32_t, uint8_t> erased = emu_->DumpImage();
        emu_->ClearLog();
        EXPECT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 13);
        const std::string message = KivGetLastMessage();
        EXPECT_NE(message.find("The system's random source failed"), std::string::npos) << message;
        EXPECT_NE(message.find("no serial number was taken: nothing was written to the part"), std::string::npos)
            << message;
        EXPECT_TRUE(emu_->DumpImage() == erased) << "the part is untouched";
        EXPECT_EQ(SerFile(), ser);
    }
    ASSERT_EQ(Program(), 0) << KivGetLastMessage();
    EXPECT_EQ(PartSerial(), 0x00ABCDEFu);
    EXPECT_EQ(PartKey(), kivtest::KeyWords(0xB1AE6C182B0A6D07));
}

}  // namespace
