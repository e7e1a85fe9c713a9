// The Skipjack block cipher, encryption only, in electronic code book: every
// 8-byte block on its own. A block's four 16-bit words are taken low byte
// first, which is the byte order the programmer's firmware deciphers in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace kiv {

constexpr size_t kSkipjackKeySize = 10;
constexpr size_t kSkipjackBlockSize = 8;

// The keyed permutation G of step k (0-based) on one word.
uint16_t SkipjackG(uint16_t word, unsigned step, std::span<const uint8_t, kSkipjackKeySize> key);

// Enciphers every whole 8-byte block of data in place; a tail shorter than a
// block is left as it is.
void SkipjackEncrypt(std::span<uint8_t> data, std::span<const uint8_t, kSkipjackKeySize> key);

}  // namespace kiv
