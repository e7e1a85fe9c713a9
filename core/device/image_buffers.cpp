// Image buffers as hosts see them.
#include "device/image_buffers.h"

#include <algorithm>
#include <cstring>

#include "device/current_device.h"
#include "device/family.h"

namespace kiv {
namespace {

// An empty vector yields nullptr, so a host never receives a pointer paired with size 0 that it
// might dereference.
uint8_t* DataOf(std::vector<uint8_t>& buffer) { return buffer.empty() ? nullptr : buffer.data(); }

// The configuration buffer is the 14 words; no size handed out goes beyond them.
constexpr uint32_t kConfigBufferBytes = kConfigWordTotal * 2;

// Zero when no device is selected; otherwise the family's configuration size, capped at the 28
// bytes of the 14 words, so a family reporting more still hands out only what ConfigWords() holds.
uint32_t HostConfigSize() {
    return Device().selected ? std::min(ConfigBufferSize(CurrentDevice()), kConfigBufferBytes) : 0;
}

// get copies image to host, otherwise host to image; n == 0 returns before memcpy, so the pointers
// are not touched at all then.
void CopyBytes(uint8_t* image, uint8_t* host, size_t n, bool get) {
    if (n == 0) return;
    if (get) std::memcpy(host, image, n);
    else std::memcpy(image, host, n);
}

void CopyPm(const DeviceRecord& d, const KivHardMemory& host, bool get) {
    std::vector<uint8_t>& pm = Images().pm;
    if (host.Buffer == nullptr || host.Length == 0 || pm.empty()) return;
    switch (FamilyOf(d).hostPmCopy) {
        case HostPmCopy::None:
            return;
        // The image packs each word in 3 bytes and the host keeps 4 per word: image byte i goes to
        // host byte i + i/3, so i = 0, 3, 6 map to 0, 4, 8, and each host word's fourth byte is
        // left untouched in both directions.
        case HostPmCopy::WordsIn4: {
            const size_t size = pm.size();
            // Both bounds require a whole 3-byte group: i + 2 < size on the image side, and i + j
            // + 2 < host.Length for its place in the host buffer.
            for (size_t i = 0, j = 0; i + 2 < size && i + j + 2 < host.Length; i += 3, ++j)
                CopyBytes(&pm[i], host.Buffer + i + j, 3, get);
            return;
        }
        case HostPmCopy::Plain:
            CopyBytes(pm.data(), host.Buffer, std::min<size_t>(host.Length, pm.size()), get);
    }
}

void CopyId(const DeviceRecord& d, const KivHardMemory& host, bool get) {
    std::vector<uint8_t>& id = Images().id;
    if (host.Buffer == nullptr || host.Length == 0 || id.empty()) return;
    switch (FamilyOf(d).hostIdCopy(d)) {
        case HostIdCopy::None:
            return;
        // Image byte i pairs with host byte 2i (0→0, 1→2, 2→4); the host's odd bytes are never
        // read or written.
        case HostIdCopy::LowBytes:
            for (size_t i = 0; i < id.size() && 2 * i < host.Length; ++i)
                CopyBytes(&id[i], host.Buffer + 2 * i, 1, get);
            return;
        case HostIdCopy::Plain:
            CopyBytes(id.data(), host.Buffer, std::min<size_t>(host.Length, id.size()), get);
    }
}

// Data memory has no family-specific layout: a plain copy of the shorter of the two lengths.
void CopyDm(const KivHardMemory& host, bool get) {
    std::vector<uint8_t>& dm = Images().dm;
    if (host.Buffer == nullptr || host.Length == 0 || dm.empty()) return;
    CopyBytes(dm.data(), host.Buffer, std::min<size_t>(host.Length, dm.size()), get);
}

// Word i against host bytes: the low byte at lowAt, the high byte at lowAt+1
// when both is set. A setting of the low byte alone either replaces the word
// (wholeWord) or keeps its high byte.
void CopyConfigWord(unsigned i, uint8_t* host, size_t n, size_t lowAt, bool both, bool wholeWord, bool get) {
    // Words past the 14 and low bytes outside the host buffer are skipped rather than clipped.
    if (i >= static_cast<unsigned>(kConfigWordTotal) || lowAt >= n) return;
    uint16_t& word = ConfigWords()[i];
    if (get) {
        host[lowAt] = static_cast<uint8_t>(word);
        if (both && lowAt + 1 < n) host[lowAt + 1] = static_cast<uint8_t>(word >> 8);
        return;
    }
    // If the high byte falls past the host's end, even a two-byte copy drops to the low-byte
    // branch below, so a 5-byte host buffer sets word 2 (lowAt 4) from byte 4 alone.
    if (both && lowAt + 1 < n) word = static_cast<uint16_t>(host[lowAt] | (host[lowAt + 1] << 8));
    else if (wholeWord) word = host[lowAt];
    else word = static_cast<uint16_t>((word & 0xFF00) | host[lowAt]);
}

// Word i sits at host offset stride × i; with stride 2 and both bytes, word 3 uses host bytes 6
// and 7.
void CopyConfig(const DeviceRecord& d, const KivHardMemory& host, bool get) {
    if (host.Buffer == nullptr || host.Length == 0 || !Device().selected) return;
    const HostConfigCopy copy = FamilyOf(d).hostConfigCopy(d);
    for (unsigned i = 0; i < copy.words; ++i)
        CopyConfigWord(i, host.Buffer, host.Length, copy.stride * i, copy.bothBytes, copy.wholeWord, get);
}

}  // namespace

// The record is built in a local and stored once, so out is written only after every value is
// known.
void FillBufferInfo(BufferInfo* out) {
    if (out == nullptr) return;
    const DeviceRecord& d = CurrentDevice();
    ImageBuffers& images = Images();
    BufferInfo info{};
    const FamilyDescriptor& family = FamilyOf(d);
    info.PmBytesPerWord = family.pm.unit;
    info.PmBytesPerStep = family.hostPmBytesPerStep;
    info.PmInitW = d.PmInitW;
    // Sizes are those of the buffers as they exist, so a host never indexes
    // beyond what is allocated.
    info.PmImage = DataOf(images.pm);
    info.PmSize = static_cast<uint32_t>(images.pm.size());
    info.IdImage = DataOf(images.id);
    info.IdSize = static_cast<uint32_t>(images.id.size());
    info.DmImage = DataOf(images.dm);
    info.DmSize = static_cast<uint32_t>(images.dm.size());
    info.Zero1 = info.Zero2 = 0;
    info.ConfigSize = HostConfigSize();
    // ConfigBuffer and ConfigSize both follow the device selection, so without a device the host
    // sees nullptr and 0 together.
    info.ConfigBuffer = Device().selected ? reinterpret_cast<uint8_t*>(ConfigWords()) : nullptr;
    *out = info;
}

void FillBufferInfoEx(BufferInfoEx* out) {
    if (out == nullptr) return;
    const DeviceRecord& d = CurrentDevice();
    const FamilyDescriptor& family = FamilyOf(d);
    BufferInfoEx info{};
    info.PmAddressIncrement = family.hostPmAddressIncrement;
    info.IdBytesPerWord = family.hostIdBytesPerWord;
    info.DmBytesPerWord = family.dmEditLayout.BytesPerWord;
    info.DmCellMask = family.dmEditLayout.BlankValue;
    // Families that do not place data memory at an absolute address report 0.
    info.DmAbsAddr = family.hostDmAtAbsoluteAddress ? d.DmAbsAddr : 0;
    *out = info;
}

void FillHexEditLayout(HexEditLayout* out, bool dataMemory) {
    if (out == nullptr) return;
    const DeviceRecord& d = CurrentDevice();
    const FamilyDescriptor& family = FamilyOf(d);
    HexEditLayout l{};
    // The family layout is a template: data memory takes the device's absolute address where the
    // family uses one, and program memory takes the device's blank word as its blank value.
    if (dataMemory) {
        l = family.dmEditLayout;
        if (family.hostDmAtAbsoluteAddress) l.DmAbsAddr = d.DmAbsAddr;
    } else {
        l = family.pmEditLayout;
        l.BlankValue = d.PmInitW;
    }
    *out = l;
}

// kind must be exactly one of the kKind values; a combined mask such as kKindPm | kKindId matches
// no case and returns false.
bool BufferOfKind(uint32_t kind, uint8_t** data, size_t* size) {
    ImageBuffers& images = Images();
    std::vector<uint8_t>* buffer = nullptr;
    switch (kind) {
        case kKindPm: buffer = &images.pm; break;
        case kKindId: buffer = &images.id; break;
        case kKindDm: buffer = &images.dm; break;
        case kKindConfig:
            if (!Device().selected) return false;
            *data = reinterpret_cast<uint8_t*>(ConfigWords());
            *size = HostConfigSize();
            return true;
        default: return false;
    }
    // An empty buffer is reported as absent rather than as a zero-length area.
    if (buffer->empty()) return false;
    *data = buffer->data();
    *size = buffer->size();
    return true;
}

// Each area is copied on its own and checks its own host buffer, so a null or empty area only
// skips that memory.
void CopyHardMemories(KivHardMemories& memories, bool get) {
    const DeviceRecord& d = CurrentDevice();
    CopyPm(d, memories.Area[KIV_HARD_PM], get);
    CopyId(d, memories.Area[KIV_HARD_ID], get);
    CopyDm(memories.Area[KIV_HARD_DM], get);
    CopyConfig(d, memories.Area[KIV_HARD_CONFIG], get);
}

}  // namespace kiv
