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
// programmer. `secure` refuses a file larger than a secure environment
// carries and names the transfer as secure. Checking only, the checked image
// goes to `checked` when given. Writes the results file on a failed read.
int TransferEnvironmentFile(const char* path, bool checkOnly, bool secure, std::vector<uint8_t>* checked);

// Sends image bytes (operation 21) with the device marked as a serial-flash
// device for the time of the run, then lets the programmer check what it
// stored (operation 25). Writes the results file in every case.
int SendEnvironmentImage(std::vector<uint8_t> image, bool secure);

// The plain image a secure environment encloses: the environment file read
// and checked as the secure transfer does it, padded to 10240 bytes. 0, or
// the reader's result (40) with its text.
int BuildPlainEnvironmentImage(const char* envPath, std::vector<uint8_t>& image);

}  // namespace kiv
