// The table of result texts behind KivGetErrorMessage: this build's table of
// api/result_texts.h, one row per result code the library can leave in
// lastResult, in ascending code order, ended by the row with code -1.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/result_texts.h"

namespace kiv {

// Every row of this build's table, the end row included.
const ResultTextRow* ResultTextTable();
size_t ResultTextTableRows();

// For the library's own texts (results file, error boxes): the row's text, or
// "Unknown error (%d)" in a buffer of its own, so that it never overwrites the
// text a host got from KivGetErrorMessage. Never null.
const char* ResultText(int code);

// The text a code without a row reads as, in the caller's buffer.
constexpr size_t kUnknownTextCapacity = 40;  // "Unknown error (-2147483648)" fits
const char* FormatUnknownResult(char (&buffer)[kUnknownTextCapacity], int32_t code);

}  // namespace kiv
