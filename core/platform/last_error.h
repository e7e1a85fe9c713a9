// The last-error text: set by the deeper layers when something fails, taken
// once by the host (KivGetLastMessage), after which it reads as empty.
#pragma once
#include <string>

namespace kiv {

constexpr int kLastErrorCapacity = 300;  // 299 characters and the terminator

// Copies at most 299 characters and marks the text not taken. Returns 0.
int SetLastErrorText(const char* text);
// printf-style; the result is cut at 299 characters.
void FormatLastErrorText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// At most 150 characters of head, then ":\n", then as much of detail as fits.
void SetLastErrorText2(const char* head, const char* detail);
// The text when it is not taken, else an empty text; marks it taken. The
// pointer stays valid until the next call.
const char* TakeLastErrorText();
// The current text without taking it (for the library's own reports and tests).
const char* PeekLastErrorText();

}  // namespace kiv
