// The emulator's KeeLoq cipher and the keys it makes for a key request
// (command 12), held to the vectors an independent implementation wrote
// (tests/data/keeloq) and to the widely published cipher vector.
#include <gtest/gtest.h>

#include "../support/keeloq_vectors.h"
#include "emulator_fixture.h"
#include "keeloq.h"

namespace kivemu_test {
namespace {

using kivtest::KeeLoqVectors;
using kivtest::ReadKeeLoqVectors;

TEST(KeeLoq, TheCipherGivesThePublishedVector) {
    EXPECT_EQ(kivemu::KeeLoqEncrypt(0xF741E2DB, 0x5CEC6701B79FD949), 0xE44F4CDFu);
    EXPECT_EQ(kivemu::KeeLoqDecrypt(0xE44F4CDF, 0x5CEC6701B79FD949), 0xF741E2DBu);
}

TEST(KeeLoq, TheCipherAgreesWithEveryCipherRowBothWays) {
    const KeeLoqVectors v = ReadKeeLoqVectors();
    ASSERT_EQ(v.error, "");
    for (const auto& row : v.cipher) {
        EXPECT_EQ(kivemu::KeeLoqEncrypt(row.plain, row.key), row.cipher) << std::hex << row.key << " " << row.plain;
        EXPECT_EQ(kivemu::KeeLoqDecrypt(row.cipher, row.key), row.plain) << std::hex << row.key << " " << row.cipher;
    }
}

TEST(KeeLoq, LearningKeysAreTheVectorsKeysAndIgnoreTheBitsAboveTheSerialNumber) {
    const KeeLoqVectors v = ReadKeeLoqVectors();
    ASSERT_EQ(v.error, "");
    for (const auto& [in, key] : v.normal) {
        const auto [mk, serial] = in;
        EXPECT_EQ(kivemu::NormalLearningKey(serial, mk), key) << std::hex << mk << " " << serial;
        EXPECT_EQ(kivemu::NormalLearningKey(serial | 0xF0000000, mk), key) << std::hex << mk << " " << serial;
    }
    for (const auto& [in, key] : v.secure) {
        const auto [mk, serial, seed] = in;
        EXPECT_EQ(kivemu::SecureLearningKey(serial, seed, mk), key) << std::hex << mk << " " << serial << " " << seed;
        EXPECT_EQ(kivemu::SecureLearningKey(serial | 0x50000000, seed, mk), key) << std::hex << serial;
    }
}

std::vector<uint8_t> LittleEndian(uint64_t value, int bytes) {
    std::vector<uint8_t> out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

constexpr uint64_t kMk = 0x0123456789ABCDEF;
constexpr uint32_t kSerial = 0x00017FFF;
constexpr uint32_t kSeed = 0x9ABCDEF0;

// Command 12: eight input bytes and the mode; the reply is the key, least
// significant byte first, and the valid byte.
std::vector<uint8_t> KeyRequest(uint32_t first, uint32_t second, uint8_t mode) {
    std::vector<uint8_t> payload = LittleEndian(first, 4);
    const std::vector<uint8_t> rest = LittleEndian(second, 4);
    payload.insert(payload.end(), rest.begin(), rest.end());
    payload.push_back(mode);
    return Frame(kAddr0, 12, payload);
}

class KeyRequestTest : public EmulatorTest {
protected:
    void StartHolding(std::optional<std::array<uint8_t, 8>> key) {
        Options o = Options::ForProfile(Profile::Kiv2);
        o.manufacturerKey = key;
        StartServed(o);
    }
    static std::array<uint8_t, 8> Key(uint64_t value) {
        std::array<uint8_t, 8> key{};
        for (size_t i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(value >> (8 * i));
        return key;
    }
    // The nine reply bytes, or what went wrong.
    std::vector<uint8_t> Reply(uint32_t first, uint32_t second, uint8_t mode) {
        const DataReply r = DataOf(KeyRequest(first, second, mode));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.data.size(), 9u);
        return r.data;
    }
};

TEST_F(KeyRequestTest, EachModeAnswersTheKeyOfItsLearningFromTheStoredManufacturersKey) {
    const KeeLoqVectors v = ReadKeeLoqVectors();
    ASSERT_EQ(v.error, "");
    ASSERT_TRUE(v.Normal(kMk, kSerial) && v.Secure(kMk, kSerial, kSeed)) << "the vectors hold these cases";
    StartHolding(Key(kMk));
    struct Row {
        const char* what;
        uint32_t first, second;
        uint8_t mode;
        uint64_t key;
    };
    const Row rows[] = {
        {"normal: the S/N twice", kSerial, kSerial, 0, *v.Normal(kMk, kSerial)},
        {"normal: only the first four bytes count", kSerial | 0x30000000, 0xDEADBEEF, 0, *v.Normal(kMk, kSerial)},
        {"secure: the S/N, then the seed", kSerial, kSeed, 1, *v.Secure(kMk, kSerial, kSeed)},
        {"simple: the manufacturer's key itself", kSerial, kSerial, 2, kMk},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> expected = LittleEndian(row.key, 8);
        expected.push_back(1);
        EXPECT_EQ(Reply(row.first, row.second, row.mode), expected) << row.what;
    }
    // A mode the programmer does not know makes no key.
    for (uint8_t mode : {3, 0x80, 0xFF}) {
        EXPECT_EQ(Reply(kSerial, kSerial, mode), std::vector<uint8_t>(9, 0)) << int(mode);
    }
}

// Longer seeds ask the same secure mode: the published decoders make the
// key's high half from S/N bits 16-27 over seed bits 32-47 (48-bit seed) or
// from seed bits 32-59 (60-bit seed), its low half from seed bits 0-31. The
// published worked keys (manufacturer's key 5CEC6701B79FD949), and every
// row of the vectors.
TEST_F(KeyRequestTest, SecureModeGivesThePublishedKeysOfFortyEightAndSixtyBitSeeds) {
    constexpr uint64_t kPublishedMk = 0x5CEC6701B79FD949;
    StartHolding(Key(kPublishedMk));
    struct Row {
        const char* what;
        uint32_t first, second;
        uint64_t key;
    };
    const Row published[] = {
        {"48-bit seed 13570BADCAFE, S/N ABCDEF", 0x00AB1357, 0x0BADCAFE, 0xD32E16982B0A6D07},
        {"60-bit seed 0123456789ABCDE", 0x00123456, 0x789ABCDE, 0x1220D1EEB81362A8},
        {"32-bit seed 0BADCAFE, S/N ABCDEF", 0x00ABCDEF, 0x0BADCAFE, 0xB1AE6C182B0A6D07},
    };
    for (const Row& row : published) {
        std::vector<uint8_t> expected = LittleEndian(row.key, 8);
        expected.push_back(1);
        EXPECT_EQ(Reply(row.first, row.second, 1), expected) << row.what;
    }

    const KeeLoqVectors v = ReadKeeLoqVectors();
    ASSERT_EQ(v.error, "");
    for (const auto& [in, key] : v.secure48) {
        const auto [mk, serial, seed] = in;
        const auto first = static_cast<uint32_t>(((serial >> 16) & 0x0FFF) << 16 | ((seed >> 32) & 0xFFFF));
        const auto second = static_cast<uint32_t>(seed);
        EXPECT_EQ(kivemu::SecureLearningKey(first, second, mk), key) << std::hex << mk << " " << serial << " " << seed;
    }
    for (const auto& [in, key] : v.secure60) {
        const auto [mk, seed] = in;
        const auto first = static_cast<uint32_t>((seed >> 32) & 0x0FFFFFFF);
        EXPECT_EQ(kivemu::SecureLearningKey(first, static_cast<uint32_t>(seed), mk), key) << std::hex << mk << " " << seed;
    }
}

TEST_F(KeyRequestTest, NoKeyIsMadeUntilAManufacturersKeyIsStoredAndTheStoredOneIsUsed) {
    StartHolding(std::nullopt);
    EXPECT_EQ(Reply(kSerial, kSerial, 0), std::vector<uint8_t>(9, 0)) << "no key stored";

    // Command 11 stores one (its last byte: the key is valid).
    std::vector<uint8_t> write = LittleEndian(0x7856341287654321, 8);
    write.push_back(1);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 11, write)), 0x11);
    const KeeLoqVectors v = ReadKeeLoqVectors();
    ASSERT_EQ(v.error, "");
    ASSERT_TRUE(v.Normal(0x7856341287654321, 0x0ABC12FE));
    std::vector<uint8_t> expected = LittleEndian(*v.Normal(0x7856341287654321, 0x0ABC12FE), 8);
    expected.push_back(1);
    EXPECT_EQ(Reply(0x0ABC12FE, 0x0ABC12FE, 0), expected);

    // A key sent as not valid (an all-zero key) is none.
    write.assign(9, 0);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 11, write)), 0x11);
    EXPECT_EQ(Reply(kSerial, kSerial, 0), std::vector<uint8_t>(9, 0));
}

TEST_F(KeyRequestTest, AProgrammerStartedWithAKeyHoldsItOnEveryChannelAsIfCommand11HadStoredIt) {
    StartHolding(Key(kMk));
    for (int channel : {1, 2, 63}) {
        const kivemu::ChannelState ch = emu_->Channel(channel);
        EXPECT_TRUE(ch.manufacturerKeySet) << channel;
        EXPECT_EQ(ch.manufacturerKey, Key(kMk)) << channel;
    }
    StartHolding(Key(0));
    EXPECT_FALSE(emu_->Channel(1).manufacturerKeySet) << "an all-zero key is none";
}

}  // namespace
}  // namespace kivemu_test
