// The secure environment file: a 128-byte header (the security-ID record and
// four spare bytes) and 10240 bytes of environment image, all enciphered
// with Skipjack under the first ten bytes of the record's text B.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "files/environment_image.h"
#include "files/secure_records.h"
#include "kiv_api.h"
#include "platform/result_codes.h"

namespace kiv {

constexpr size_t kSecureHeaderSize = 128;
constexpr size_t kSecureImageSize = kEnvSecurePayload;
constexpr size_t kSecureEnvironmentSize = kSecureHeaderSize + kSecureImageSize;  // 10368
constexpr size_t kSecureCipherStep = 128;  // enciphered one step at a time


// The record's option word for the parameter block's mask: 0 when the mask is
// empty (the environment cannot be made).
uint16_t SecureOptionWord(uint32_t mask);

// Builds the 10368 enciphered bytes from the parameter block. With the
// environment option the first 10240 bytes of plainImage are taken (fewer is
// "Read file error", 40); without it plainImage is not read and the image
// part is random, from the system's random source (40 with the cause when
// that fails). An empty mask is 67. The key and the plain bytes are
// cleared from memory before the function returns; the last-error text names
// the failure.
int MakeSecureEnvironment(const SecureEnvParams& params, std::span<const uint8_t> plainImage,
                          std::vector<uint8_t>& out);

// Writes the whole file or leaves the path as it was: 0, or 9 with the path
// in the last-error text.
int WriteSecureEnvironmentFile(const std::string& path, std::span<const uint8_t> bytes);

// Reads a secure environment file of exactly 10368 bytes: 0, or 40 with the
// reason and the path in the last-error text.
int ReadSecureEnvironmentFile(const std::string& path, std::vector<uint8_t>& out);

// Overwrites memory that held key material or deciphered bytes.
void ClearSecret(std::span<uint8_t> bytes);

}  // namespace kiv
