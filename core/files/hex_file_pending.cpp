// Until the HEX reader is in place no file can be loaded, and it says so.
#include "engine/last_error.h"
#include "files/hex_file.h"

namespace kiv {

void ReadHexFile(const char* path) {
    SetLastErrorText2("HEX file loading is not available in this build", path ? path : "");
}

}  // namespace kiv
