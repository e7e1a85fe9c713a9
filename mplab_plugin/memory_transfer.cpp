// The IDE's memory images into a transfer record and back, one word per call.
#include <cstring>
#include <cstdio>

#include "com/com_base.h"
#include "library_calls.h"
#include "plugin_core.h"

namespace kivplugin {

using namespace kivcom;

namespace {

struct KindEntry {
    uint32_t kind;
    int entry;
};
// Reading order, and the order of writing back.
constexpr KindEntry kReadOrder[] = {{kMemoryProgram, KIV_HARD_PM}, {kMemoryEeprom, KIV_HARD_DM},
                                    {kMemoryConfig, KIV_HARD_CONFIG}, {kMemoryId, KIV_HARD_ID}};

// A word travels in a 32-bit value: W of at most 4 bytes.
bool ValidWordSize(uint32_t w) { return w >= 1 && w <= 4; }

}  // namespace

const char* HostMemoryName(uint32_t kind) {
    switch (kind) {
        case kMemoryProgram: return "Program memory";
        case kMemoryEeprom: return "Data memory (EEPROM)";
        case kMemoryConfig: return "Configuration bits";
        case kMemoryId: return "ID";
        default: return "Memory";
    }
}

namespace {

// A word the IDE would not give or take: the memory and the word named, the
// IDE's reason and what the command left undone, in a box and in red. A
// memory not written whole is not notified: the IDE keeps what it held.
void ReportWordFailure(uint32_t kind, bool reading, uint32_t address, HRESULT hr, const std::string& consequence) {
    char where[160];
    std::snprintf(where, sizeof where, "%s could not be %s the IDE at address 0x%04X: ", HostMemoryName(kind),
                  reading ? "read from" : "written into", address);
    std::string text = where + HResultText(hr);
    if (!reading) text = WithConsequence(text, std::string("The IDE keeps what ") + HostMemoryName(kind) + " held.");
    ReportFailure(WithConsequence(text, consequence));
}

struct RegionShape {
    uint32_t length = 0, word = 0, start = 0, increment = 0;
};

RegionShape ShapeOf(IHostMemoryRegion* region) {
    RegionShape s;
    region->Length(&s.length);
    region->WordSize(&s.word);
    s.word &= 0xFF;
    region->StartAddress(&s.start);
    region->AddressIncrement(&s.increment);
    s.increment &= 0xFF;
    return s;
}

void ReportWordSize(uint32_t kind, uint32_t word) {
    char text[96];
    std::snprintf(text, sizeof text, "Memory kind %u: word size %u bytes is not supported", kind, word);
    OutputLine(text, kErrorColour);
}

// False when a read failed: the rest of the buffer is then not the IDE's.
bool ReadRegion(IHostMemoryRegion* region, uint8_t* buffer, uint32_t length, uint32_t kind,
                const std::string& consequence) {
    const RegionShape s = ShapeOf(region);
    uint32_t address = s.start;
    for (uint32_t offset = 0; offset < length; offset += s.word, address += s.increment) {
        uint32_t value = 0;
        const HRESULT hr = region->ReadWord(address, &value);
        if (Failed(hr)) {
            ReportWordFailure(kind, true, address, hr, consequence);
            return false;
        }
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        // The last word may stand out past the buffer: only its bytes that fit.
        std::memcpy(buffer + offset, bytes, std::min(s.word, length - offset));
    }
    return true;
}

// False when a write failed (the region is then not notified).
bool WriteRegion(IHostMemoryRegion* region, const uint8_t* buffer, uint32_t length, uint32_t kind,
                 const std::string& consequence) {
    const RegionShape s = ShapeOf(region);
    if (!ValidWordSize(s.word)) {
        ReportWordSize(kind, s.word);
        return false;
    }
    const uint32_t count = std::min(length, s.length);
    uint32_t address = s.start;
    for (uint32_t offset = 0; offset < count; offset += s.word, address += s.increment) {
        uint8_t bytes[4] = {};
        std::memcpy(bytes, buffer + offset, std::min(s.word, count - offset));
        const uint32_t value = static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
                               static_cast<uint32_t>(bytes[3]) << 24;
        const HRESULT hr = region->WriteWord(address, value);
        if (Failed(hr)) {
            ReportWordFailure(kind, false, address, hr, consequence);
            return false;
        }
    }
    return true;
}

}  // namespace

bool PluginCore::ReadHostMemories(KivHardMemories& record, const std::string& consequence) {
    std::memset(&record, 0, sizeof record);
    if (Host().application == nullptr) return true;
    ComPtr<IHostMemoryImages> images;
    if (Failed(Host().application->QueryInterface(IID_IHostMemoryImages, images.OutVoid())) || !images) return true;
    for (const auto& [kind, entry] : kReadOrder) {
        ComPtr<IHostMemoryRegion> region;
        if (Failed(images->GetRegion(kind, region.Out())) || !region) continue;
        const RegionShape s = ShapeOf(region.Get());
        if (!ValidWordSize(s.word)) {
            ReportWordSize(kind, s.word);
            continue;
        }
        auto* buffer = static_cast<uint8_t*>(CoTaskMemAlloc(s.length));
        if (buffer == nullptr) continue;
        std::memset(buffer, 0, s.length);
        record.Area[entry] = {buffer, s.length, s.word, {}};
        // A memory read in part would reach the part, or come back into the
        // IDE, as zeros: the command stops at the first one.
        if (!ReadRegion(region.Get(), buffer, s.length, kind, consequence)) return false;
    }
    return true;
}

bool PluginCore::HostRegionAddressing(uint32_t kind, uint32_t* start, uint32_t* increment) {
    if (Host().application == nullptr) return false;
    ComPtr<IHostMemoryImages> images;
    if (Failed(Host().application->QueryInterface(IID_IHostMemoryImages, images.OutVoid())) || !images) return false;
    ComPtr<IHostMemoryRegion> region;
    if (Failed(images->GetRegion(kind, region.Out())) || !region) return false;
    const RegionShape s = ShapeOf(region.Get());
    *start = s.start;
    *increment = s.increment;
    return true;
}

bool PluginCore::WriteHostMemories(const KivHardMemories& record, const std::string& consequence,
                                   std::vector<uint32_t>* kept) {
    if (Host().application == nullptr) return true;
    ComPtr<IHostMemoryImages> images;
    if (Failed(Host().application->QueryInterface(IID_IHostMemoryImages, images.OutVoid())) || !images) return true;
    bool whole = true;
    for (const KindEntry& k : kReadOrder) {
        const KivHardMemory& area = record.Area[k.entry];
        if (area.Buffer == nullptr || area.Length == 0) continue;
        ComPtr<IHostMemoryRegion> region;
        if (Failed(images->GetRegion(k.kind, region.Out())) || !region) continue;
        // A memory not written whole is not notified, so the IDE keeps what
        // it held; the others are still transferred.
        if (!WriteRegion(region.Get(), area.Buffer, area.Length, k.kind, consequence)) {
            whole = false;
            if (kept != nullptr) kept->push_back(k.kind);
            continue;
        }
        ComPtr<IHostNotifyTarget> target;
        ComPtr<IHostRegionNotify> notify;
        Host().application->QueryInterface(IID_IHostNotifyTarget, target.OutVoid());
        if (Succeeded(region->QueryInterface(IID_IHostRegionNotify, notify.OutVoid())) && notify) {
            notify->BeginChange(target.Get(), 0);
            notify->Changed(target.Get());
            notify->EndChange(target.Get(), 0);
        }
    }
    return whole;
}

void FreeMemoryTransfer(KivHardMemories& record) {
    for (int entry : {KIV_HARD_PM, KIV_HARD_ID, KIV_HARD_DM, KIV_HARD_CONFIG}) {
        CoTaskMemFree(record.Area[entry].Buffer);
        record.Area[entry].Buffer = nullptr;
    }
}

}  // namespace kivplugin
