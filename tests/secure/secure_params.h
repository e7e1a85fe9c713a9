// Parameter blocks and byte helpers shared by the secure tests.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "kiv_api.h"

namespace secure_test {

inline SecureEnvParams Params(const char* textA, const char* textB, uint32_t mask) {
    SecureEnvParams p{};
    std::memset(p.Unused, 0xEE, sizeof p.Unused);  // never read
    std::memcpy(p.TextA, textA, strnlen(textA, sizeof p.TextA - 1));
    std::memcpy(p.TextB, textB, strnlen(textB, sizeof p.TextB - 1));
    p.V1 = 0xABCD1234;
    p.V2 = 0x01020304;
    for (size_t i = 0; i < sizeof p.F; ++i) p.F[i] = static_cast<uint8_t>(0x40 + i);
    p.V3 = 0x1111117A;
    p.V4 = 0x2222227B;
    p.V5 = 0xCAFEF00D;
    p.V6 = 0x3333337C;
    p.OptionMask = mask;
    return p;
}

// The key as the cipher takes it: the first ten bytes of text B.
inline std::array<uint8_t, 10> KeyOf(const SecureEnvParams& p) {
    std::array<uint8_t, 10> key{};
    std::memcpy(key.data(), p.TextB, key.size());
    return key;
}

inline uint16_t Le16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

inline uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(Le16(b, at)) | (static_cast<uint32_t>(Le16(b, at + 2)) << 16);
}

// A plain environment image as the environment writer lays it out: version
// 1.1 first, then recognisable bytes.
inline std::vector<uint8_t> SyntheticEnvironment(size_t size) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 7 + i / 256) & 0xFF);
    if (size >= 2) {
        image[0] = 1;
        image[1] = 1;
    }
    return image;
}

}  // namespace secure_test
