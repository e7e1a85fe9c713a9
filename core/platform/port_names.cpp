/*
 * Maps a 1-based COM number to a device path, preferring a non-empty KIV_COMn variable.
 */
#include "platform/port_names.h"

#include <cstdlib>

namespace kiv {

std::string ComPortPath(unsigned comNumber) {
    if (comNumber == 0) return {};
    const std::string var = "KIV_COM" + std::to_string(comNumber);
    if (const char* path = std::getenv(var.c_str()); path != nullptr && *path != '\0') return path;
    // Example: COM3 without KIV_COM3 gives /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(comNumber - 1);
}

}  // namespace kiv
