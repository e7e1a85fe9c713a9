// The records of secure programming: the 124-byte security-ID record built
// from a host's parameter block, the 76-byte SEC_ID file, the framed messages
// that travel through the programmer's RAM buffer, and the programmer's
// status bits as result codes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kiv_api.h"

namespace kiv {

constexpr size_t kSecIdRecordSize = 124;
constexpr size_t kSecIdFileSize = 76;
constexpr uint16_t kSecIdRecordVersion = 0x0101;

// Option bits of the parameter block's mask and of the record's option word.
constexpr uint32_t kSecureOptionCounters = 8;
constexpr uint32_t kSecureOptionEnvironment = 32;  // an environment is enciphered in
constexpr uint32_t kSecureOptionExclusive = 64;    // stands alone in the option word

// Offsets inside the record.
constexpr size_t kSecIdOptionWord = 4;
constexpr size_t kSecIdTextA = 6;
constexpr size_t kSecIdTextB = 22;
constexpr size_t kSecIdTextSize = 16;

using SecIdRecord = std::array<uint8_t, kSecIdRecordSize>;

SecIdRecord BuildSecIdRecord(const SecureEnvParams& params, uint16_t optionWord);

// ---- SEC_ID file ----
std::array<uint8_t, kSecIdFileSize> EncodeSecIdFile(const SecIdFileFields& fields);
// False when the record does not start with "SI"; the fields are then untouched.
// Only text 2 (with its terminator) and the value come back; the rest is zero.
bool DecodeSecIdFile(std::span<const uint8_t, kSecIdFileSize> record, SecIdFileFields& fields);

// ---- Messages through the RAM buffer ----
constexpr size_t kSecureFrameCapacity = 255;   // bytes 0..254 are written
constexpr size_t kSecureFrameOverhead = 7;     // length, 0, direction, status, type ... sum
constexpr size_t kSecureMaxPayload = 247;      // keeps the length byte below 253
constexpr size_t kSecurePayloadOffset = 6;

enum SecureMessage : uint8_t {
    kSecureSendId = 1,
    kSecureSendHeader = 2,
    kSecureQuery4 = 4,
    kSecureQuery10 = 10,
    kSecureQuery11 = 11,
};

// The payload size a message type carries, or -1 for a type that does not exist.
int SecurePayloadSize(uint8_t type);

using SecureFrame = std::array<uint8_t, kSecureFrameCapacity>;

// The request (direction 1, status 0) with its sum, XORed with xorByte;
// bytes after it are zero. Returns the frame length (payload + 7); 0 when the
// payload is too long for a frame.
size_t BuildSecureFrame(SecureFrame& frame, uint8_t type, std::span<const uint8_t> payload, uint8_t xorByte);

struct SecureReply {
    uint16_t status = 0xFFFF;
    std::vector<uint8_t> payload;
};

// Removes the XOR from the bytes read back and checks them as a reply: a
// length below 253 that the bytes hold, direction 0, and the sum. False for
// anything else (a malformed reply).
bool ParseSecureReply(std::span<const uint8_t> bytes, uint8_t xorByte, SecureReply& reply);

// 0 for status 0; the result of a single known status bit; 53 for the rest.
int MapSecureStatusToResult(uint16_t status);

}  // namespace kiv
