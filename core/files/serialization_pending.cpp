// Until serialization is in place it is always off and no file loads.
#include "files/serialization.h"
#include "platform/last_error.h"

namespace kiv {

bool IsSerializationOn() { return false; }
void SwitchSerializationOff() {}
void ReadSerializationFile(const char* path) {
    SetLastErrorText2("Serialization is not available in this build", path ? path : "");
}
void CurrentSerialNumberText(char* out, size_t capacity) {
    if (out && capacity) out[0] = '\0';
}

}  // namespace kiv
