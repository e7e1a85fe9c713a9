/*
 * Keeps one last-error text in the platform state and a second buffer for what the host took. Each
 * setter rewrites the text and clears the taken flag; TakeLastErrorText hands it over once, after
 * which takes and peeks read empty until the next setter.
 */
#include "platform/last_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform_state.h"

namespace kiv {
namespace {

LastErrorStore& Store() { return Platform().lastError; }

void CopyCut(char* dst, size_t capacity, const char* src) {
    if (src == nullptr) src = "";
    // Null reads as empty; at most capacity - 1 characters are kept, so 299 of a longer text, with
    // room left for the terminator.
    size_t n = strnlen(src, capacity - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

int SetLastErrorText(const char* value) {
    CopyCut(Store().text, sizeof Store().text, value);
    Store().taken = false;
    return 0;
}

void FormatLastErrorText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(Store().text, sizeof Store().text, format, args);
    va_end(args);
    Store().taken = false;
}

void SetLastErrorText2(const char* head, const char* detail) {
    char buffer[kLastErrorCapacity];
    // Head stops at 150 characters, so ":\n" always fits and detail gets at least 300 - 152 = 148
    // bytes.
    size_t n = head ? strnlen(head, 150) : 0;
    if (n) std::memcpy(buffer, head, n);
    std::memcpy(buffer + n, ":\n", 2);
    n += 2;
    CopyCut(buffer + n, sizeof buffer - n, detail);
    std::memcpy(Store().text, buffer, sizeof Store().text);
    Store().taken = false;
}

const char* TakeLastErrorText() {
    if (Store().taken) {
        // A second take gives an empty text, not the old one again.
        Store().takenCopy[0] = '\0';
    } else {
        std::memcpy(Store().takenCopy, Store().text, sizeof Store().takenCopy);
        Store().taken = true;
    }
    return Store().takenCopy;
}

const char* PeekLastErrorText() { return Store().taken ? "" : Store().text; }

}  // namespace kiv
