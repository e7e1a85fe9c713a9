#include "api/result_table.h"

#include <cstdio>

#include "kiv_api.h"
#include "platform/last_error.h"

namespace kiv {
namespace {

constexpr ResultTextBuild kThisBuild = KIV_DLL_BUILD ? ResultTextBuild::KivDll : ResultTextBuild::KivGui;

// A call, not a copy taken at load: usable from any other initialiser.
std::span<const ResultTextRow> Rows() { return ResultTextRows(kThisBuild); }

constexpr size_t kUnknownTextCapacity = 40;  // "Unknown error (-2147483648)" fits

const char* FormatUnknown(char (&buffer)[kUnknownTextCapacity], int32_t code) {
    std::snprintf(buffer, sizeof buffer, "Unknown error (%d)", static_cast<int>(code));
    return buffer;
}

}  // namespace

const ResultTextRow* ResultTextTable() { return Rows().data(); }
size_t ResultTextTableRows() { return Rows().size(); }

const char* ResultText(int code) {
    static char unknown[kUnknownTextCapacity];
    const char* text = FindResultText(Rows().data(), Rows().size(), code);
    return text ? text : FormatUnknown(unknown, code);
}

}  // namespace kiv

extern "C" {

KIV_API const char* KIV_CALL KivGetErrorMessage(uint32_t code) {
    // One buffer for the export: valid until its next call with an unknown code.
    static char unknown[kiv::kUnknownTextCapacity];
    // The host passes a 32-bit word; codes are signed, so 0xFFFFFFFF is -1.
    const int32_t signedCode = static_cast<int32_t>(code);
    const char* text = kiv::FindResultText(kiv::Rows().data(), kiv::Rows().size(), signedCode);
    return text ? text : kiv::FormatUnknown(unknown, signedCode);
}

KIV_API const char* KIV_CALL KivGetLastMessage(void) { return kiv::TakeLastErrorText(); }

}  // extern "C"
