// The cipher, the security-ID record, the SEC_ID record, the framed messages
// and the status table, below the exports.
#include <gtest/gtest.h>
#include <md5.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/secure_records.h"
#include "files/skipjack.h"
#include "secure_params.h"
#include "secure_store.h"

namespace secure_test {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Skipjack, PublishedVectorInLowByteFirstWords) {
    const std::array<uint8_t, 10> key = {0x00, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    // Plaintext words 3322 1100 ddcc bbaa, each stored low byte first.
    Bytes block = {0x22, 0x33, 0x00, 0x11, 0xcc, 0xdd, 0xaa, 0xbb};
    kiv::SkipjackEncrypt(block, key);
    // The cipher text is checked in the same low-byte-first word order as the plaintext, straight
    // after the block is encrypted in place.
    EXPECT_EQ(block, (Bytes{0x87, 0x25, 0xe2, 0xca, 0x12, 0x7a, 0x00, 0xd3}));
    // The emulator's firmware deciphers it back.
    kivemu::SkipjackDecipher(block, key);
    EXPECT_EQ(block, (Bytes{0x22, 0x33, 0x00, 0x11, 0xcc, 0xdd, 0xaa, 0xbb}));
}

TEST(Skipjack, EveryBlockOnItsOwnAndATailUntouched) {
    const std::array<uint8_t, 10> key = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '0', '1'};
    // 16 zero blocks give 16 equal cipher blocks: no chaining, counter and
    // key index start again in each block.
    Bytes zeros(128, 0);
    kiv::SkipjackEncrypt(zeros, key);
    // Block 0 is the reference, and each block b from 1 to 15 is compared with bytes 0 to 7, so
    // 128 zero bytes must give one repeated 8-byte pattern.
    for (size_t b = 1; b < 16; ++b) {
        EXPECT_TRUE(std::equal(zeros.begin(), zeros.begin() + 8, zeros.begin() + 8 * b)) << "block " << b;
    }
    // Without this check, a cipher that left zeros as they were would also pass the loop above.
    EXPECT_NE(Bytes(zeros.begin(), zeros.begin() + 8), Bytes(8, 0));
    // A tail shorter than a block stays plain.
    Bytes odd(13, 0x5A);
    // 13 bytes are one whole block and a 5-byte tail. The whole block must match an 8-byte run of
    // the same bytes encrypted alone.
    kiv::SkipjackEncrypt(odd, key);
    Bytes whole(8, 0x5A);
    kiv::SkipjackEncrypt(whole, key);
    EXPECT_EQ(Bytes(odd.begin(), odd.begin() + 8), whole);
    EXPECT_EQ(Bytes(odd.begin() + 8, odd.end()), Bytes(5, 0x5A));
    // Library and emulator agree on arbitrary data both ways.
    Bytes data(64);
    // Bytes wrap modulo 256. For example, i = 7 gives 7·37 + 11 = 270, which is stored as 14.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    Bytes ours = data, theirs = data;
    kiv::SkipjackEncrypt(ours, key);
    kivemu::SkipjackEncipher(theirs, key);
    EXPECT_EQ(ours, theirs);
    kivemu::SkipjackDecipher(ours, key);
    EXPECT_EQ(ours, data);
}

TEST(Skipjack, GUsesFourKeyBytesOfItsStepModuloTen) {
    std::array<uint8_t, 10> key{};
    // Step 2 reads key bytes 8, 9, 0, 1: changing byte 5 leaves it alone,
    // changing byte 9 does not.
    const uint16_t base = kiv::SkipjackG(0x1234, 2, key);
    key[5] = 0xFF;
    EXPECT_EQ(kiv::SkipjackG(0x1234, 2, key), base);
    // Byte 5 is still 0xFF here, and it was just shown to have no effect, so any change in the
    // result comes from byte 9.
    key[9] = 0xFF;
    EXPECT_NE(kiv::SkipjackG(0x1234, 2, key), base);
}

TEST(SecIdRecord, FieldsAtTheirOffsets) {
    const SecureEnvParams p = Params("IDENT-0123456789", "secret-key-ABCDE", 8);
    // The second argument lands in the 16-bit field at offset 4. The rest comes from the parameter
    // block that Params builds with mask 8.
    const kiv::SecIdRecord r = kiv::BuildSecIdRecord(p, 0x1F);
    EXPECT_EQ(r[0], 'B');
    EXPECT_EQ(r[1], 'L');
    EXPECT_EQ(Le16(r, 2), 0x0101);
    EXPECT_EQ(Le16(r, 4), 0x1F);
    EXPECT_EQ(std::memcmp(&r[6], "IDENT-0123456789", 16), 0);
    EXPECT_EQ(std::memcmp(&r[22], "secret-key-ABCDE", 16), 0);
    // Only the low 16 bits of V1 (0xABCD1234) are kept, which gives 0x1234.
    EXPECT_EQ(Le16(r, 38), 0x1234);
    EXPECT_EQ(Le32(r, 40), 0x01020304u);
    EXPECT_EQ(std::memcmp(&r[44], p.F, 64), 0);
    // V3, V4 and V6 each give only their low byte, so 0x1111117A becomes 0x7A, and likewise at
    // offsets 109 and 114. V5 at offset 110 keeps all 32 bits.
    EXPECT_EQ(r[108], 0x7A);
    EXPECT_EQ(r[109], 0x7B);
    EXPECT_EQ(Le32(r, 110), 0xCAFEF00Du);
    EXPECT_EQ(r[114], 0x7C);
    // Offsets 115 to the end are nine zero bytes, so the record is 124 bytes long.
    EXPECT_EQ(Bytes(r.begin() + 115, r.end()), Bytes(9, 0));
}

TEST(SecIdFile, RecordHoldsTextsAndDigestsAndReadsBackTextTwoAndValue) {
    uint8_t abc[16];
    MD5_CTX c;
    MD5Init(&c);
    MD5Update(&c, reinterpret_cast<const uint8_t*>("abc"), 3);
    MD5Final(abc, &c);
    const uint8_t expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                  0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    // The digest library is checked against the known digest of "abc" before it serves as the
    // reference below.
    ASSERT_EQ(std::memcmp(abc, expected, 16), 0);

    SecIdFileFields f{};
    std::strcpy(f.Text1, "first text longer than sixteen");
    std::strcpy(f.Text2, "second");
    std::strcpy(f.Text3, "abc");
    std::memset(f.Text4, 'z', sizeof f.Text4);  // no terminator: read up to the field's end
    f.Value = 0x12345678;
    const auto r = kiv::EncodeSecIdFile(f);
    EXPECT_EQ(r[0], 'S');
    EXPECT_EQ(r[1], 'I');
    EXPECT_EQ(Le16(r, 2), 1);
    // Text 1 is cut to its first 16 characters, and byte 20 stays zero although the source text
    // goes on.
    EXPECT_EQ(std::memcmp(&r[4], "first text longe", 16), 0);
    EXPECT_EQ(r[20], 0);
    EXPECT_EQ(std::memcmp(&r[21], "second\0\0\0\0\0\0\0\0\0\0\0", 17), 0);
    // Text 3 is hashed only up to its terminator, three bytes here. Text 4 below is hashed over
    // all 64 bytes.
    EXPECT_EQ(std::memcmp(&r[38], expected, 16), 0);
    uint8_t z64[16];
    MD5Init(&c);
    MD5Update(&c, reinterpret_cast<const uint8_t*>(f.Text4), 64);
    MD5Final(z64, &c);
    EXPECT_EQ(std::memcmp(&r[54], z64, 16), 0);
    // Only the low 16 bits of the value are kept, so 0x12345678 is stored as 0x5678, and decoding
    // gives back the same 0x5678.
    EXPECT_EQ(Le16(r, 70), 0x5678);
    // Offsets 72 to 75 are zero, which makes the record 76 bytes long.
    EXPECT_EQ(Bytes(r.begin() + 72, r.end()), Bytes(4, 0));

    SecIdFileFields back;
    // The 0x77 fill shows which fields decoding writes: text 2 and the value are set, and texts 1
    // and 3 are cleared to empty.
    std::memset(&back, 0x77, sizeof back);
    ASSERT_TRUE(kiv::DecodeSecIdFile(r, back));
    EXPECT_STREQ(back.Text2, "second");
    EXPECT_EQ(back.Value, 0x5678u);
    EXPECT_EQ(back.Text1[0], 0);  // text 1 and the digests do not come back
    EXPECT_EQ(back.Text3[0], 0);

    auto bad = r;
    bad[1] = 'X';
    SecIdFileFields untouched;
    std::memset(&untouched, 0x77, sizeof untouched);
    // A wrong tag byte at offset 1 makes decoding fail before it writes anything into the output.
    EXPECT_FALSE(kiv::DecodeSecIdFile(bad, untouched));
    EXPECT_EQ(static_cast<uint8_t>(untouched.Text2[0]), 0x77);
}

TEST(SecureFrame, RequestLayoutSumAndXor) {
    kiv::SecureFrame frame;
    frame.fill(0xCC);
    const Bytes payload = {1, 2, 3};
    ASSERT_EQ(kiv::BuildSecureFrame(frame, 4, {}, 0), 7u);
    // The layout is: length byte (total minus two), zero, one, zero, zero, type, payload, then the
    // sum of every byte after the length byte. For type 4 with no payload that sum is 0+1+0+0+4 =
    // 5.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 7), (Bytes{5, 0, 1, 0, 0, 4, 5}));
    ASSERT_EQ(kiv::BuildSecureFrame(frame, 2, payload, 0), 10u);
    // With payload 1, 2, 3 the length byte is 3+5 = 8 and the sum is 1+2+1+2+3 = 9. The bytes
    // after the frame are zeroed over the 0xCC fill.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 10), (Bytes{8, 0, 1, 0, 0, 2, 1, 2, 3, 9}));
    EXPECT_EQ(Bytes(frame.begin() + 10, frame.end()), Bytes(frame.size() - 10, 0));
    // The sum is taken before the XOR, which covers the frame only.
    ASSERT_EQ(kiv::BuildSecureFrame(frame, 2, payload, 0x5A), 10u);
    const Bytes plain = {8, 0, 1, 0, 0, 2, 1, 2, 3, 9};
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(frame[i], plain[i] ^ 0x5A) << i;
    EXPECT_EQ(frame[10], 0);
    // 248 payload bytes would make a 255-byte frame, which is refused with 0. 247 bytes give 247+7
    // = 254.
    EXPECT_EQ(kiv::BuildSecureFrame(frame, 2, Bytes(248, 0), 0), 0u);
    EXPECT_EQ(kiv::BuildSecureFrame(frame, 2, Bytes(247, 0), 0), 254u);
}

// Builds a reply in the form the parser expects: length byte payload+5, a zero, direction 0,
// status low byte then high byte, 2, the payload, then the sum of the bytes after the length byte.
// The XOR then covers every byte, the sum included.
Bytes Reply(uint16_t status, const Bytes& payload, uint8_t xorByte = 0) {
    Bytes r = {static_cast<uint8_t>(payload.size() + 5), 0, 0, static_cast<uint8_t>(status),
               static_cast<uint8_t>(status >> 8), 2};
    r.insert(r.end(), payload.begin(), payload.end());
    uint8_t sum = 0;
    for (size_t i = 1; i < r.size(); ++i) sum = static_cast<uint8_t>(sum + r[i]);
    r.push_back(sum);
    for (uint8_t& b : r) b ^= xorByte;
    return r;
}

TEST(SecureFrame, ReplyAcceptedOnlyWhenWholeAndSummed) {
    struct Row {
        const char* what;
        Bytes bytes;
        uint8_t xorByte;
        bool ok;
    };
    Bytes direction = Reply(0, {});
    // Byte 2 holds the direction, and a reply must carry 0 there.
    direction[2] = 1;
    Bytes badSum = Reply(0, {0x20});
    badSum.back() ^= 1;
    Bytes cut = Reply(0, {1, 2, 3});
    cut.pop_back();
    Bytes tooLong = Reply(0, {});
    tooLong[0] = 253;
    const Row rows[] = {
        {"plain", Reply(0x10, {0x20, 0x21}), 0, true},
        {"scrambled", Reply(0x10, {0x20, 0x21}, 0xA5), 0xA5, true},
        {"direction 1", direction, 0, false},
        {"sum", badSum, 0, false},
        {"shorter than its length byte", cut, 0, false},
        {"length 253", tooLong, 0, false},
        {"length below the header", Bytes{4, 0, 0, 0, 0, 0}, 0, false},
        {"empty", Bytes{}, 0, false},
    };
    for (const Row& row : rows) {
        kiv::SecureReply reply;
        // The parser is given the XOR byte and undoes it, so the plain reply and the scrambled one
        // both yield status 0x10 and payload 0x20, 0x21.
        EXPECT_EQ(kiv::ParseSecureReply(row.bytes, row.xorByte, reply), row.ok) << row.what;
        if (row.ok) {
            EXPECT_EQ(reply.status, 0x10) << row.what;
            EXPECT_EQ(reply.payload, (Bytes{0x20, 0x21})) << row.what;
        }
    }
}

TEST(SecureStatus, SingleKnownBitsMapAndTheRestIsUnknown) {
    struct Row {
        uint16_t status;
        int result;
    };
    // Zero maps to 0. Bits 0 to 7 and bit 9 each map to a result of their own. Bit 8 alone, bit 10
    // alone and the tested combinations of several bits all fall to 53.
    const Row rows[] = {{0, 0},      {1, 46},     {2, 47},     {4, 48},     {8, 49},      {16, 50},
                        {32, 51},    {64, 43},    {128, 45},   {512, 52},   {256, 53},    {3, 53},
                        {0x0003, 53}, {0x0210, 53}, {1024, 53}, {0xFFFF, 53}};
    for (const Row& row : rows) EXPECT_EQ(kiv::MapSecureStatusToResult(row.status), row.result) << row.status;
}

TEST(SecureFrame, PayloadSizeOfEachType) {
    for (int type = 0; type < 256; ++type) {
        // Types 1 and 2 carry 128 payload bytes and types 4, 10 and 11 carry none. Every other
        // byte value gives -1, and the loop checks all 256 of them.
        const int expected = (type == 1 || type == 2) ? 128 : (type == 4 || type == 10 || type == 11) ? 0 : -1;
        EXPECT_EQ(kiv::SecurePayloadSize(static_cast<uint8_t>(type)), expected) << type;
    }
}

}  // namespace
}  // namespace secure_test
