#include "platform/last_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kiv {
namespace {

char text[kLastErrorCapacity] = "";
bool taken = true;
char takenCopy[kLastErrorCapacity] = "";

void CopyCut(char* dst, size_t capacity, const char* src) {
    if (src == nullptr) src = "";
    size_t n = strnlen(src, capacity - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

int SetLastErrorText(const char* value) {
    CopyCut(text, sizeof text, value);
    taken = false;
    return 0;
}

void FormatLastErrorText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    taken = false;
}

void SetLastErrorText2(const char* head, const char* detail) {
    char buffer[kLastErrorCapacity];
    size_t n = head ? strnlen(head, 150) : 0;
    if (n) std::memcpy(buffer, head, n);
    std::memcpy(buffer + n, ":\n", 2);
    n += 2;
    CopyCut(buffer + n, sizeof buffer - n, detail);
    std::memcpy(text, buffer, sizeof text);
    taken = false;
}

const char* TakeLastErrorText() {
    if (taken) {
        takenCopy[0] = '\0';
    } else {
        std::memcpy(takenCopy, text, sizeof takenCopy);
        taken = true;
    }
    return takenCopy;
}

const char* PeekLastErrorText() { return taken ? "" : text; }

}  // namespace kiv
