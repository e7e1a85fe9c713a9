// The device database error store.
#include "device/database_error.h"
#include "device/device_state.h"

#include <cstring>

namespace kiv {

namespace {
int storedCode = 0;
char storedText[kDatabaseErrorTextSize] = "";

// A null source counts as empty, and text longer than `capacity - 1` is cut. Capacity 0 writes
// nothing at all. `memmove` tolerates a destination that overlaps the source.
void CopyCut(char* to, size_t capacity, const char* from) {
    if (capacity == 0) return;
    size_t n = from ? std::strlen(from) : 0;
    if (n >= capacity) n = capacity - 1;
    if (n) std::memmove(to, from, n);
    to[n] = '\0';
}
}  // namespace

void SetDatabaseError(int code, const char* text) {
    storedCode = code;
    CopyCut(storedText, sizeof storedText, text);
}

int GetDatabaseError(char* text, size_t capacity) {
    // With a null `text` only the code is read, which is how the parser polls the store.
    if (text) CopyCut(text, capacity, storedText);
    return storedCode;
}

const char* DatabaseErrorText() { return storedText; }

void ResetDatabaseError() {
    storedCode = 0;
    storedText[0] = '\0';
}

}  // namespace kiv
