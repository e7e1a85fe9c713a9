// The settings record as each build stores it. KivDll keeps the older record
// of 442 bytes: the same fields at the same offsets, ending before
// DontSwitchEnvByPc. Both builds hold it in the one KivSettings struct; the
// older build copies, hands out and accepts only its first 442 bytes, and no
// reader of its own sets the field past them, so that field stays 0 (the
// programmer switches environments as the PC asks).
#pragma once
#include <cstddef>

#include "kiv_api.h"

namespace kiv {

#if KIV_DLL_BUILD
inline constexpr size_t kSettingsRecordSize = 442;
static_assert(offsetof(KivSettings, DontSwitchEnvByPc) == kSettingsRecordSize,
              "the older record is the newer one without its last field");
static_assert(offsetof(KivSettings, EnvButtonKiv2Portable) + sizeof(uint16_t) == kSettingsRecordSize);
#else
inline constexpr size_t kSettingsRecordSize = KIV_SETTINGS_SIZE;
static_assert(sizeof(KivSettings) == kSettingsRecordSize);
#endif

}  // namespace kiv
