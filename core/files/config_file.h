// The configuration file (".cfg"): the settings record as key/value text.
#pragma once
#include <cstdint>

namespace kiv {

// Reads the file into liveSettings, starting from the defaults, and copies the
// result into savedSettings. 0 on success; 1 with "Can't open file" and the
// path in the last-error text when the file cannot be read, or with
// "Configuration file is empty" when it holds nothing but blank and comment
// lines; liveSettings then untouched.
int ReadConfigFile(const char* path);

// Writes liveSettings as a configuration file, replacing the old one whole
// (a link is followed, a named pipe written in place). 0 on success; 1 with
// "Can't open file" and the path in the last-error text, the old file then
// left as it was, or with "Can't write a device or other special file".
int WriteConfigFile(const char* path);

// Decimal text to integer as atol does it: leading blanks, optional sign,
// digits up to the first non-digit, 0 when there is none. Values beyond the
// 32-bit range saturate.
int32_t ParseDecimal(const char* text);

// 1 when the texts are equal with letters compared case-insensitively, else 0.
int EqualsIgnoreCase(const char* a, const char* b);

}  // namespace kiv
