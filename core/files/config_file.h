// The configuration file (".cfg"): the settings record as key/value text.
#pragma once
#include <cstdint>

namespace kiv {

// Reads the file into liveSettings, starting from the defaults, and copies the
// result into savedSettings. 0 on success; 1 with "Can't open file" and the
// path in the last-error text when the file cannot be read, liveSettings then
// untouched.
int ReadConfigFile(const char* path);

// Writes liveSettings as a configuration file, replacing the old one whole.
// 0 on success; 1 with "Can't open file" and the path in the last-error text,
// the old file then left as it was.
int WriteConfigFile(const char* path);

// Decimal text to integer as atol does it: leading blanks, optional sign,
// digits up to the first non-digit, 0 when there is none. Values beyond the
// 32-bit range saturate.
int32_t ParseDecimal(const char* text);

// 1 when the texts are equal with letters compared case-insensitively, else 0.
int EqualsIgnoreCase(const char* a, const char* b);

}  // namespace kiv
