// The raw commands to the programmer (operation 32): one command block
// (target unit, command, payload) sent as it is, and its answer.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

constexpr size_t kMaxRawPayload = 30;

// The target unit the raw-command exports send to (RuvUcSet), kept between
// calls; 0 as the library is loaded.
uint8_t& RawCommandUnit();

// Sends one command to `unit` and returns the run's result; the answer's
// status code and block are in Run().results (rawStatus, rawReply), zero
// when the programmer gave none. A payload longer than kMaxRawPayload is
// refused with -1 and nothing is sent.
int RunRawCommand(uint8_t unit, uint8_t code, const uint8_t* payload, size_t length);

}  // namespace kiv
