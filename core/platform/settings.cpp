/*
 * Holds the factory defaults, built once on first use, and hands out the live and saved records
 * kept in the platform state. Resetting copies only kSettingsRecordSize bytes of the defaults into
 * the live record. Gang queries read each box's channel mask. The portable reset clears an
 * environment that the current programmer type cannot hold.
 */
#include "platform/settings.h"

#include <cstring>

#include "platform/platform_state.h"
#include "platform/settings_record.h"

namespace kiv {
namespace {

KivSettings MakeDefaults() {
    KivSettings s;
    // Zeroing the whole record first means every field not assigned below starts at 0.
    std::memset(&s, 0, sizeof s);
    s.Com = 0;
    s.Device = 392;
    s.Reserved8 = 1;
    s.VddMin = 3.0f;
    s.VddMax = 3.0f;
    s.Vpp = 3.0f;
    s.VddToVpp = 4.0f;
    s.IDSpace = 1;
    s.DataSpace = 1;
    s.Preferences = 0x0116;
    s.VddDropOut = 0.0f;
    s.VddOff = 80.0f;
    s.BaudRate = 1;
    s.Reserved274 = 192;
    s.FlashDuration = 10;
    s.SeedLength = 32;
    s.FixedSeed = 1;
    s.FixedDiscriminationBits = 1;
    s.VddLoadAndDischarge = 1;
    s.TargetClockDataSpeed = 3;
    s.ProgrammerType = 1;
    s.NumberOfGangBoxes = 1;
    // 255 sets all four channel bits, so each channel of each box reads as present by default.
    for (size_t box = 0; box < 16; ++box) s.GangMapBox[box] = 255;
    s.Rs232Reopen = 1;
    return s;
}

}  // namespace

const KivSettings& DefaultSettings() {
    static const KivSettings defaults = MakeDefaults();
    return defaults;
}
KivSettings& LiveSettings() { return Platform().settings.live; }
KivSettings& SavedSettings() { return Platform().settings.saved; }
void ResetLiveSettings() { std::memcpy(&LiveSettings(), &DefaultSettings(), kSettingsRecordSize); }
bool& InvalidDeviceNumberFlag() { return Platform().settings.invalidDeviceNumber; }

int IsGangBoxPresent(unsigned channel) {
    if (channel >= 64) return 0;
    // Four channels per box: channel 13 reads bit 1 of box 3's mask. This check uses no box count.
    return (LiveSettings().GangMapBox[channel / 4] >> (channel % 4)) & 1u;
}

uint32_t GangBoxCount(const KivSettings& s) {
    const uint32_t boxes = s.NumberOfGangBoxes;  // a copy: the record is packed
    // The count is clamped to 16, so a record claiming 20 boxes yields 16.
    return boxes < kMaxGangBoxes ? boxes : kMaxGangBoxes;
}

bool IsGangChannelPresent(const KivSettings& s, int channel) {
    if (channel < 0 || channel >= 64) return false;
    const uint32_t box = static_cast<uint32_t>(channel) / 4;
    if (box >= GangBoxCount(s)) return false;
    const uint32_t mask = s.GangMapBox[box];
    return (mask >> (channel % 4) & 1u) != 0;
}

void ResetPortableLastEnv() {
    KivSettings& live = LiveSettings();
    // The environment is kept only for programmer type 4 with a value 0..5; anything else becomes
    // 0.
    if (live.ProgrammerType != 4 || live.Environment >= 6) live.Environment = 0;
}

}  // namespace kiv
