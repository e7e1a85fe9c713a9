#include "keeloq.h"

namespace kivemu {

namespace {

constexpr uint32_t kNonLinearFunction = 0x3A5C742E;
constexpr int kRounds = 528;
constexpr uint32_t kSerialBits = 0x0FFFFFFF;

constexpr uint32_t Bit(uint32_t value, int n) { return (value >> n) & 1u; }

// The function's five inputs, the first the most significant bit of its index.
constexpr uint32_t Nlf(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
    return Bit(kNonLinearFunction, static_cast<int>(a << 4 | b << 3 | c << 2 | d << 1 | e));
}

uint32_t Load32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t Load64(const std::array<uint8_t, 8>& bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[static_cast<size_t>(i)];
    return value;
}

}  // namespace

uint32_t KeeLoqEncrypt(uint32_t plain, uint64_t key) {
    uint32_t x = plain;
    uint64_t k = key;
    for (int round = 0; round < kRounds; ++round) {
        // The new bit 31: taps 0 and 16, the key's bit 0 and the function of
        // bits 31, 26, 20, 9 and 1; the key turns one bit each round.
        const uint32_t in = Bit(x, 0) ^ Bit(x, 16) ^ static_cast<uint32_t>(k & 1u) ^
                            Nlf(Bit(x, 31), Bit(x, 26), Bit(x, 20), Bit(x, 9), Bit(x, 1));
        x = (x >> 1) | (in << 31);
        k = (k >> 1) | (k << 63);
    }
    return x;
}

uint32_t KeeLoqDecrypt(uint32_t cipher, uint64_t key) {
    uint32_t x = cipher;
    uint64_t k = key;
    for (int round = 0; round < kRounds; ++round) {
        // The encryption's rounds backwards: the bit it shifted in leaves at
        // the top, the taps are one lower, and the key turns the other way
        // (528 rounds leave an encryption's key 16 bits on).
        const uint32_t in = Bit(x, 31) ^ Bit(x, 15) ^ static_cast<uint32_t>((k >> 15) & 1u) ^
                            Nlf(Bit(x, 30), Bit(x, 25), Bit(x, 19), Bit(x, 8), Bit(x, 0));
        x = (x << 1) | in;
        k = (k << 1) | (k >> 63);
    }
    return x;
}

uint64_t NormalLearningKey(uint32_t serialNumber, uint64_t manufacturerKey) {
    const uint32_t serial = serialNumber & kSerialBits;
    const uint64_t low = KeeLoqDecrypt(serial | 0x20000000u, manufacturerKey);
    const uint64_t high = KeeLoqDecrypt(serial | 0x60000000u, manufacturerKey);
    return high << 32 | low;
}

uint64_t SecureLearningKey(uint32_t serialNumber, uint32_t seed, uint64_t manufacturerKey) {
    const uint64_t high = KeeLoqDecrypt(serialNumber & kSerialBits, manufacturerKey);
    const uint64_t low = KeeLoqDecrypt(seed, manufacturerKey);
    return high << 32 | low;
}

bool GenerateEncoderKey(const uint8_t input[8], uint8_t mode, const std::array<uint8_t, 8>& manufacturerKey,
                        std::array<uint8_t, 8>* key) {
    const uint64_t mk = Load64(manufacturerKey);
    uint64_t value = 0;
    switch (static_cast<KeyMode>(mode)) {
        case KeyMode::Normal: value = NormalLearningKey(Load32(input), mk); break;
        case KeyMode::Secure: value = SecureLearningKey(Load32(input), Load32(input + 4), mk); break;
        case KeyMode::Simple: value = mk; break;
        default: return false;
    }
    for (size_t i = 0; i < 8; ++i) (*key)[i] = static_cast<uint8_t>(value >> (8 * i));
    return true;
}

}  // namespace kivemu
