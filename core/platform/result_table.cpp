/*
 * Picks this build's result-text table by the KIV_DLL_BUILD macro and exposes it as an array, a
 * row count and a text lookup.
 */
#include "platform/result_table.h"

#include <cstdio>

namespace kiv {
namespace {

constexpr ResultTextBuild kThisBuild = KIV_DLL_BUILD ? ResultTextBuild::KivDll : ResultTextBuild::KivGui;

// A call, not a copy taken at load: usable from any other initialiser.
std::span<const ResultTextRow> Rows() { return ResultTextRows(kThisBuild); }

}  // namespace

const ResultTextRow* ResultTextTable() { return Rows().data(); }
size_t ResultTextTableRows() { return Rows().size(); }

const char* FormatUnknownResult(char (&buffer)[kUnknownTextCapacity], int32_t code) {
    // Example: code 90, which has no row, prints "Unknown error (90)".
    std::snprintf(buffer, sizeof buffer, "Unknown error (%d)", static_cast<int>(code));
    return buffer;
}

const char* ResultText(int code) {
    // Shared by all calls: a later unknown code overwrites the text an earlier call returned.
    static char unknown[kUnknownTextCapacity];
    const char* text = FindResultText(Rows().data(), Rows().size(), code);
    return text ? text : FormatUnknownResult(unknown, code);
}

}  // namespace kiv
