/*
 * Formats printf-style text with the C locale switched in for the calling thread only, restoring
 * that thread's previous locale afterwards. TextAppender builds on this, remembering how much of
 * its buffer is used so each Add continues where the last one ended.
 */
#include "platform/c_format.h"

#include <locale.h>

#include <algorithm>
#include <cstdio>

namespace kiv {

int VFormatInC(char* out, size_t capacity, const char* format, va_list args) {
    // Made once and kept; if newlocale fails it stays null and formatting runs in whatever locale
    // is in force.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = cLocale ? uselocale(cLocale) : static_cast<locale_t>(nullptr);
    const int n = std::vsnprintf(out, capacity, format, args);
    if (cLocale) uselocale(previous);
    return n;
}

int FormatInC(char* out, size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = VFormatInC(out, capacity, format, args);
    va_end(args);
    return n;
}

TextAppender::TextAppender(char* out, size_t capacity) : out_(out), capacity_(capacity) {
    if (out_ != nullptr && capacity_ > 0) out_[0] = '\0';
}

void TextAppender::Add(const char* format, ...) {
    if (out_ == nullptr || used_ + 1 >= capacity_) return;
    va_list args;
    va_start(args, format);
    const int n = VFormatInC(out_ + used_, capacity_ - used_, format, args);
    va_end(args);
    // vsnprintf reports the full length it wanted, so used_ is clamped: capacity 10, used 6, a
    // 7-char piece gives 9, and later Adds return at once.
    if (n > 0) used_ = std::min(capacity_ - 1, used_ + static_cast<size_t>(n));
}

}  // namespace kiv
