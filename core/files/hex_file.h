// Intel HEX files as the lifecycle exports see them.
#pragma once

namespace kiv {

// Reads the HEX file into the image buffers; on success hexFileName names it.
void ReadHexFile(const char* path);

}  // namespace kiv
