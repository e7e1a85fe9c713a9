// Serialization as the rest of the library sees it.
#pragma once
#include <cstddef>

namespace kiv {

bool IsSerializationOn();
// Switches serialization off and restores the serial-number area of the image.
void SwitchSerializationOff();
// Reads the serialization file; on success serFileName names it.
void ReadSerializationFile(const char* path);
// The current serial number in hexadecimal, most significant byte first, with
// at least the configured number of bytes; "" when serialization is off.
void CurrentSerialNumberText(char* out, size_t capacity);

}  // namespace kiv
