// The result and message texts as hosts ask for them.
#include "kiv_api.h"
#include "platform/last_error.h"
#include "platform/result_table.h"

extern "C" {

KIV_API const char* KIV_CALL KivGetErrorMessage(uint32_t code) {
    // One buffer for the export: valid until its next call with an unknown code.
    static char unknown[kiv::kUnknownTextCapacity];
    // The host passes a 32-bit word; codes are signed, so 0xFFFFFFFF is -1.
    const int32_t signedCode = static_cast<int32_t>(code);
    const char* text = kiv::FindResultText(kiv::ResultTextTable(), kiv::ResultTextTableRows(), signedCode);
    return text ? text : kiv::FormatUnknownResult(unknown, signedCode);
}

KIV_API const char* KIV_CALL KivGetLastMessage(void) { return kiv::TakeLastErrorText(); }

}  // extern "C"
