// Memory, image-buffer, range and communication-setting exports.
#include <cstring>

#include "api/export_guard.h"
#include "device/checksum.h"
#include "device/current_device.h"
#include "device/family.h"
#include "device/image_buffers.h"
#include "device/memory_space.h"
#include "device/ranges.h"
#include "kiv_api.h"
#include "platform/library_state.h"
#include "platform/result_codes.h"
#include "platform/settings.h"
#include "steps/general_steps.h"

using namespace kiv;

namespace {


}  // namespace

extern "C" {

// The zeroed record is filled whether or not out is null, so a host can pass null just to learn
// ConfigSize. The guard's fallback is 0, so a failure looks the same as a ConfigSize of 0.
KIV_API uint32_t KIV_CALL KivGetBuffers(BufferInfo* out) {
    return GuardedExport<uint32_t>(0, [&]() -> uint32_t {
        BufferInfo info{};
        FillBufferInfo(&info);
        if (out) *out = info;
        return info.ConfigSize;
    });
}

// Returns the same record as KivGetBuffers, with PmSize reduced to the family's main program
// bytes.
KIV_API void KIV_CALL KivGetPatchPic32Buffers(BufferInfo* out) {
    GuardedVoidExport([&] {
        if (out == nullptr) return;
        BufferInfo info{};
        FillBufferInfo(&info);
        const DeviceRecord& d = CurrentDevice();
        // Without the boot or auxiliary region the family sends apart.
        const uint32_t cut = d.PmSize - FamilyOf(d).pmMainBytes(d);
        // Example: with device PmSize 0x8000 and pmMainBytes 0x7000, cut is 0x1000 and a buffer
        // PmSize of 0x8000 becomes 0x7000. If the buffer size is not above cut, the result is 0
        // rather than an unsigned wrap.
        info.PmSize = info.PmSize > cut ? info.PmSize - cut : 0;
        *out = info;
    });
}

KIV_API void KIV_CALL KivGetBuffersEx(BufferInfoEx* out) {
    GuardedVoidExport([&] { FillBufferInfoEx(out); });
}

// Returns -1 for an unknown kind, -2 for an index at or past the buffer's size and 0 on success.
// The guard's fallback is also -1.
KIV_API int KIV_CALL KivBufWr(uint32_t kind, uint32_t index, uint8_t value) {
    return GuardedExport<int>(-1, [&] {
        uint8_t* data = nullptr;
        size_t size = 0;
        if (!BufferOfKind(kind, &data, &size)) return -1;
        if (index >= size) return -2;
        data[index] = value;
        return 0;
    });
}

// The checks run in this order: kind, then index, then the output pointer. A null value with a bad
// index therefore reports -2, not -3.
KIV_API int KIV_CALL KivBufRd(uint32_t kind, uint32_t index, uint8_t* value) {
    return GuardedExport<int>(-1, [&] {
        uint8_t* data = nullptr;
        size_t size = 0;
        if (!BufferOfKind(kind, &data, &size)) return -1;
        if (index >= size) return -2;
        if (value == nullptr) return -3;
        *value = data[index];
        return 0;
    });
}

KIV_API int KIV_CALL KivSetGetHardMemories(KivHardMemories* memories, uint32_t get) {
    return GuardedExport<int>(-1, [&] {
        if (memories == nullptr) return -1;
        // Any nonzero get is passed on as true. The copy direction is whatever CopyHardMemories
        // does with that flag.
        CopyHardMemories(*memories, get != 0);
        return 0;
    });
}

KIV_API void KIV_CALL KivGetHexEditProgMem(HexEditLayout* out) {
    // false selects the program-memory layout; KivGetHexEditDataMem passes true for data memory.
    GuardedVoidExport([&] { FillHexEditLayout(out, false); });
}

KIV_API void KIV_CALL KivGetHexEditDataMem(HexEditLayout* out) {
    GuardedVoidExport([&] { FillHexEditLayout(out, true); });
}

KIV_API int KIV_CALL KivGetPmAddr(uint32_t* start, uint32_t* end) {
    return GuardedExport<int>(-1, [&] {
        // Both pointers are checked before either is written, so a failure leaves both outputs
        // untouched.
        if (start == nullptr) return -1;
        if (end == nullptr) return -2;
        *start = Device().pmRange.start;
        *end = Device().pmRange.end;
        return 0;
    });
}

KIV_API int KIV_CALL KivSetPmAddr(uint32_t start, uint32_t end) {
    // The guard's fallback is 1. Otherwise the result is whatever SetPmRange returns for the range
    // stored on the device.
    return GuardedExport<int>(1, [&] { return SetPmRange(&Device().pmRange, start, end); });
}

KIV_API int KIV_CALL KivSetDmRange(uint32_t useRange, uint32_t start, uint32_t end) {
    return GuardedExport<int>(kResultDmRangeError, [&]() -> int {
        const DeviceRecord& d = CurrentDevice();
        // A device without data memory has no valid range to store, and the range is left
        // unchanged.
        if (d.DmSize == 0) return kResultDmRangeError;
        const uint32_t cell = FamilyOf(d).dmCellBytes;
        // last is the address of the final cell. Example: DmSize 256 with 2-byte cells gives last
        // 254. If DmSize is not above cell, last is 0.
        const uint32_t last = d.DmSize > cell ? d.DmSize - cell : 0;
        MemoryRange& range = Device().dmRange;
        // A useRange of 0 ignores start and end and selects the whole data memory.
        if (useRange == 0) {
            range = {0, last};
            return kResultOk;
        }
        // Both ends must be cell-aligned and inside the memory. Example: with 2-byte cells, start
        // 4 and end 9 is rejected because 9 % 2 is 1.
        if (start > end || end > last || start % cell != 0 || end % cell != 0) return kResultDmRangeError;
        range = {start, end};
        return kResultOk;
    });
}

KIV_API int KIV_CALL KivGetMemorySpace(uint16_t* mask) {
    return GuardedExport<int>(-1, [&] {
        if (mask == nullptr) return -1;
        uint16_t copy = State().selectedMemorySpaces;
        // Only the returned copy is clamped; the stored selection is not changed by a read.
        ClampMemorySpace(&copy);
        *mask = copy;
        return 0;
    });
}

KIV_API void KIV_CALL KivSetMemorySpace(uint16_t mask) {
    GuardedVoidExport([&] {
        // The mask is clamped before it is stored, so State() holds only clamped masks.
        ClampMemorySpace(&mask);
        State().selectedMemorySpaces = mask;
    });
}

KIV_API int KIV_CALL isKivPmDmAutoHandle(void) {
    constexpr uint16_t kAutoBits =
        KIV_PREF_AUTO_PM_RANGE | KIV_PREF_AUTO_DM_RANGE | KIV_PREF_PM_GAP | KIV_PREF_DM_GAP;
    // Returns 1 if any one of the four automatic-range or gap preferences is set.
    return GuardedExport<int>(0, [] { return (LiveSettings().Preferences & kAutoBits) != 0 ? 1 : 0; });
}

KIV_API uint16_t KIV_CALL KivCalcChecksum(void) {
    // 0 is also the guard's fallback, so a failed computation cannot be told apart from a checksum
    // of 0.
    return GuardedExport<uint16_t>(0, [] { return CalcDeviceChecksum(); });
}

KIV_API int KIV_CALL KivGetCommParm(uint32_t* port, uint32_t* speedIndex) {
    return GuardedExport<int>(-1, [&] {
        if (port == nullptr) return -1;
        if (speedIndex == nullptr) return -2;
        *port = LiveSettings().Com;
        *speedIndex = LiveSettings().BaudRate;
        return 0;
    });
}

KIV_API int KIV_CALL KivSetCommParm(uint32_t port, uint32_t speedIndex) {
    // Port and speed index are stored without any range check, and the result is always 0.
    return GuardedExport<int>(0, [&] {
        LiveSettings().Com = port;
        LiveSettings().BaudRate = speedIndex;
        return 0;
    });
}

KIV_API void KIV_CALL KivSetPortReopen(uint8_t mask) {
    // Only the low two bits are kept. Example: 0x07 is stored as 0x03.
    GuardedVoidExport([&] { State().portReopenMask = static_cast<uint8_t>(mask & 0x3); });
}

KIV_API int KIV_CALL KivSetSleepOnWaitingRS232(int flag) {
    // The flag is stored as 0 or 1, but the caller's value comes back unchanged. Example: 5 stores
    // 1 and returns 5. The guard's fallback is the same flag.
    return GuardedExport<int>(flag, [&] {
        State().sleepOnWaiting = flag != 0 ? 1 : 0;
        return flag;
    });
}

KIV_API int KIV_CALL KivCalcPmRange(uint32_t* start, uint32_t* end, int mode) {
    return GuardedExport<int>(-1, [&] {
        if (start == nullptr) return -1;
        if (end == nullptr) return -2;
        // range is a local copy: the range is computed and reported, but Device().pmRange is never
        // changed.
        MemoryRange range = Device().pmRange;
        int result = 0;
        // Mode 0 gives the full range and mode 1 the used range. Any other mode returns -1 but
        // still writes the current stored range to the outputs.
        if (mode == 0) SetFullPmRange(&range);
        else if (mode == 1) UsedPmRange(&range);
        else result = -1;
        *start = range.start;
        *end = range.end;
        return result;
    });
}

KIV_API int KIV_CALL KivCalcDmRange(uint32_t* start, uint32_t* end, int mode) {
    return GuardedExport<int>(-1, [&] {
        if (start == nullptr) return -1;
        if (end == nullptr) return -2;
        MemoryRange range = Device().dmRange;
        int result = 0;
        // The mode is checked before DmSize. So an invalid mode on a device without data memory
        // returns -1 with the outputs written, while a valid mode on that device returns -2 with
        // the outputs untouched.
        if (mode != 0 && mode != 1) {
            result = -1;
        } else if (CurrentDevice().DmSize == 0) {
            return -2;  // no data memory: the outputs stay as they are
        } else if (mode == 0) {
            SetFullDmRange(&range);
        } else {
            UsedDmRange(&range);
        }
        *start = range.start;
        *end = range.end;
        return result;
    });
}

KIV_API int KIV_CALL KivSetGapElimination(uint32_t memoryMask, uint32_t enable) {
    return GuardedExport<int>(0, [&] {
        // The guard's fallback is 0. Otherwise the result is whatever ApplyGapElimination returns.
        return ApplyGapElimination(memoryMask, enable);
    });
}

}  // extern "C"
