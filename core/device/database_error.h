// The device database error store: one code and one text, written by the
// database parser and by the serial-number routines.
#pragma once
#include <cstddef>

namespace kiv {

constexpr size_t kDatabaseErrorTextSize = 300;  // 299 characters and the terminator

// Stores the code and as much of the text as fits (none counts as "").
void SetDatabaseError(int code, const char* text);
// Copies the text into text (when given, cut to capacity) and returns the code.
int GetDatabaseError(char* text, size_t capacity = kDatabaseErrorTextSize);
// The stored text, valid until the next SetDatabaseError.
const char* DatabaseErrorText();

}  // namespace kiv
