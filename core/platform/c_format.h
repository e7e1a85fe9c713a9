// printf-style formatting with the C locale in force for this thread only,
// so numbers in texts and files keep their decimal point whatever locale a
// host has set.
#pragma once
#include <cstdarg>
#include <cstddef>

namespace kiv {

// vsnprintf in the C locale; what vsnprintf returns.
int VFormatInC(char* out, size_t capacity, const char* format, va_list args);
int FormatInC(char* out, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Appends formatted text (C locale) to a caller's buffer of a stated size;
// what does not fit is cut, and the text always ends within the buffer.
class TextAppender {
public:
    TextAppender(char* out, size_t capacity);
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Put(const char* text) { Add("%s", text); }

private:
    char* out_;
    size_t capacity_;
    size_t used_ = 0;
};

}  // namespace kiv
