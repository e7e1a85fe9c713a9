// Speed optimisation and the configuration-data rows: what the speed-tuning
// program reads, checks, stores and asks the library to choose.
#include <cstring>

#include "api/export_guard.h"
#include "device/speed_optim.h"
#include "kiv_api.h"
#include "platform/result_codes.h"

namespace kiv {
namespace {

// The conclusions of the range rows see the ranges as the preference bits
// would set them.
void RecomputeRanges() { SelectBestOrFullRange(1, 1); }

int CopyText(const char* source, char* text) {
    if (text == nullptr) return source != nullptr ? 0 : -1;
    if (source == nullptr) {
        text[0] = '\0';
        return -1;
    }
    std::strcpy(text, source);
    return 0;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API int KIV_CALL KivGetCfgTitle(uint32_t row, char* text) {
    return GuardedExport<int>(-1, [&] { return CopyText(CfgRowTitle(row), text); });
}

KIV_API int KIV_CALL KivGetCfgHelp(uint32_t row, char* text) {
    return GuardedExport<int>(-1, [&] { return CopyText(CfgRowHelp(row), text); });
}

KIV_API int KIV_CALL KivGetCfgData(uint32_t row, uint32_t* value) {
    return GuardedExport<int>(-1, [&] { return GetCfgData(row, value); });
}

KIV_API int KIV_CALL KivGetCfgLimits(uint32_t row, uint32_t* min, uint32_t* max, uint32_t* step) {
    return GuardedExport<int>(-1, [&] { return GetCfgLimits(row, min, max, step); });
}

KIV_API int KIV_CALL KivValidateCfgData(uint32_t row, int value, char* message) {
    return GuardedExport<int>(-1, [&] { return ValidateCfgData(row, value, message); });
}

KIV_API int KIV_CALL KivSetCfgData(uint32_t row, int value) {
    return GuardedExport<int>(-1, [&] { return SetCfgData(row, value); });
}

KIV_API int KIV_CALL KivSpeedOptim(void) {
    return GuardedExport<int>(0, [] {
        SpeedOptim();
        return 0;
    });
}

KIV_API int KIV_CALL KivDefaultStrForConcl(int level, char* text) {
    return GuardedExport<int>(0, [&] {
        if (text != nullptr) std::strcpy(text, DefaultConclusionText(level));
        return 0;
    });
}

KIV_API int KIV_CALL KivConclusionCfgData(uint32_t row, char* text, int* level) {
    return GuardedExport<int>(-1, [&] { return ConclusionCfgData(row, text, level, RecomputeRanges); });
}

KIV_API int KIV_CALL KivGetSpeedSummary(char* text) {
    return GuardedExport<int>(0, [&] {
        // Hosts give 4096 bytes; the text never runs past them.
        SpeedSummary(text, kSpeedSummaryCapacity);
        return 0;
    });
}

}  // extern "C"
