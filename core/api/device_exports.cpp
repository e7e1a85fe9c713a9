// Device selection, range selection, fuse, ID-location and serialization-file
// exports: what an interactive host calls to choose the device and edit the
// image before an operation.
#include <cstring>
#include <string>
#include <vector>

#include "api/callbacks.h"
#include "api/export_guard.h"
#include "device/checksum.h"
#include "device/current_device.h"
#include "device/device_menu.h"
#include "device/erased_values.h"
#include "device/family.h"
#include "device/fuse_set.h"
#include "device/memory_space.h"
#include "device/ranges.h"
#include "engine/runner.h"
#include "engine/selection.h"
#include "files/id_locations.h"
#include "files/serialization.h"
#include "kiv_api.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/settings.h"
#include "steps/general_steps.h"

namespace kiv {
namespace {

// If any of these preference bits is set, SelectBestOrFullRange recomputes the ranges without
// being forced.
constexpr uint16_t kAutoRangeBits =
    KIV_PREF_AUTO_PM_RANGE | KIV_PREF_AUTO_DM_RANGE | KIV_PREF_PM_GAP | KIV_PREF_DM_GAP;
// All five low bits set; ClampMemorySpace narrows the mask to what the selected device allows.
constexpr uint16_t kAllMemorySpaces = 31;

// Length bounds for the text that KivSetIdFromString passes on: shorter text is left-padded with
// '0' to 8 characters, and longer text is cut to 19.
constexpr size_t kIdTextMinimum = 8;
constexpr size_t kIdTextMaximum = 19;

// Drops any pending start or end range request, so none carries over to a newly selected device.
void ClearRangeRequest() {
    State().rangeStartEnabled = 0;
    State().rangeEndEnabled = 0;
}

// The pointers are passed on exactly as GetFuseInfo filled them.
void FillFuseInfo(const FuseDescriptor* fuse, KivFuseInfo* out) {
    FuseInfo info{};
    GetFuseInfo(fuse, &info);
    out->Name = info.longName;
    out->SettingCount = info.settingCount;
    out->SettingNames = info.settingNames;
    out->Selected = info.selected;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API int KIV_CALL SelectBestOrFullRange(uint32_t useBest, uint32_t force) {
    return GuardedExport<int>(0, [&]() -> int {
        // The running operation walks the ranges and segments computed here.
        if (IsOperationActive()) return kResultOperationInProgress;
        const uint16_t p = LiveSettings().Preferences;
        // With no auto-range bit set, the ranges stay as they are unless force is nonzero. Any
        // auto-range bit also turns on bulk erase.
        if ((p & kAutoRangeBits) == 0 && force == 0) return 0;
        if ((p & kAutoRangeBits) != 0) LiveSettings().Preferences = static_cast<uint16_t>(p | KIV_PREF_BULK_ERASE);

        DeviceContext& c = Device();
        MemoryRange pm{};
        SetFullPmRange(&pm);
        // Full ranges: the program memory range covers the whole device, the data memory range is
        // cleared, and both segment calculations get 0 for gaps.
        if (useBest == 0) {
            c.pmRange = pm;
            CalcPmSegments(0);
            KivSetDmRange(0, 0, 0);
            CalcDmSegments(0);
        } else {
            // Best fit: program memory shrinks to its used range only when its auto bit is set.
            // Data memory takes its used range only when its auto bit is set and UsedDmRange finds
            // one; otherwise that range is cleared. Each gap bit goes to its segment calculation.
            if (p & KIV_PREF_AUTO_PM_RANGE) UsedPmRange(&pm);
            c.pmRange = pm;
            CalcPmSegments((p & KIV_PREF_PM_GAP) != 0 ? 1 : 0);
            MemoryRange dm{};
            if ((p & KIV_PREF_AUTO_DM_RANGE) && UsedDmRange(&dm)) KivSetDmRange(1, dm.start, dm.end);
            else KivSetDmRange(0, 0, 0);
            CalcDmSegments((p & KIV_PREF_DM_GAP) != 0 ? 1 : 0);
        }
        // The host is notified only after both ranges and their segments are in place.
        NotifyRangeChange();
        return 0;
    });
}

KIV_API int KIV_CALL KivSelectDevice(int deviceNumber, uint32_t keepSettings) {
    return GuardedExport<int>(1, [&]() -> int {
        if (IsOperationActive()) return kResultOperationInProgress;  // the running operation owns the buffers
        ClearRangeRequest();
        if (deviceNumber < 0) {
            SetLastErrorText("Unknown device");
            return 1;
        }
        // A number of 0 reselects the device named in the live settings; negative numbers were
        // refused above.
        const uint32_t number = deviceNumber == 0 ? LiveSettings().Device : static_cast<uint32_t>(deviceNumber);
        if (SelectDeviceByNumber(number) != 0) return 1;
        ApplyDevice(keepSettings != 0 ? 1 : 0);
        uint16_t spaces = kAllMemorySpaces;
        // Every space is requested first, and ClampMemorySpace keeps only what the new device
        // allows, so the selection is reset for that device.
        ClampMemorySpace(&spaces);
        State().selectedMemorySpaces = spaces;
        CallRedrawChannelList();
        // The ranges are recomputed last, after the device, its memory spaces and the channel list
        // are set.
        SelectBestOrFullRange(1, 0);
        return 0;
    });
}

KIV_API int KIV_CALL KivSelectDeviceByName(const char* name, uint32_t keepSettings) {
    return GuardedExport<int>(1, [&]() -> int {
        if (IsOperationActive()) return kResultOperationInProgress;
        const int32_t number = name != nullptr ? FindDeviceIdByName(name) : -1;
        // A null name or a name that is not found gives 0 or less and is refused here, before
        // KivSelectDevice is reached.
        if (number <= 0) {
            // A part of the database that no programmer can drive says why,
            // as selecting it by number does.
            const std::string reason = UnselectableReason(name);
            SetLastErrorText(reason.empty() ? "Device not supported" : ("Device not supported: " + reason).c_str());
            return 1;
        }
        return KivSelectDevice(number, keepSettings);
    });
}

KIV_API void KIV_CALL KivGetInfoStrings(KivInfoStrings* out) {
    GuardedVoidExport([&] {
        if (out == nullptr) return;
        out->DeviceName = SelectedDeviceName();
        // Types 2 and 3 share one model name; an unknown type gives an empty string, not null.
        switch (LiveSettings().ProgrammerType) {
            case 0: out->ProgrammerModel = "KIV-01"; break;
            case 1: out->ProgrammerModel = "KIV2"; break;
            case 2:
            case 3: out->ProgrammerModel = "KIV2-GANG/KIV2-COMBO"; break;
            case 4: out->ProgrammerModel = "KIV2-Portable"; break;
            default: out->ProgrammerModel = ""; break;
        }
    });
}

KIV_API void KIV_CALL KivGetDeviceParams(KivDeviceParams* out) {
    GuardedVoidExport([&] {
        if (out == nullptr) return;
        const DeviceRecord& d = CurrentDevice();
        // Flag is 0 when the family keeps configuration in flash, and 1 otherwise.
        out->Flag = FamilyOf(d).configInFlash(d) ? 0 : 1;
        out->DeviceNumber = LiveSettings().Device;
    });
}

KIV_API int KIV_CALL KivLoadSerFile(const char* path) {
    return GuardedExport<int>(kResultSerializationFileError, [&]() -> int {
        // The comma operator sets the text and then yields 1. This test runs before the
        // active-operation test, so a bad path is refused even during a run.
        if (path == nullptr || path[0] == '\0') return SetLastErrorText("Bad parameter"), 1;
        if (IsOperationActive()) return kResultOperationInProgress;  // the running operation owns the image
        if (IsSerializationOn()) SwitchSerializationOff();
        const int read = ReadSerializationFile(path);
        SelectBestOrFullRange(1, 0);  // whatever the reader said: the image may have changed
        // The reader's own answer, its reason in the last-error text (and
        // last result 6 on a file it refused).
        if (read != 0 || State().serFileName[0] == '\0') {
            SetLastResult(kResultSerializationFileError);
            return 1;
        }
        return kResultOk;
    });
}

KIV_API void KIV_CALL KivDisableSqtp(void) {
    GuardedVoidExport([] {
        if (IsOperationActive()) return;  // the running operation places the serial numbers
        if (IsSerializationOn()) SwitchSerializationOff();
    });
}

KIV_API int KIV_CALL KivGetFirstFuse(KivFuseInfo* out) {
    return GuardedExport<int>(1, [&]() -> int {
        // A null out or a missing fuse gives 1 and writes nothing.
        if (out == nullptr) return 1;
        const FuseDescriptor* fuse = FirstFuse(CurrentDevice().FuseSet);
        if (fuse == nullptr) return 1;
        FillFuseInfo(fuse, out);
        return 0;
    });
}

KIV_API int KIV_CALL KivGetNextFuse(KivFuseInfo* out) {
    return GuardedExport<int>(1, [&]() -> int {
        if (out == nullptr) return 1;
        // Walks on through the same fuse set that KivGetFirstFuse started; returns 1 once no fuse
        // comes back.
        const FuseDescriptor* fuse = NextFuse(CurrentDevice().FuseSet);
        if (fuse == nullptr) return 1;
        FillFuseInfo(fuse, out);
        return 0;
    });
}

KIV_API void KIV_CALL KivSetFuses(const uint32_t* selections) {
    GuardedVoidExport([&] {
        if (selections == nullptr || IsOperationActive()) return;
        FuseSetRecord* set = CurrentDevice().FuseSet;
        if (set == nullptr || set->fuses == nullptr) return;
        // One selection per fuse of the set, no more is read; a selection
        // beyond a fuse's settings keeps the fuse as it is.
        std::vector<uint32_t> chosen;
        for (const ListNode* node = set->fuses->first; node != nullptr; node = node->next) {
            const auto* fuse = static_cast<const FuseDescriptor*>(node->item);
            // The caller's array is read by position, one entry per fuse in list order: a set of
            // three fuses reads selections[0] through selections[2].
            const uint32_t wanted = selections[chosen.size()];
            // For example, a fuse with 4 settings accepts 0 to 3, and a selection of 7 keeps its
            // current setting.
            const uint32_t limit = fuse->settingCount < kMaxFuseSettings ? fuse->settingCount : kMaxFuseSettings;
            chosen.push_back(wanted < limit ? wanted : fuse->selected);
        }
        SetFuseSelections(set, chosen.data(), chosen.size());
        // Bits no fuse names keep the part's unprogrammed values.
        FillErasedConfigWords(CurrentDevice(), ConfigWords(), kConfigWordTotal);
        ApplyFuseSelections(set, ConfigWords(), kConfigWordTotal);
        CalcDeviceChecksum();
    });
}

KIV_API const char* KIV_CALL KivGetIdString(void) {
    return GuardedExport<const char*>("", [] { return FormatIdString(); });
}

KIV_API void KIV_CALL KivSetIdFromString(const char* text) {
    GuardedVoidExport([&] {
        if (text == nullptr || IsOperationActive()) return;
        char copy[kIdTextMaximum + 1] = {};
        const size_t length = std::strlen(text);
        // Text of 8 to 19 characters is copied as it is, and longer text is cut to 19. The buffer
        // is zero-filled, so it always ends in a NUL.
        if (length >= kIdTextMinimum) {
            std::memcpy(copy, text, length < kIdTextMaximum ? length : kIdTextMaximum);
        } else {
            // Short text is right-aligned behind zeros: "3F" becomes "0000003F".
            const size_t pad = kIdTextMinimum - length;
            std::memset(copy, '0', pad);
            std::memcpy(copy + pad, text, length);
        }
        SetIdFromHexText(copy);
        // The ID words are masked after being set; when the ID image is empty, null is passed.
        MaskIdWords(Images().id.empty() ? nullptr : Images().id.data());
    });
}

KIV_API void KIV_CALL KivSetIdFromChecksum(void) {
    GuardedVoidExport([] {
        if (IsOperationActive()) return;
        // The checksum is computed afresh and becomes the ID, which is then masked as in
        // KivSetIdFromString.
        SetIdFromChecksum(CalcDeviceChecksum());
        MaskIdWords(Images().id.empty() ? nullptr : Images().id.data());
    });
}

}  // extern "C"
