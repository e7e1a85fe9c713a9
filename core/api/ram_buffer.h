// The programmer-RAM exports' switch for the secure messages, and their
// copy of the programmer's RAM.
#pragma once
#include <cstdint>
#include <span>

namespace kiv {

// Whether a write to the programmer's RAM is read back and compared (on as
// the library is loaded). The secure messages turn it off while a request
// goes: the programmer replaces the request with its reply.
void SetRamWritesReadBack(bool readBack);

// The library's copy of the programmer's RAM, as the exports write it.
std::span<uint8_t> RamImage();

}  // namespace kiv
