/*
 * Builds, writes and reads the enciphered secure environment file. MakeSecureEnvironment lays the
 * security-ID record into a zeroed header, fills the body with the plain image or with random
 * bytes, and enciphers everything in 128-byte steps under a key taken from the record, then clears
 * the key and the record. WriteSecureEnvironmentFile and ReadSecureEnvironmentFile move the bytes
 * to and from disk. Each of them reports a failure through the last-error text together with a
 * result code.
 */
#include "files/secure_environment.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string.h>

#include "files/skipjack.h"
#include "platform/file_util.h"
#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "platform/secret_random.h"

namespace kiv {
namespace {

// A FILE that is closed on every path out.
struct FileCloser {
    std::FILE* f = nullptr;
    ~FileCloser() {
        if (f != nullptr) std::fclose(f);
    }
};

// Sets the two-part error text and returns the environment-file code, so every open and read
// failure ends the same way.
int EnvironmentFailure(const char* head, const std::string& path) {
    SetLastErrorText2(head, path.c_str());
    return kResultEnvironmentFileError;
}

}  // namespace

void ClearSecret(std::span<uint8_t> bytes) {
    // Unlike a plain memset, explicit_bzero is not dropped by the optimizer when the memory is
    // never read again.
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

// The exclusive bit wins over all others: a mask with the exclusive and counters bits gives the
// exclusive bit alone. Otherwise only the counters and environment bits pass, and any other bits
// are dropped.
uint16_t SecureOptionWord(uint32_t mask) {
    if (mask == 0) return 0;
    if ((mask & kSecureOptionExclusive) != 0) return static_cast<uint16_t>(kSecureOptionExclusive);
    return static_cast<uint16_t>(mask & (kSecureOptionCounters | kSecureOptionEnvironment));
}

int MakeSecureEnvironment(const SecureEnvParams& params, std::span<const uint8_t> plainImage,
                          std::vector<uint8_t>& out) {
    out.clear();
    if (params.OptionMask == 0) {
        SetLastErrorText("Security feature: empty mask for secure environment");
        return kResultSecureMaskEmpty;
    }
    const uint16_t option = SecureOptionWord(params.OptionMask);
    const bool withEnvironment = (option & kSecureOptionEnvironment) != 0;
    // This is checked before any record or key exists, so a short image leaves out empty and
    // nothing has to be cleared.
    if (withEnvironment && plainImage.size() < kSecureImageSize) {
        SetLastErrorText2("Read file error", "the environment image is shorter than 10240 bytes");
        return kResultEnvironmentFileError;
    }
    std::vector<uint8_t> file(kSecureEnvironmentSize, 0);
    SecIdRecord record = BuildSecIdRecord(params, option);
    std::memcpy(file.data(), record.data(), record.size());
    if (withEnvironment) {
        std::memcpy(file.data() + kSecureHeaderSize, plainImage.data(), kSecureImageSize);
    } else if (!FillSecretRandom(file.data() + kSecureHeaderSize, file.size() - kSecureHeaderSize)) {
        // Enciphered under the same key as the header, bytes one could
        // guess would give the key away.
        ClearSecret(record);
        return kResultEnvironmentFileError;
    }
    std::array<uint8_t, kSkipjackKeySize> key{};
    std::memcpy(key.data(), &record[kSecIdTextB], key.size());
    ClearSecret(record);
    // The 10368 bytes make 81 steps of 128, and each step is enciphered in place.
    for (size_t at = 0; at < file.size(); at += kSecureCipherStep) {
        SkipjackEncrypt(std::span<uint8_t>(file).subspan(at, kSecureCipherStep), key);
    }
    ClearSecret(key);
    out = std::move(file);
    return 0;
}

int WriteSecureEnvironmentFile(const std::string& path, std::span<const uint8_t> bytes) {
    if (path.empty()) {
        SetLastErrorText2("File not written", "(no output file named)");
        return kResultFileSaveError;
    }
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (WriteFileAtomically(path, content, FileSecrecy::Secret) != WriteOutcome::Written) {
        SetLastErrorText2("File not written", path.c_str());
        return kResultFileSaveError;
    }
    return 0;
}

int ReadSecureEnvironmentFile(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    uint32_t size = 0;
    // The size is taken before the file is opened; the read below checks that it still holds.
    if (path.empty() || !GetFileSize32(path, &size)) return EnvironmentFailure("Open file error", path);
    FileCloser file{std::fopen(path.c_str(), "rb")};
    if (file.f == nullptr) return EnvironmentFailure("Open file error", path);
    // The 128-byte header and an image of whole kilobytes behind it.
    if (size < kSecureHeaderSize || size % 1024 != kSecureHeaderSize) {
        char detail[kLastErrorCapacity];
        std::snprintf(detail, sizeof detail, "%s is %u bytes, a secure environment is 128 bytes and whole kilobytes",
                      path.c_str(), static_cast<unsigned>(size));
        SetLastErrorText2("Environment file error", detail);
        return kResultEnvironmentFileError;
    }
    std::vector<uint8_t> bytes(size);
    // One byte more than expected is asked for: a file that grew since its
    // size was taken is refused too.
    uint8_t extra = 0;
    // The second fread must return 0. Getting one more byte means the file is now longer than the
    // size taken earlier.
    if (std::fread(bytes.data(), 1, bytes.size(), file.f) != bytes.size() || std::fread(&extra, 1, 1, file.f) != 0) {
        return EnvironmentFailure("Read file error", path);
    }
    out = std::move(bytes);
    return 0;
}

}  // namespace kiv
