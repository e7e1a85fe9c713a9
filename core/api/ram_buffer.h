// The programmer-RAM exports' switch for the secure messages.
#pragma once

namespace kiv {

// Whether a write to the programmer's RAM is read back and compared (on as
// the library is loaded). The secure messages turn it off while a request
// goes: the programmer replaces the request with its reply.
void SetRamWritesReadBack(bool readBack);

}  // namespace kiv
