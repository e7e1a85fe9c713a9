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

}  // namespace devdb
