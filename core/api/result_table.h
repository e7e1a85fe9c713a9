// The table of result texts behind KivGetErrorMessage: one row per result
// code the library can leave in lastResult, in ascending code order, ended by
// the row with code -1.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

struct ResultTextRow {
    int32_t code;
    const char* text;
};

constexpr int32_t kResultTableEndCode = -1;
// A scan never walks further than this, whatever the table holds.
constexpr size_t kResultTableScanLimit = 1000;

// Every row of the table, the end row included.
const ResultTextRow* ResultTextTable();
size_t ResultTextTableRows();

// The text of the first row with this code among the first `rowCount` rows
// (at most kResultTableScanLimit), stopping at the end row; nullptr when the
// code has no row. The end row itself is never a match.
const char* FindResultText(const ResultTextRow* rows, size_t rowCount, int32_t code);

// For the library's own texts (results file, error boxes): the row's text, or
// "Unknown error (%d)" in a buffer of its own, so that it never overwrites the
// text a host got from KivGetErrorMessage. Never null.
const char* ResultText(int code);

}  // namespace kiv
