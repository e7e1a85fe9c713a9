// The programmer's secure store: security IDs kept, secure headers deciphered
// and checked, replies written over the requests in the RAM buffer, and the
// hooks that make it answer each failure.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "emulator_fixture.h"
#include "secure_store.h"

namespace kivemu_test {
namespace {

using Bytes = std::vector<uint8_t>;
using Ram = std::array<uint8_t, 256>;

// A security-ID record as a PC builds it: "BL", version 1.1, option word,
// text A at 6 and text B (whose first ten bytes are the key) at 22.
Bytes Record(const char* textA, const char* textB, uint16_t option, uint16_t version = 0x0101) {
    // The record is 124 bytes. The version goes little-endian into bytes 2..3, only the option
    // word's low byte is written at 4 (byte 5 stays 0), and strncpy copies at most 16 bytes of
    // each text, without a terminator if a text fills all 16.
    Bytes r(124, 0);
    r[0] = 'B';
    r[1] = 'L';
    r[2] = static_cast<uint8_t>(version);
    r[3] = static_cast<uint8_t>(version >> 8);
    r[4] = static_cast<uint8_t>(option);
    std::strncpy(reinterpret_cast<char*>(&r[6]), textA, 16);
    std::strncpy(reinterpret_cast<char*>(&r[22]), textB, 16);
    return r;
}

// The first ten bytes of "pass-phrase" and "pass-other" differ, so records with those texts give
// different keys.
std::array<uint8_t, 10> KeyOf(const Bytes& record) {
    std::array<uint8_t, 10> key{};
    std::memcpy(key.data(), &record[22], 10);
    return key;
}

// The record is padded to 128 bytes and enciphered in place with the key of keyRecord. A keyRecord
// other than the stored ID yields a header the store cannot decipher with its own key.
Bytes Header(const Bytes& record, const Bytes& keyRecord) {
    Bytes h = record;
    h.resize(128, 0);
    kivemu::SkipjackEncipher(h, KeyOf(keyRecord));
    return h;
}

// A request frame in the RAM, scrambled with x.
Ram Request(uint8_t type, const Bytes& payload, uint8_t x = 0, bool goodSum = true) {
    // Byte 0 holds the last frame index (payload size + 5), byte 2 is 1 for a request, byte 5 is
    // the type, and the payload starts at 6. The sum of bytes 1..last goes at last+1. For an empty
    // type-4 payload: last = 5, and the sum 1 + 4 = 5 sits at byte 6. Bytes 0..last+1 are then
    // XORed with x.
    Ram ram{};
    const size_t last = payload.size() + 5;
    ram[0] = static_cast<uint8_t>(last);
    ram[2] = 1;
    ram[5] = type;
    if (!payload.empty()) std::memcpy(&ram[6], payload.data(), payload.size());
    uint8_t sum = 0;
    for (size_t i = 1; i <= last; ++i) sum = static_cast<uint8_t>(sum + ram[i]);
    ram[last + 1] = goodSum ? sum : static_cast<uint8_t>(sum + 1);
    for (size_t i = 0; i < last + 2; ++i) ram[i] ^= x;
    return ram;
}

struct Reply {
    uint16_t status;
    Bytes payload;
};

// Byte 0 is unscrambled first to find how many bytes to undo. A reply must have byte 2 at 0 and a
// valid sum; its status is bytes 3..4, little-endian, and its payload runs from byte 6 through
// last.
Reply ReplyIn(const Ram& ram, uint8_t x = 0) {
    Ram plain = ram;
    const size_t last = static_cast<uint8_t>(ram[0] ^ x);
    for (size_t i = 0; i < last + 2; ++i) plain[i] ^= x;
    EXPECT_EQ(plain[2], 0);
    uint8_t sum = 0;
    for (size_t i = 1; i <= last; ++i) sum = static_cast<uint8_t>(sum + plain[i]);
    EXPECT_EQ(plain[last + 1], sum);
    return {static_cast<uint16_t>(plain[3] | (plain[4] << 8)), Bytes(plain.begin() + 6, plain.begin() + static_cast<long>(last + 1))};
}

// The request is built in a fresh RAM and the reply is read from that same RAM, because Serve
// writes its reply over the request.
uint16_t Send(kivemu::SecureStore& store, uint8_t type, const Bytes& payload, Bytes* replyPayload = nullptr) {
    Ram ram = Request(type, payload);
    EXPECT_TRUE(store.Serve(ram, nullptr));
    const Reply r = ReplyIn(ram);
    if (replyPayload != nullptr) *replyPayload = r.payload;
    return r.status;
}

// A 128-byte payload puts last at 133, so the frame still fits in the 256-byte RAM.
Bytes Padded(Bytes record) {
    record.resize(128, 0);
    return record;
}

TEST(SecureStore, KeepsTheIdAndChecksHeadersAgainstIt) {
    const Bytes id = Record("LINE-1", "pass-phrase", 31);
    struct Row {
        const char* what;
        Bytes header;
        uint16_t status;
    };
    // Only the first header passes: it needs the stored ID's text A, the ID's key, the same
    // version and a full 128 bytes.
    const Row rows[] = {
        {"made for this ID", Header(Record("LINE-1", "pass-phrase", 8), id), 0},
        {"another ID, same password", Header(Record("LINE-2", "pass-phrase", 8), id), kivemu::kSecureWrongId},
        {"another password", Header(Record("LINE-1", "pass-other", 8), Record("", "pass-other", 0)),
         kivemu::kSecureWrongPassword},
        {"another version", Header(Record("LINE-1", "pass-phrase", 8, 0x0102), id), kivemu::kSecureVersionError},
        {"shorter than a header", Bytes(100, 0), kivemu::kSecurePacketError},
    };
    // Each row starts from a new store, and before an ID is kept a header is answered with
    // kSecureWrongId.
    for (const Row& row : rows) {
        kivemu::SecureStore store;
        EXPECT_EQ(Send(store, 2, Padded(Record("LINE-1", "pass-phrase", 8))), kivemu::kSecureWrongId)
            << "no ID stored yet";
        ASSERT_EQ(Send(store, 1, Padded(id)), 0);
        ASSERT_TRUE(store.SecurityId().has_value());
        Bytes payload;
        EXPECT_EQ(Send(store, 2, row.header, &payload), row.status) << row.what;
        // A header is kept only when it is accepted.
        EXPECT_EQ(store.Header().has_value(), row.status == 0) << row.what;
        if (row.status == 0) {
            EXPECT_EQ(payload, Bytes{8}) << row.what;  // the option word's low byte
        }
    }
}

TEST(SecureStore, RequestsItCannotTakeAndTheHooks) {
    kivemu::SecureStore store;
    // Type 3 is not handled; type 4 is answered with status 0 and needs no payload.
    EXPECT_EQ(Send(store, 3, {}), kivemu::kSecureNoSuchFunction);
    EXPECT_EQ(Send(store, 4, {}), 0);
    EXPECT_EQ(Send(store, 1, Padded(Record("A", "B", 31, 0x0200))), kivemu::kSecureVersionError);
    Bytes notRecord = Padded(Record("A", "B", 31));
    notRecord[0] = 'X';
    EXPECT_EQ(Send(store, 1, notRecord), kivemu::kSecurePacketError);
    // A request with a bad sum is still taken and answered with a packet error. After that the
    // same RAM holds a reply (byte 2 is 0), so Serve declines it, as it does an all-zero RAM.
    Ram badSum = Request(4, {}, 0, false);
    ASSERT_TRUE(store.Serve(badSum, nullptr));
    EXPECT_EQ(ReplyIn(badSum).status, kivemu::kSecurePacketError);
    // A reply is not taken for a request.
    EXPECT_FALSE(store.Serve(badSum, nullptr));
    Ram empty{};
    EXPECT_FALSE(store.Serve(empty, nullptr));

    // A forced status applies to the next reply only.
    store.ForceNextStatus(0x0010);
    EXPECT_EQ(Send(store, 4, {}), 0x0010);
    EXPECT_EQ(Send(store, 4, {}), 0);  // used up

    // A scrambled request gets a reply scrambled the same way.
    Ram scrambled = Request(4, {}, 0x3C);
    ASSERT_TRUE(store.Serve(scrambled, nullptr));
    EXPECT_EQ(ReplyIn(scrambled, 0x3C).status, 0);

    // The spoiled reply leaves byte 2 at 1, so it still reads as a request.
    store.SpoilNextReply(kivemu::SecureStore::ReplyFault::Direction);
    Ram spoiled = Request(4, {});
    ASSERT_TRUE(store.Serve(spoiled, nullptr));
    EXPECT_EQ(spoiled[2], 1);
}

// The image is taken only after an ID and a header with option 40 have been accepted; option 8 is
// not enough. Eight bytes short gives a packet error, and a first byte of 3 gives a version error.
// Once accepted, the deciphered image is kept as the environment.
TEST(SecureStore, TakesTheImageOnlyAfterAHeaderThatAnnouncesIt) {
    const Bytes id = Record("LINE-1", "pass-phrase", 31);
    Bytes image(10240);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 3);
    image[0] = 1;
    image[1] = 1;
    Bytes enciphered = image;
    kivemu::SkipjackEncipher(enciphered, KeyOf(id));

    kivemu::SecureStore store;
    EXPECT_EQ(store.AcceptImage(enciphered), kivemu::kSecureNoSuchFunction);
    ASSERT_EQ(Send(store, 1, Padded(id)), 0);
    ASSERT_EQ(Send(store, 2, Header(Record("LINE-1", "pass-phrase", 8), id)), 0);
    EXPECT_EQ(store.AcceptImage(enciphered), kivemu::kSecureNoSuchFunction) << "the header did not announce one";
    ASSERT_EQ(Send(store, 2, Header(Record("LINE-1", "pass-phrase", 40), id)), 0);
    EXPECT_EQ(store.AcceptImage(Bytes(enciphered.begin(), enciphered.end() - 8)), kivemu::kSecurePacketError);
    Bytes wrongVersion = image;
    wrongVersion[0] = 3;
    kivemu::SkipjackEncipher(wrongVersion, KeyOf(id));
    EXPECT_EQ(store.AcceptImage(wrongVersion), kivemu::kSecureVersionError);
    EXPECT_EQ(store.AcceptImage(enciphered), 0);
    EXPECT_EQ(store.Environment(), image);
}

class SecureWireTest : public EmulatorTest {};

// Over the wire a request is answered only while RAM usage 4 is set.
TEST_F(SecureWireTest, ARequestIsAnsweredOnlyInSecureMode) {
    // The usage lambda sends command 7 with 13 bytes, the last being the RAM usage. The round trip
    // writes the request's 7 bytes (indices 0..6, the whole frame since last is 5) at RAM 0 and
    // reads 7 back: unchanged under usage 0, replaced by a reply under usage 4.
    StartServed(Options::ForProfile(Profile::Kiv2));
    const Ram request = Request(4, {});
    const Bytes frameBytes(request.begin(), request.begin() + 7);
    auto usage = [&](uint8_t mode) {
        return StatusOf(Frame(kAddr0, 7, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, mode}));
    };
    auto roundTrip = [&] {
        EXPECT_EQ(StatusOf(Frame(kAddr0, 4, {0, 0})), 0x11);
        EXPECT_EQ(StatusOf(Frame(kAddr0, 5, frameBytes)), 0x11);
        EXPECT_EQ(StatusOf(Frame(kAddr0, 4, {0, 0})), 0x11);
        return DataOf(Frame(kAddr0, 6, {7}));
    };
    ASSERT_EQ(usage(0), 0x11);
    DataReply plain = roundTrip();
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.data, frameBytes);
    ASSERT_EQ(usage(4), 0x11);
    DataReply secure = roundTrip();
    ASSERT_TRUE(secure.ok);
    EXPECT_EQ(secure.data[2], 0);   // a reply
    EXPECT_EQ(secure.data[5], 4);   // to message 4
}

}  // namespace
}  // namespace kivemu_test
