// The secure side of a programmer: it stores the security-ID record a PC
// sends, takes the 128-byte header of a secure environment, deciphers it
// under the stored record's key and checks it, and answers each message with
// its status bits. Messages travel through the RAM buffer while the PC has
// set RAM usage 4: a request written there is replaced by the reply before
// the PC reads it back.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kivemu {

constexpr size_t kSecureRecordSize = 124;
constexpr size_t kSecureHeaderSize = 128;
constexpr size_t kSecureImageSize = 10240;
constexpr uint8_t kSecureRamUsage = 4;

// Status bits of a reply.
enum SecureStatus : uint16_t {
    kSecurePacketError = 1,
    kSecureEepromError = 2,
    kSecureAntiScan = 4,
    kSecureWrongId = 8,
    kSecureWrongPassword = 16,
    kSecureWrongBatch = 32,
    kSecureCounterError = 64,
    kSecureNoSuchFunction = 128,
    kSecureVersionError = 512,
};

// Skipjack in electronic code book, 16-bit words low byte first, both ways:
// the firmware deciphers what the PC enciphered.
void SkipjackEncipher(std::span<uint8_t> data, std::span<const uint8_t, 10> key);
void SkipjackDecipher(std::span<uint8_t> data, std::span<const uint8_t, 10> key);

class SecureStore {
public:
    // How the next reply is spoiled, for the PC's checks.
    enum class ReplyFault { None, Direction, Sum, Length };

    // When the RAM holds a request, carries it out and writes the reply over
    // it; false when there is no request there. `text` gets a description.
    bool Serve(std::array<uint8_t, 256>& ram, std::string* text);

    // The enciphered image behind an accepted header: deciphered with the
    // header's key and checked; the status bits of the outcome.
    uint16_t AcceptImage(std::span<const uint8_t> image);
    // An accepted header asked for its image and it has not come yet.
    bool ImageExpected() const { return imageExpected_; }

    const std::optional<std::array<uint8_t, kSecureRecordSize>>& SecurityId() const { return id_; }
    // The deciphered header of the last accepted secure environment.
    const std::optional<std::array<uint8_t, kSecureHeaderSize>>& Header() const { return header_; }
    // The deciphered environment image, once one was accepted.
    const std::vector<uint8_t>& Environment() const { return environment_; }
    uint32_t MessagesServed() const { return served_; }

    // Test hooks, each used up by the next request: answer with this status
    // whatever the request holds; spoil the reply.
    void ForceNextStatus(uint16_t status) { forcedStatus_ = status; }
    void SpoilNextReply(ReplyFault fault) { fault_ = fault; }

private:
    uint16_t StoreId(std::span<const uint8_t> payload);
    uint16_t CheckHeader(std::span<const uint8_t> payload, std::vector<uint8_t>* replyPayload);

    std::optional<std::array<uint8_t, kSecureRecordSize>> id_;
    std::optional<std::array<uint8_t, kSecureHeaderSize>> header_;
    std::vector<uint8_t> environment_;
    bool imageExpected_ = false;
    uint32_t served_ = 0;
    std::optional<uint16_t> forcedStatus_;
    ReplyFault fault_ = ReplyFault::None;
};

}  // namespace kivemu
