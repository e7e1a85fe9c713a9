// Environment files and their transfer to the programmer, shared by the
// plain and the secure exports.
#pragma once
#include <cstdint>
#include <vector>

#include "files/environment_image.h"

namespace kiv {

// The sources of an environment from the current settings, device, images
// and serialization (`standalone`: the standalone serialization copy).
EnvironmentSources CurrentEnvironmentSources(const char* path, const SerializationSettings& standalone,
                                             std::vector<uint8_t> snTable);

// Reads and checks the file, then, unless `checkOnly`, sends it to the
// programmer (operation 21) with the device marked as a serial-flash device
// for the time of the run. Writes the results file in every case.
int TransferEnvironmentFile(const char* path, bool checkOnly, bool secure);

}  // namespace kiv
