// KeeLoq, as published: a 32-bit block under a 64-bit key in 528 rounds of
// a non-linear feedback shift register; and the keys a production programmer
// makes from it for an encoder (command 12).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kivemu {

uint32_t KeeLoqEncrypt(uint32_t plain, uint64_t key);
uint32_t KeeLoqDecrypt(uint32_t cipher, uint64_t key);

// Normal learning: the device key from the manufacturer's key and the 28-bit
// serial number (the bits above are not the encoder's); low half the
// decryption of the number with 0x2 in its top nibble, high half with 0x6.
uint64_t NormalLearningKey(uint32_t serialNumber, uint64_t manufacturerKey);
// Secure learning: high half the decryption of the 28-bit serial number,
// low half that of the 32-bit seed.
uint64_t SecureLearningKey(uint32_t serialNumber, uint32_t seed, uint64_t manufacturerKey);

// The key modes of the key request's last byte.
enum class KeyMode : uint8_t {
    Normal = 0,  // input: the serial number (bytes 0-3, least significant first)
    Secure = 1,  // input: the serial number, then the seed's low 32 bits (bytes 4-7)
    Simple = 2,  // the manufacturer's key itself; the input is not used
};

// The device key for a key request: the eight input bytes and the mode as
// the PC sent them, the manufacturer's key as command 11 stored it (least
// significant byte first); the key comes back the same way. False for a mode
// the programmer does not know.
bool GenerateEncoderKey(const uint8_t input[8], uint8_t mode, const std::array<uint8_t, 8>& manufacturerKey,
                        std::array<uint8_t, 8>* key);

}  // namespace kivemu
