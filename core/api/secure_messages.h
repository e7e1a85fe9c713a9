// The library's side of the secure messages: one framed request written to
// the programmer's RAM buffer and its reply read back from it.
#pragma once
#include <cstdint>
#include <span>

#include "files/secure_records.h"

namespace kiv {

// Identifies the programmer, sends the request of `type` with its payload
// (exactly the type's payload size) and reads the reply. Returns 0 with the
// reply filled, 45 for a type that does not exist (nothing sent), 46 for a
// malformed reply, or the result of the identification or RAM call that
// failed.
int ExchangeSecureFrame(uint8_t type, std::span<const uint8_t> payload, SecureReply& reply);

// The transfer of a whole secure environment file's bytes (exactly 10368):
// its header as message 2, then, when the programmer's reply asks for it, the
// enciphered image. 0, or the result that ended it.
int TransferSecureEnvironmentBytes(std::span<const uint8_t> file);

// Sends the enciphered image behind a secure header that the programmer
// accepted, the way a plain environment goes (operation 21, then 25), with
// the status line naming a secure environment. The last result.
int SendSecureImage(std::span<const uint8_t> image);

void ResetSecureExportState();

}  // namespace kiv
