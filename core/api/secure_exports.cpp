// Secure programming: the security ID sent to the programmer, the secure
// environment file made and transferred, and the SEC_ID file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/callbacks.h"
#include "api/environment_transfer.h"
#include "api/export_guard.h"
#include "api/secure_messages.h"
#include "engine/runner.h"
#include "files/secure_environment.h"
#include "files/secure_records.h"
#include "kiv_api.h"
#include "platform/file_util.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"

namespace kiv {
namespace {

// Option word passed to BuildSecIdRecord when the ID is sent to the programmer.
constexpr uint16_t kSendIdOptionWord = 31;

struct SecureExportState {
    // The last parameter block sent (its text B is the cipher key) and the
    // last header transferred; cleared, not just dropped, on reset.
    SecureEnvParams sentParams{};
    uint8_t sentHeader[kSecureHeaderSize] = {};
};

SecureExportState& Secure() {
    // One state for the whole library, shared by the send and transfer paths and cleared by
    // ResetSecureExportState.
    static SecureExportState state;
    return state;
}

int Finish(int result) {
    // Only nonzero results are recorded; success leaves the last result as it was.
    if (result != 0) SetLastResult(result);
    return result;
}

void KIV_CALL SilentProgress(int32_t, const char*, const char*, const char*, int32_t, int32_t, int32_t,
                             const char*) {}

// The progress display stays quiet while a secure message runs.
class QuietProgress {
public:
    // Saves the current callback and installs the silent one. The destructor puts it back on every
    // way out of the scope, early returns and exceptions included.
    QuietProgress() : saved_(Callbacks().testWindow) { Callbacks().testWindow = SilentProgress; }
    ~QuietProgress() { Callbacks().testWindow = saved_; }
    // Copying is deleted so the saved callback is restored only once.
    QuietProgress(const QuietProgress&) = delete;
    QuietProgress& operator=(const QuietProgress&) = delete;

private:
    KivTestWindowCallback saved_;
};

// Buffers that held key material or plain environment bytes are cleared on
// every path out.
struct ClearOnExit {
    // Holds a reference, so the owner's vector is cleared when this object leaves scope, whatever
    // the return path.
    std::vector<uint8_t>& bytes;
    ~ClearOnExit() { ClearSecret(bytes); }
};

int SendSecurityId(const SecureEnvParams& params) {
    SecureExportState& s = Secure();
    // The parameters are kept before the exchange, so they stay stored even when sending fails.
    std::memcpy(static_cast<void*>(&s.sentParams), &params, sizeof params);
    SecIdRecord record = BuildSecIdRecord(params, kSendIdOptionWord);
    uint8_t payload[kSecureHeaderSize] = {};
    // The record goes at the front of the zero-filled 128-byte payload.
    std::memcpy(payload, record.data(), record.size());
    // The local copies of the record are cleared as soon as the payload no longer needs them.
    ClearSecret(record);
    SecureReply reply;
    const int result = ExchangeSecureFrame(kSecureSendId, payload, reply);
    ClearSecret(payload);
    // A failed exchange is returned without Finish, so it is not recorded here as the last result.
    if (result != 0) return result;
    // The programmer's status is mapped to a result code and recorded if nonzero.
    return Finish(MapSecureStatusToResult(reply.status));
}

int CreateSecureEnvironment(const SecureEnvParams& params, const char* envPath, const char* outPath) {
    std::vector<uint8_t> plain;
    ClearOnExit clearPlain{plain};
    // An image is built only when OptionMask is nonzero and its option word has the environment
    // bit. Otherwise `plain` stays empty for MakeSecureEnvironment.
    const bool withEnvironment = params.OptionMask != 0 &&
                                 (SecureOptionWord(params.OptionMask) & kSecureOptionEnvironment) != 0;
    if (withEnvironment) {
        if (envPath == nullptr || envPath[0] == '\0') {
            SetLastErrorText2("Environment file error", "(no environment file named)");
            return Finish(kResultEnvironmentFileError);
        }
        if (const int r = BuildPlainEnvironmentImage(envPath, plain); r != 0) return Finish(r);
    }
    std::vector<uint8_t> file;
    if (const int r = MakeSecureEnvironment(params, plain, file); r != 0) return Finish(r);
    // A null output path is passed on as an empty string.
    return Finish(WriteSecureEnvironmentFile(outPath == nullptr ? std::string() : std::string(outPath), file));
}

int TransferSecureEnvironment(const char* path) {
    std::vector<uint8_t> file;
    if (const int r = ReadSecureEnvironmentFile(path == nullptr ? std::string() : std::string(path), file);
        r != 0) {
        return Finish(r);
    }
    // Not wrapped in Finish; TransferSecureEnvironmentBytes records its own failures.
    return TransferSecureEnvironmentBytes(file);
}

// The SEC_ID file is written whole or not at all.
int CreateSecIdFile(const SecIdFileFields& fields, const char* path) {
    if (path == nullptr || path[0] == '\0') {
        SetLastErrorText2("Can't open file for writing", "(no file named)");
        // The SEC_ID functions report 1 on failure, not a result code, and leave the last result
        // alone.
        return 1;
    }
    const auto record = EncodeSecIdFile(fields);
    const std::string_view content(reinterpret_cast<const char*>(record.data()), record.size());
    // Digests of the passwords: readable by the owner only.
    if (WriteFileAtomically(path, content, FileSecrecy::Secret) == WriteOutcome::Written) return 0;
    // errno is read straight after the failed write. Only out-of-space, I/O, file-too-big and
    // quota errors count as save errors; any other error is reported as an open failure.
    const int error = errno;
    const bool couldNotOpen = error != ENOSPC && error != EIO && error != EFBIG && error != EDQUOT;
    SetLastErrorText2(couldNotOpen ? "Can't open file for writing" : "Error occured while saving SEC_ID file", path);
    return 1;
}

int ReadSecIdFile(SecIdFileFields& fields, const char* path) {
    if (path == nullptr || path[0] == '\0') {
        SetLastErrorText2("Can't open file", "(no file named)");
        return 1;
    }
    uint32_t size = 0;
    // fopen is tried only when the size could be read, and both failures share the same message.
    std::FILE* f = GetFileSize32(path, &size) ? std::fopen(path, "rb") : nullptr;
    if (f == nullptr) {
        SetLastErrorText2("Can't open file", path);
        return 1;
    }
    std::array<uint8_t, kSecIdFileSize> record{};
    const size_t got = std::fread(record.data(), 1, record.size(), f);
    std::fclose(f);
    // The record is the file's first 76 bytes; what follows is not read.
    if (size < kSecIdFileSize || got != record.size()) {
        SetLastErrorText2("Error reading SEC_ID file", path);
        return 1;
    }
    // A record of the right size that does not decode gets a message of its own.
    if (!DecodeSecIdFile(record, fields)) {
        SetLastErrorText2("Invalid or corrupted SEC_ID file", path);
        return 1;
    }
    return 0;
}

}  // namespace

int TransferSecureEnvironmentBytes(std::span<const uint8_t> file) {
    // The 128-byte header and an image of whole kilobytes (none at all for
    // a header that carries no environment).
    if (file.size() < kSecureHeaderSize || file.size() % 1024 != kSecureHeaderSize) {
        // For example, 128 bytes (header only) and 1152 bytes pass, while 1100 bytes gets this
        // message.
        FormatLastErrorText("Environment file error: a secure environment is 128 bytes and whole kilobytes, not %zu",
                            file.size());
        return Finish(kResultEnvironmentFileError);
    }
    SecureExportState& s = Secure();
    // The header is kept before the exchange, even if the exchange then fails.
    std::memcpy(s.sentHeader, file.data(), kSecureHeaderSize);
    SecureReply reply;
    int result = kResultOk;
    {
        QuietProgress quiet;
        // Only the 128-byte header goes in this frame, with progress silenced just for it.
        result = ExchangeSecureFrame(kSecureSendHeader, file.first(kSecureHeaderSize), reply);
    }
    // A failed exchange is returned unrecorded, as in SendSecurityId.
    if (result != 0) return result;
    if (const int mapped = MapSecureStatusToResult(reply.status); mapped != 0) return Finish(mapped);
    // The first reply byte tells whether the programmer wants an environment; an empty reply or a
    // clear bit ends in success without sending the image.
    if (reply.payload.empty() || (reply.payload[0] & kSecureOptionEnvironment) == 0) return kResultOk;
    // A header alone carries no environment to send.
    if (file.size() == kSecureHeaderSize) return kResultOk;
    // Everything after the header is sent as the image.
    return SendSecureImage(file.subspan(kSecureHeaderSize));
}

void ResetSecureExportState() {
    SecureExportState& s = Secure();
    // The parameter block is overwritten byte by byte instead of being reassigned.
    ClearSecret(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&s.sentParams), sizeof s.sentParams));
    ClearSecret(s.sentHeader);
}

}  // namespace kiv

using namespace kiv;

KIV_API int KIV_CALL KivSecSendSecIdToPrg(const SecureEnvParams* params) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        // A null block is recorded as invalid parameters.
        if (params == nullptr) return Finish(kResultInvalidParameters);
        // Refused before any secure message is built while an operation runs.
        if (IsOperationActive()) return kResultOperationInProgress;
        return SendSecurityId(*params);
    });
}

KIV_API int KIV_CALL KivSecCreateSecEnv(const SecureEnvParams* params, const char* envPath, const char* outPath) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        // There is no busy check here, unlike the send and transfer exports.
        if (params == nullptr) return Finish(kResultInvalidParameters);
        return CreateSecureEnvironment(*params, envPath, outPath);
    });
}

KIV_API int KIV_CALL KivSecTransferSecEnv(const char* path) {
    return GuardedExport<int>(kResultInvalidParameters, [&]() -> int {
        if (IsOperationActive()) return kResultOperationInProgress;
        return TransferSecureEnvironment(path);
    });
}

KIV_API int KIV_CALL KivCreateSecIdFile(const SecIdFileFields* fields, const char* path) {
    // A fallback of 1 matches the 0/1 convention of the SEC_ID functions.
    return GuardedExport<int>(1, [&] {
        if (fields == nullptr) {
            SetLastErrorText("Invalid function parameters");
            return 1;
        }
        return CreateSecIdFile(*fields, path);
    });
}

KIV_API int KIV_CALL KivReadSecIdFile(SecIdFileFields* fields, const char* path) {
    return GuardedExport<int>(1, [&] {
        // A null fields pointer gives 1 with a message; the last result is not touched.
        if (fields == nullptr) {
            SetLastErrorText("Invalid function parameters");
            return 1;
        }
        return ReadSecIdFile(*fields, path);
    });
}
