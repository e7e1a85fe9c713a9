/*
 * Encodes the security-ID record and the security-ID file, and builds and checks the byte frames
 * of the secure link. Multi-byte fields are stored low byte first. A frame holds a length byte, a
 * direction byte, a status, a type and the payload, closed by an 8-bit sum, and the whole frame is
 * XORed with one byte. ParseSecureReply undoes this, and MapSecureStatusToResult turns a reply's
 * status into a result code.
 */
#include "files/secure_records.h"
#include "platform/result_codes.h"

#include <md5.h>

#include <cstring>

namespace kiv {
namespace {

// Stores the value low byte first: 0x1234 becomes 34 12. Bits above 16 are dropped.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// A host's text field is read up to its terminator or its end, never beyond.
size_t BoundedLength(const char* text, size_t capacity) { return strnlen(text, capacity); }

void Md5Of(const char* text, size_t capacity, uint8_t* digest) {
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const uint8_t*>(text), BoundedLength(text, capacity));
    MD5Final(digest, &context);
}

}  // namespace

SecIdRecord BuildSecIdRecord(const SecureEnvParams& params, uint16_t optionWord) {
    // The record is value-initialised, so every byte not set below, spare ones included, is 0.
    SecIdRecord r{};
    r[0] = 'B';
    r[1] = 'L';
    Put16(&r[2], kSecIdRecordVersion);
    Put16(&r[kSecIdOptionWord], optionWord);
    std::memcpy(&r[kSecIdTextA], params.TextA, kSecIdTextSize);
    std::memcpy(&r[kSecIdTextB], params.TextB, kSecIdTextSize);
    // Only the low 16 bits of V1 and the low byte of each of V3, V4 and V6 are kept.
    Put16(&r[38], params.V1 & 0xFFFF);
    Put32(&r[40], params.V2);
    std::memcpy(&r[44], params.F, sizeof params.F);
    r[108] = static_cast<uint8_t>(params.V3 & 0xFF);
    r[109] = static_cast<uint8_t>(params.V4 & 0xFF);
    Put32(&r[110], params.V5);
    r[114] = static_cast<uint8_t>(params.V6 & 0xFF);
    return r;
}

std::array<uint8_t, kSecIdFileSize> EncodeSecIdFile(const SecIdFileFields& fields) {
    std::array<uint8_t, kSecIdFileSize> r{};
    r[0] = 'S';
    r[1] = 'I';
    Put16(&r[2], 1);
    // At most 16 bytes are copied. The zeroed byte after each 16-byte slot ends the text.
    std::memcpy(&r[4], fields.Text1, BoundedLength(fields.Text1, 16));
    std::memcpy(&r[21], fields.Text2, BoundedLength(fields.Text2, 16));
    // The third and fourth texts are stored only as 16-byte MD5 digests at 38 and 54, so they
    // cannot be read back.
    Md5Of(fields.Text3, sizeof fields.Text3, &r[38]);
    Md5Of(fields.Text4, sizeof fields.Text4, &r[54]);
    Put16(&r[70], fields.Value);
    return r;
}

bool DecodeSecIdFile(std::span<const uint8_t, kSecIdFileSize> record, SecIdFileFields& fields) {
    if (record[0] != 'S' || record[1] != 'I') return false;
    std::memset(static_cast<void*>(&fields), 0, sizeof fields);
    // Only Text2 and Value are recovered. The 17 bytes are the text slot plus the zero byte after
    // it.
    std::memcpy(fields.Text2, &record[21], 17);
    fields.Value = static_cast<uint16_t>(record[70] | (record[71] << 8));
    return true;
}

// -1 marks an unknown type. The query types carry no payload.
int SecurePayloadSize(uint8_t type) {
    switch (type) {
    case kSecureSendId:
    case kSecureSendHeader: return 128;
    case kSecureQuery4:
    case kSecureQuery10:
    case kSecureQuery11: return 0;
    default: return -1;
    }
}

size_t BuildSecureFrame(SecureFrame& frame, uint8_t type, std::span<const uint8_t> payload, uint8_t xorByte) {
    frame.fill(0);
    if (payload.size() > kSecureMaxPayload) return 0;
    // With an empty payload, L = 5, the sum of bytes 1 to 5 (1 + type) sits at byte 6, and the
    // frame is 7 bytes long.
    const size_t last = payload.size() + 5;  // the length byte L: the sum sits at L + 1
    frame[0] = static_cast<uint8_t>(last);
    frame[2] = 1;
    frame[5] = type;
    if (!payload.empty()) std::memcpy(&frame[kSecurePayloadOffset], payload.data(), payload.size());
    uint8_t sum = 0;
    for (size_t i = 1; i <= last; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
    frame[last + 1] = sum;
    const size_t length = last + 2;
    for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(frame[i] ^ xorByte);
    return length;
}

bool ParseSecureReply(std::span<const uint8_t> bytes, uint8_t xorByte, SecureReply& reply) {
    reply = SecureReply{};
    if (bytes.empty()) return false;
    const size_t last = static_cast<uint8_t>(bytes[0] ^ xorByte);
    // The reply must hold its own header and sum before any field is read.
    if (last >= 253 || last < 5 || last + 2 > bytes.size()) return false;
    std::vector<uint8_t> plain(last + 2);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(bytes[i] ^ xorByte);
    // A reply carries 0 here, where a request built above carries 1.
    if (plain[2] != 0) return false;
    uint8_t sum = 0;
    for (size_t i = 1; i <= last; ++i) sum = static_cast<uint8_t>(sum + plain[i]);
    if (plain[last + 1] != sum) return false;
    reply.status = static_cast<uint16_t>(plain[3] | (plain[4] << 8));
    // The payload runs from the fixed offset up to and including byte L.
    reply.payload.assign(plain.begin() + kSecurePayloadOffset, plain.begin() + static_cast<std::ptrdiff_t>(last + 1));
    return true;
}

int MapSecureStatusToResult(uint16_t status) {
    struct Row {
        uint16_t status;
        int result;
    };
    static constexpr Row kRows[] = {
        {1, kResultSecurityPacketError},       {2, kResultSecurityEepromError},
        {4, kResultSecurityAntiScan},          {8, kResultSecurityIncorrectId},
        {16, kResultSecurityIncorrectPassword}, {32, kResultSecurityIncorrectBatch},
        {64, kResultSecurityCounterIntegrity},  {128, kResultSecurityNoSuchFunction},
        {512, kResultSecurityVersionError}};
    // A status maps only when it equals one listed value exactly. A status of 3, with two bits
    // set, gives the unknown-error result.
    if (status == 0) return 0;
    for (const Row& row : kRows) {
        if (row.status == status) return row.result;
    }
    return kResultSecurityUnknownError;
}

}  // namespace kiv
