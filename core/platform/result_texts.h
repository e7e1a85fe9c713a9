// The result texts of every build, kept in one table: the library's two
// builds (KivGui, KivDll) and the command-line program's own copy. Plain data
// and a lookup, free of the rest of the library, so that the command-line
// program links it (target kiv_common) without the library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "result_codes.h"

namespace kiv {

struct ResultTextRow {
    int32_t code;
    const char* text;
};

constexpr int32_t kResultTableEndCode = -1;
// A scan never walks further than this, whatever the table holds.
constexpr size_t kResultTableScanLimit = 1000;

enum class ResultTextBuild { KivGui, KivDll, CommandLine };

// One build's table: its rows in ascending code order, ended by the row
// {kResultTableEndCode, "End of error list"}.
std::span<const ResultTextRow> ResultTextRows(ResultTextBuild build);

// The text of the first row with this code among the first `rowCount` rows
// (at most kResultTableScanLimit), stopping at the end row; nullptr when the
// code has no row. The end row itself is never a match.
const char* FindResultText(const ResultTextRow* rows, size_t rowCount, int32_t code);

}  // namespace kiv
