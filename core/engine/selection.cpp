// Device selection and application.
#include "engine/selection.h"

#include <algorithm>
#include <cstring>

#include "device/capabilities.h"
#include "device/erased_values.h"
#include "device/family.h"
#include "device/pic32_layout.h"
#include "device/checksum.h"
#include "device/current_device.h"
#include "device/database_parser.h"
#include "device/fuse_set.h"
#include "device/memory_space.h"
#include "device/ranges.h"
#include "files/id_locations.h"
#include "files/serialization.h"
#include "frames/command_frames.h"
#include "platform/host_events.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "steps/step_helpers.h"

namespace kiv {
namespace {

constexpr uint32_t kDeviceWithFixedConfigWord8 = 1069;
constexpr uint16_t kFixedConfigWord8Low = 194;

bool IsOrdinaryFlash(const DeviceRecord& d) {
    return FamilyOf(d).microcontroller && d.Mode84 != 0;
}

// An image filled with the family's blank word, low byte first.
// The first word is written byte by byte, then the filled part is copied
// after itself, doubling each time (it stays a whole number of words).
std::vector<uint8_t> BlankImage(size_t size, uint32_t blankWord, uint32_t unit) {
    std::vector<uint8_t> image(size);
    const size_t first = std::min<size_t>(size, unit);
    for (size_t i = 0; i < first; ++i) image[i] = static_cast<uint8_t>(blankWord >> (8 * i));
    for (size_t filled = first; filled < size; filled *= 2)
        std::memcpy(image.data() + filled, image.data(), std::min(filled, size - filled));
    return image;
}

void SetBit(uint32_t& bits, uint32_t mask, bool on) { bits = on ? (bits | mask) : (bits & ~mask); }
void SetPref(uint16_t& word, uint16_t mask, bool on) {
    word = static_cast<uint16_t>(on ? (word | mask) : (word & ~mask));
}

void LoadDeviceDefaults(const DeviceRecord& d) {
    KivSettings& s = LiveSettings();
    const DeviceVddDefaults vdd = VddDefaultsOf(d);
    s.VddMin = vdd.vddMin;
    s.VddMax = vdd.vddMax;
    s.Vpp = d.VppDef;
    s.VddToVpp = static_cast<float>(d.VddToVpp);
    s.ClockDataVoltage = d.VioDef;
    s.VddOff = 80.0f;
    s.FlashDuration = d.FlashProgDur;

    uint16_t pref = s.Preferences;
    const bool flash = IsOrdinaryFlash(d);
    SetPref(pref, KIV_PREF_LVP, vdd.lowVoltage);
    SetPref(pref, KIV_PREF_BULK_ERASE, d.Mode84 != 0);
    SetPref(pref, KIV_PREF_ROW_ERASE | KIV_PREF_ROW_ERASE_NO_DM, false);
    SetPref(pref, KIV_PREF_CHECK_CALIB, CanCheckCalibrationWord() != 0);
    SetPref(pref, KIV_PREF_ENHANCED_ICSP, CanEnhancedIcsp() != 0 || FamilyOf(d).enhancedIcsp(d) == EnhancedIcsp::Always);
    if (d.DmSize == 0) SetPref(pref, KIV_PREF_AUTO_DM_RANGE | KIV_PREF_DM_GAP, false);
    if (!flash)
        SetPref(pref, KIV_PREF_AUTO_PM_RANGE | KIV_PREF_AUTO_DM_RANGE | KIV_PREF_PM_GAP | KIV_PREF_DM_GAP, false);
    s.Preferences = pref;

    const FamilyDescriptor& family = FamilyOf(d);
    uint32_t speed = 0;
    if (family.hardwareClock && s.ProgrammerType != 0) speed = 3;
    if (family.clockLimited(d)) speed = 9;
    s.TargetClockDataSpeed = speed;
}

}  // namespace

int SelectDeviceByNumber(uint32_t number) {
    if (IsSerializationOn()) SwitchSerializationOff();
    State().hexFileName[0] = '\0';
    if (InvalidDeviceNumberFlag()) {
        InvalidDeviceNumberFlag() = false;
        ShowWarningBox("Invalid device number in CFG file. Default device was selected");
    }
    if (FindDeviceTableEntry(number) == nullptr) {
        SetLastErrorText("Unknown device");
        return 1;
    }
    DeviceRecord record{};
    if (DeliverDeviceByNumber(number, &record) != 0) {
        SetLastErrorText("Database error");
        return 1;
    }
    // A part on a bus no programmer has would be driven as another family's.
    if (const char* reason = UndrivenBusReason(record)) {
        FreeFuseSet(record.FuseSet);
        SetLastErrorText(reason);
        return 1;
    }
    // A 32-bit part whose configuration words the data put outside its boot
    // flash would be programmed where it holds nothing.
    char unplaced[200];
    if (FamilyOf(record).configUnplaced(record, unplaced, sizeof unplaced)) {
        FreeFuseSet(record.FuseSet);
        SetLastErrorText(unplaced);
        return 1;
    }
    // The old fuse-set copy goes only now that the new record is in hand.
    DeviceContext& c = Device();
    FreeFuseSet(c.record.FuseSet);
    c.record = record;
    c.layout = ResolvePic24Layout(record);
    c.selected = true;
    c.number = number;
    PublishDeviceBuffers(c.images);
    return 0;
}

std::string UnselectableReason(const char* name) {
    const DeviceTableEntry* entry = FindDeviceTableEntryByName(name);
    if (entry == nullptr) return {};
    DeviceRecord record{};
    if (DeliverDeviceByNumber(entry->number, &record) != 0) return {};
    const char* reason = UndrivenBusReason(record);
    FreeFuseSet(record.FuseSet);
    return reason != nullptr ? reason : "";
}

void AllocImageBuffers() {
    DeviceContext& c = Device();
    const DeviceRecord& d = c.record;
    // Built aside and swapped in, so that a failed allocation leaves the old
    // buffers whole.
    ImageBuffers fresh;
    const uint32_t unit = PmGeometryOf(d).unit;
    // Words the HEX file leaves out stay erased on the part.
    fresh.pm = BlankImage(d.PmSize, ErasedPmWord(d), unit);
    fresh.pmCopy = fresh.pm;
    if (d.DmSize != 0) {
        fresh.dm.assign(d.DmSize, ErasedDmByte(d));
        fresh.dmCopy.assign(d.DmSize, 0);
    }
    fresh.id.resize(d.IdSize);
    fresh.idCopy.resize(d.IdSize);
    std::swap(c.images, fresh);
    PublishDeviceBuffers(c.images);
    FillIdBuffersBlank();

    // Configuration the HEX file leaves out keeps the part's defaults.
    FillErasedConfigWords(d, ConfigWords(), kConfigWordTotal);
    InitPmRange();
    SetFullDmRange(&c.dmRange);

    SetBit(c.cmdsEnable, kCmdHasId, d.IdSize != 0);
    SetBit(c.cmdsEnable, kCmdHasDm, d.DmSize != 0);
    SetBit(c.cmdsEnable, kCmdNotEncoder, !FamilyOf(d).keeLoqCommands);
    SetBit(c.cmdsEnable, kCmdApplied, true);
}

void ApplyDevice(int keepSettings) {
    DeviceContext& c = Device();
    if (!c.selected) return;
    LiveSettings().Device = c.number;
    AllocImageBuffers();
    if (c.number == kDeviceWithFixedConfigWord8)
        ConfigWords()[8] = static_cast<uint16_t>((ConfigWords()[8] & 0xFF00) | kFixedConfigWord8Low);
    DecodeFuseSelections(c.record.FuseSet, ConfigWords(), kConfigWordTotal);

    SelectEncoderLayout();
    CalcDeviceChecksum();
    State().selectedMemorySpaces = DefaultMemorySpace();
    if (!keepSettings) LoadDeviceDefaults(c.record);
    c.cmdsEnable &= ~kCmdHexFile;
}

int ApplyDevice(uint32_t number, int keepSettings) {
    DeviceContext& c = Device();
    if (SelectDeviceByNumber(number) == 0) {
        ApplyDevice(keepSettings);
        return 0;
    }
    ShowWarningBox(PeekLastErrorText());
    // Nothing to go on with when no device was ever selected.
    if (!c.selected) return 1;
    SelectEncoderLayout();
    CalcDeviceChecksum();
    State().selectedMemorySpaces = DefaultMemorySpace();
    if (!keepSettings) LoadDeviceDefaults(c.record);
    c.cmdsEnable &= ~kCmdHexFile;
    return 1;
}

void ReleaseDevice() {
    DeviceContext& c = Device();
    FreeFuseSet(c.record.FuseSet);
    c.record = DeviceRecord{};
    c.layout = ResolvePic24Layout(c.record);
    c.selected = false;
    c.number = 0;
    ImageBuffers none;
    std::swap(c.images, none);
    c.pmRange = c.dmRange = MemoryRange{};
    c.pmSegments = c.dmSegments = MemorySegments{};
    PublishDeviceBuffers(c.images);
}

}  // namespace kiv
