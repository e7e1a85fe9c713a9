/*
 * Carries out a programmer's secure messages, which arrive in a 256-byte RAM buffer, along with
 * the block cipher they use. Serve unscrambles a request with its XOR byte, checks its length and
 * sum, and acts by type: type 1 stores a security-ID record, and type 2 deciphers a header under
 * that record's key and checks it against the record. The reply, holding status bits and any
 * payload, is written over the request and scrambled with the same XOR byte. A header with bit 32
 * of its option byte set makes AcceptImage the next step, deciphering and keeping the image under
 * the same key. An ID must therefore be stored before a header, and a header accepted before an
 * image.
 */
#include "secure_store.h"

#include <cstring>

namespace kivemu {
namespace {

// Substitution table read only by G and GInverse, indexed by a data byte XORed with a key byte.
constexpr uint8_t kF[256] = {
    0xa3, 0xd7, 0x09, 0x83, 0xf8, 0x48, 0xf6, 0xf4, 0xb3, 0x21, 0x15, 0x78, 0x99, 0xb1, 0xaf, 0xf9,
    0xe7, 0x2d, 0x4d, 0x8a, 0xce, 0x4c, 0xca, 0x2e, 0x52, 0x95, 0xd9, 0x1e, 0x4e, 0x38, 0x44, 0x28,
    0x0a, 0xdf, 0x02, 0xa0, 0x17, 0xf1, 0x60, 0x68, 0x12, 0xb7, 0x7a, 0xc3, 0xe9, 0xfa, 0x3d, 0x53,
    0x96, 0x84, 0x6b, 0xba, 0xf2, 0x63, 0x9a, 0x19, 0x7c, 0xae, 0xe5, 0xf5, 0xf7, 0x16, 0x6a, 0xa2,
    0x39, 0xb6, 0x7b, 0x0f, 0xc1, 0x93, 0x81, 0x1b, 0xee, 0xb4, 0x1a, 0xea, 0xd0, 0x91, 0x2f, 0xb8,
    0x55, 0xb9, 0xda, 0x85, 0x3f, 0x41, 0xbf, 0xe0, 0x5a, 0x58, 0x80, 0x5f, 0x66, 0x0b, 0xd8, 0x90,
    0x35, 0xd5, 0xc0, 0xa7, 0x33, 0x06, 0x65, 0x69, 0x45, 0x00, 0x94, 0x56, 0x6d, 0x98, 0x9b, 0x76,
    0x97, 0xfc, 0xb2, 0xc2, 0xb0, 0xfe, 0xdb, 0x20, 0xe1, 0xeb, 0xd6, 0xe4, 0xdd, 0x47, 0x4a, 0x1d,
    0x42, 0xed, 0x9e, 0x6e, 0x49, 0x3c, 0xcd, 0x43, 0x27, 0xd2, 0x07, 0xd4, 0xde, 0xc7, 0x67, 0x18,
    0x89, 0xcb, 0x30, 0x1f, 0x8d, 0xc6, 0x8f, 0xaa, 0xc8, 0x74, 0xdc, 0xc9, 0x5d, 0x5c, 0x31, 0xa4,
    0x70, 0x88, 0x61, 0x2c, 0x9f, 0x0d, 0x2b, 0x87, 0x50, 0x82, 0x54, 0x64, 0x26, 0x7d, 0x03, 0x40,
    0x34, 0x4b, 0x1c, 0x73, 0xd1, 0xc4, 0xfd, 0x3b, 0xcc, 0xfb, 0x7f, 0xab, 0xe6, 0x3e, 0x5b, 0xa5,
    0xad, 0x04, 0x23, 0x9c, 0x14, 0x51, 0x22, 0xf0, 0x29, 0x79, 0x71, 0x7e, 0xff, 0x8c, 0x0e, 0xe2,
    0x0c, 0xef, 0xbc, 0x72, 0x75, 0x6f, 0x37, 0xa1, 0xec, 0xd3, 0x8e, 0x62, 0x8b, 0x86, 0x10, 0xe8,
    0x08, 0x77, 0x11, 0xbe, 0x92, 0x4f, 0x24, 0xc5, 0x32, 0x36, 0x9d, 0xcf, 0xf3, 0xa6, 0xbb, 0xac,
    0x5e, 0x6c, 0xa9, 0x13, 0x57, 0x25, 0xb5, 0xe3, 0xbd, 0xa8, 0x3a, 0x01, 0x05, 0x59, 0x2a, 0x46,
};

constexpr size_t kKeySize = 10;
// Offsets in a record: bytes 6 to 21 (16 bytes) must match between header and ID, the key is the
// 10 bytes from 22, and the option byte is at 4.
constexpr size_t kRecordTextA = 6;
constexpr size_t kRecordTextB = 22;
constexpr size_t kRecordOptionWord = 4;
constexpr size_t kCipherStep = 128;

using Key = std::span<const uint8_t, kKeySize>;

// Key byte i (0 to 3) of a step, cycling through the ten key bytes: step 3, i 0 reads key[12 % 10]
// = key[2].
uint8_t Cv(Key key, unsigned step, unsigned i) { return key[(4 * step + i) % kKeySize]; }

// Four byte rounds on a 16-bit word, each XORing a table lookup of the newest byte into the byte
// before it.
uint16_t G(uint16_t w, unsigned step, Key key) {
    const uint8_t g1 = static_cast<uint8_t>(w >> 8), g2 = static_cast<uint8_t>(w);
    const uint8_t g3 = kF[g2 ^ Cv(key, step, 0)] ^ g1;
    const uint8_t g4 = kF[g3 ^ Cv(key, step, 1)] ^ g2;
    const uint8_t g5 = kF[g4 ^ Cv(key, step, 2)] ^ g3;
    const uint8_t g6 = kF[g5 ^ Cv(key, step, 3)] ^ g4;
    return static_cast<uint16_t>((g5 << 8) | g6);
}

// Runs G's rounds backwards, each recovering an earlier byte from the two after it, so
// GInverse(G(w, s, k), s, k) == w for every w.
uint16_t GInverse(uint16_t w, unsigned step, Key key) {
    const uint8_t g5 = static_cast<uint8_t>(w >> 8), g6 = static_cast<uint8_t>(w);
    const uint8_t g4 = kF[g5 ^ Cv(key, step, 3)] ^ g6;
    const uint8_t g3 = kF[g4 ^ Cv(key, step, 2)] ^ g5;
    const uint8_t g2 = kF[g3 ^ Cv(key, step, 1)] ^ g4;
    const uint8_t g1 = kF[g2 ^ Cv(key, step, 0)] ^ g3;
    return static_cast<uint16_t>((g1 << 8) | g2);
}

// Counters 1 to 8 and 17 to 24 take rule A, and 9 to 16 and 25 to 32 take rule B. For example,
// counter 9 gives (8 / 8) % 2 = 1, so it takes rule B.
bool RuleA(unsigned counter) { return ((counter - 1) / 8) % 2 == 0; }

void Block(uint8_t* b, Key key, bool encipher) {
    uint16_t w[4];
    // Words are read low byte first: bytes 0x34, 0x12 give w[0] = 0x1234.
    for (int i = 0; i < 4; ++i) w[i] = static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    for (unsigned n = 1; n <= 32; ++n) {
        // Deciphering runs the counters from 32 down to 1, undoing the rounds in reverse order
        // with the same counter and key step each round was made with.
        const unsigned counter = encipher ? n : 33 - n;
        const auto c = static_cast<uint16_t>(counter);
        if (encipher) {
            // Under both rules the new word 1 is G of the old word 0, and the counter is XORed
            // into the one mixed word.
            const uint16_t g = G(w[0], counter - 1, key);
            if (RuleA(counter)) {
                const uint16_t w1 = g ^ w[3] ^ c;
                w[3] = w[2]; w[2] = w[1]; w[1] = g; w[0] = w1;
            } else {
                const uint16_t w3 = w[0] ^ w[1] ^ c;
                w[0] = w[3]; w[3] = w[2]; w[2] = w3; w[1] = g;
            }
        } else {
            // Word 1 holds G of the old word 0 under either rule, so undoing G on it comes first;
            // then the rule's XOR is solved for the lost word.
            const uint16_t w1 = GInverse(w[1], counter - 1, key);
            if (RuleA(counter)) {
                const uint16_t w4 = w[0] ^ w[1] ^ c;
                w[0] = w1; w[1] = w[2]; w[2] = w[3]; w[3] = w4;
            } else {
                const uint16_t w2 = w[2] ^ w1 ^ c;
                const uint16_t w4 = w[0];
                w[0] = w1; w[1] = w2; w[2] = w[3]; w[3] = w4;
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = static_cast<uint8_t>(w[i]);
        b[2 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
    }
}

// Each 8-byte block is ciphered on its own, and a tail of 1 to 7 bytes is left untouched.
void Blocks(std::span<uint8_t> data, Key key, bool encipher) {
    for (size_t at = 0; at + 8 <= data.size(); at += 8) Block(data.data() + at, key, encipher);
}

bool RecordHeadValid(const uint8_t* r) { return r[0] == 'B' && r[1] == 'L'; }
bool RecordVersionValid(const uint8_t* r) { return r[2] == 0x01 && r[3] == 0x01; }

// The key is bytes 22 to 31 of the stored ID record.
std::array<uint8_t, kKeySize> KeyOf(const std::array<uint8_t, kSecureRecordSize>& id) {
    std::array<uint8_t, kKeySize> key{};
    std::memcpy(key.data(), id.data() + kRecordTextB, kKeySize);
    return key;
}

}  // namespace

void SkipjackEncipher(std::span<uint8_t> data, std::span<const uint8_t, 10> key) { Blocks(data, key, true); }
void SkipjackDecipher(std::span<uint8_t> data, std::span<const uint8_t, 10> key) { Blocks(data, key, false); }

// Only the first 124 bytes are kept, and a later valid record replaces the stored one.
uint16_t SecureStore::StoreId(std::span<const uint8_t> payload) {
    if (payload.size() < kSecureRecordSize) return kSecurePacketError;
    if (!RecordHeadValid(payload.data())) return kSecurePacketError;
    if (!RecordVersionValid(payload.data())) return kSecureVersionError;
    std::array<uint8_t, kSecureRecordSize> id{};
    std::memcpy(id.data(), payload.data(), id.size());
    id_ = id;
    return 0;
}

// The header is deciphered under the key of the stored ID: a header made for
// another password does not decipher to a record; one made for another ID
// deciphers but names that ID.
uint16_t SecureStore::CheckHeader(std::span<const uint8_t> payload, std::vector<uint8_t>* replyPayload) {
    // A copy is deciphered, so the payload is left as it came, and nothing is kept unless every
    // check passes.
    if (payload.size() < kSecureHeaderSize) return kSecurePacketError;
    if (!id_) return kSecureWrongId;
    std::array<uint8_t, kSecureHeaderSize> header{};
    std::memcpy(header.data(), payload.data(), header.size());
    const auto key = KeyOf(*id_);
    SkipjackDecipher(header, key);
    if (!RecordHeadValid(header.data())) return kSecureWrongPassword;
    if (!RecordVersionValid(header.data())) return kSecureVersionError;
    if (std::memcmp(header.data() + kRecordTextA, id_->data() + kRecordTextA, 16) != 0) return kSecureWrongId;
    header_ = header;
    // Bit 32 of the option byte asks for an image. That byte is also the reply's one payload byte.
    imageExpected_ = (header[kRecordOptionWord] & 32) != 0;
    replyPayload->push_back(header[kRecordOptionWord]);
    return 0;
}

bool SecureStore::Serve(std::array<uint8_t, 256>& ram, std::string* text) {
    // Byte 1 of a frame is 0: what it holds is the message's XOR byte.
    const uint8_t x = ram[1];
    // Byte 2 is the direction, 1 for a request; replies leave it 0.
    if ((ram[2] ^ x) != 1) return false;   // no request (a reply, or nothing yet)
    ++served_;
    const size_t last = static_cast<uint8_t>(ram[0] ^ x);
    uint16_t status = 0;
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    // The type byte at 5 must exist and the sum at last + 1 must fall inside the buffer: last 252
    // puts it at 253.
    if (last < 5 || last >= 253) {
        status = kSecurePacketError;
    } else {
        uint8_t sum = 0;
        // The sum covers bytes 1 to last unscrambled, including byte 1's 0 and byte 2's 1.
        for (size_t i = 1; i <= last; ++i) sum = static_cast<uint8_t>(sum + (ram[i] ^ x));
        type = static_cast<uint8_t>(ram[5] ^ x);
        // The body is bytes 6 to last, so last 5 gives an empty body.
        std::vector<uint8_t> body(last - 5);
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(ram[6 + i] ^ x);
        if (sum != static_cast<uint8_t>(ram[last + 1] ^ x)) {
            status = kSecurePacketError;
        } else {
            switch (type) {
            case 1: status = StoreId(body); break;
            case 2: status = CheckHeader(body, &payload); break;
            // These types are answered with status 0 and no payload.
            case 4: case 10: case 11: break;
            default: status = kSecureNoSuchFunction; break;
            }
        }
    }
    // A forced status also drops the payload, so the reply has only status and type.
    if (forcedStatus_) {
        status = *forcedStatus_;
        forcedStatus_.reset();
        payload.clear();
    }
    if (text != nullptr) {
        *text += ": secure message " + std::to_string(type) + ", status " + std::to_string(status);
    }

    // The reply over the request, scrambled with the request's XOR byte.
    ram.fill(0);
    // A reply with one payload byte has last 6 and its sum at byte 7.
    const size_t replyLast = payload.size() + 5;
    ram[0] = static_cast<uint8_t>(replyLast);
    ram[3] = static_cast<uint8_t>(status & 0xFF);
    ram[4] = static_cast<uint8_t>(status >> 8);
    ram[5] = type;
    if (!payload.empty()) std::memcpy(ram.data() + 6, payload.data(), payload.size());
    uint8_t sum = 0;
    for (size_t i = 1; i <= replyLast; ++i) sum = static_cast<uint8_t>(sum + ram[i]);
    ram[replyLast + 1] = sum;
    // Direction makes the reply look like a request, and Length puts last out of range.
    switch (fault_) {
    case ReplyFault::Direction: ram[2] = 1; break;
    case ReplyFault::Sum: ram[replyLast + 1] = static_cast<uint8_t>(~sum); break;
    case ReplyFault::Length: ram[0] = 253; break;
    case ReplyFault::None: break;
    }
    fault_ = ReplyFault::None;
    // Bytes past the sum stay 0, and byte 1 comes out as x again.
    for (size_t i = 0; i < replyLast + 2; ++i) ram[i] = static_cast<uint8_t>(ram[i] ^ x);
    return true;
}

uint16_t SecureStore::AcceptImage(std::span<const uint8_t> image) {
    if (!imageExpected_ || !id_ || !header_) return kSecureNoSuchFunction;
    if (image.size() != kSecureImageSize) return kSecurePacketError;
    std::vector<uint8_t> plain(image.begin(), image.end());
    const auto key = KeyOf(*id_);
    // Deciphering 128 bytes at a time gives the same result as one call, since 128 is a whole
    // number of 8-byte blocks.
    for (size_t at = 0; at < plain.size(); at += kCipherStep) {
        SkipjackDecipher(std::span<uint8_t>(plain).subspan(at, kCipherStep), key);
    }
    // An environment image starts with its version, 1.1.
    if (plain[0] != 0x01 || plain[1] != 0x01) return kSecureVersionError;
    // The image stays expected after a failure, so another one can still be sent.
    environment_ = std::move(plain);
    imageExpected_ = false;
    return 0;
}

}  // namespace kivemu
