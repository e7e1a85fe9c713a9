// Fuse sets in the database language, made from gputils' named
// configuration options.
#pragma once
#include <cstdint>
#include <string>

#include "facts.h"

namespace devdb {

// Body of a fuse set (everything after its name) for the processor's named
// configuration words; word index = position from the first configuration
// address in address units of `step`. Counts the directives it cannot name.
std::string GputilsFuseBody(const GpProcessor& p, uint32_t first, uint32_t step, int numWords, int bytes,
                            int* skipped);

// Body of a fuse set for a part whose configuration options gputils does
// not name: its code protection alone, as the part list gives it (the
// 1-based configuration word and the protection bits, active low, for
// program and for data memory; a mask of 0 names none).
std::string ProtectionFuseBody(int numWords, int word, uint32_t codeMask, uint32_t dataMask);

}  // namespace devdb
