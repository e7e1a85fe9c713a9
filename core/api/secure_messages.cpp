#include "api/secure_messages.h"

#include <algorithm>

#include "api/environment_transfer.h"
#include "files/secure_environment.h"
#include "kiv_api.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "api/ram_buffer.h"

namespace kiv {
namespace {

constexpr uint8_t kRamUsageSecure = 4;
constexpr uint8_t kRamUsageNone = 0;
// The library does not scramble its messages.
constexpr uint8_t kXorByte = 0;

// The RAM writes of a secure request are not read back: the programmer
// replaces the request with its reply.
struct NoReadBack {
    NoReadBack() { SetRamWritesReadBack(false); }
    ~NoReadBack() { SetRamWritesReadBack(true); }
    NoReadBack(const NoReadBack&) = delete;
    NoReadBack& operator=(const NoReadBack&) = delete;
};

// A request may carry the security-ID record, whose text B is the cipher
// key: neither the frame nor the library's copy of the programmer RAM keeps
// it once the exchange is over, whatever its outcome.
class ClearedRequest {
public:
    explicit ClearedRequest(SecureFrame& frame) : frame_(frame) {}
    ~ClearedRequest() {
        ClearSecret(frame_);
        ClearSecret(RamImage());
    }
    ClearedRequest(const ClearedRequest&) = delete;
    ClearedRequest& operator=(const ClearedRequest&) = delete;

private:
    SecureFrame& frame_;
};

}  // namespace

int ExchangeSecureFrame(uint8_t type, std::span<const uint8_t> payload, SecureReply& reply) {
    reply = SecureReply{};
    const int size = SecurePayloadSize(type);
    if (size < 0 || static_cast<size_t>(size) != payload.size()) {
        SetLastErrorText("Security feature: function does not exist");
        return kResultSecurityNoSuchFunction;
    }
    ProgrammerInfoSingle info{};
    if (const int r = KivDllGetInfoSingle(&info); r != 0) return r;

    SecureFrame frame{};
    ClearedRequest cleared(frame);
    const size_t length = BuildSecureFrame(frame, type, payload, kXorByte);
    if (const int r = KivRamUsage(0, 0, 0, 0, kRamUsageSecure); r != 0) return r;
    {
        NoReadBack quiet;
        if (const int r = KivRamBufWrite(frame.data(), 0, static_cast<uint32_t>(length)); r != 0) return r;
    }
    SecureFrame answer{};
    if (const int r = KivRamBufRead(answer.data(), 0, 1); r != 0) return r;
    const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>((answer[0] ^ kXorByte) + 2), 255);
    if (const int r = KivRamBufRead(answer.data(), 0, count); r != 0) return r;
    if (const int r = KivRamUsage(0, 0, 0, 0, kRamUsageNone); r != 0) return r;
    if (!ParseSecureReply(std::span<const uint8_t>(answer.data(), count), kXorByte, reply)) {
        SetLastErrorText("Security feature: packet error");
        SetLastResult(kResultSecurityPacketError);
        return kResultSecurityPacketError;
    }
    return kResultOk;
}

int SendSecureImage(std::span<const uint8_t> image) {
    return SendEnvironmentImage(std::vector<uint8_t>(image.begin(), image.end()), true);
}

}  // namespace kiv
