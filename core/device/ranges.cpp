// Memory ranges and gap elimination.
#include "device/ranges.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/pic32_layout.h"
#include "device/wide_layout.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/saturating.h"

namespace kiv {
namespace {

bool IsEncoder(const DeviceRecord& d) { return IsKeeLoqEncoder(d); }

// Bytes of program memory the range rules and the scans cover.
uint32_t PmBytes(const DeviceRecord& d) {
    switch (FamilyOf(d)) {
        case DeviceFamily::Pic32: return Pic32MainBytes(d);
        case DeviceFamily::Pic24: return Pic24MainBytes(d);
        default: return d.PmSize;
    }
}

// How one memory is scanned: chunk size, the blank pattern of one chunk and
// the end of the scan. A chunk of 0 means the family has no scan.
struct ScanPlan {
    uint32_t chunk = 0;
    uint32_t end = 0;
    std::vector<uint8_t> blank;
};

ScanPlan PmScanPlan(const DeviceRecord& d, size_t imageSize) {
    ScanPlan plan;
    const uint32_t unit = PmGeometryOf(d).unit;
    uint32_t word = 0xFF;
    uint32_t wordBytes = 1;
    switch (FamilyOf(d)) {
        case DeviceFamily::Pic32:
        case DeviceFamily::Pic24:
        case DeviceFamily::Pic18:
            // A chunk is at least one word, so a record without a buffer size
            // still scans instead of dividing by zero.
            plan.chunk = std::max(d.BufferSize, unit);
            break;
        case DeviceFamily::WordAddressed:
            if (IsEncoder(d)) return plan;
            plan.chunk = std::max<uint32_t>(2 * d.PmBufSize, 8);
            word = d.Bit12 ? 0x0FFF : (d.Pic17Ser == 0 ? 0x3FFF : 0xFFFF);
            wordBytes = 2;
            break;
        case DeviceFamily::ByteAddressed:
            return plan;
    }
    plan.end = static_cast<uint32_t>(std::min<size_t>(PmBytes(d), imageSize));
    plan.blank.resize(plan.chunk);
    for (uint32_t i = 0; i < plan.chunk; ++i) plan.blank[i] = static_cast<uint8_t>(word >> (8 * (i % wordBytes)));
    return plan;
}

ScanPlan DmScanPlan(const DeviceRecord& d, size_t imageSize) {
    ScanPlan plan;
    if (d.DmSize == 0) return plan;
    switch (FamilyOf(d)) {
        case DeviceFamily::Pic24: plan.chunk = 32; break;
        case DeviceFamily::Pic18: plan.chunk = 8; break;
        case DeviceFamily::WordAddressed:
            if (IsEncoder(d)) return plan;
            plan.chunk = 8;
            break;
        default: return plan;
    }
    plan.end = static_cast<uint32_t>(std::min<size_t>(d.DmSize, imageSize));
    plan.blank.assign(plan.chunk, 0xFF);
    return plan;
}

bool IsBlankChunk(const uint8_t* image, uint32_t at, uint32_t length, const uint8_t* blank) {
    return std::memcmp(image + at, blank, length) == 0;
}

// PM byte offset -> address of the family (start) and the end correction.
uint32_t PmStartAddress(const DeviceRecord& d, uint32_t offset) {
    switch (FamilyOf(d)) {
        case DeviceFamily::Pic24: return Pic24AddressSpan(offset);
        case DeviceFamily::WordAddressed: return offset / 2;
        default: return offset;
    }
}
uint32_t PmEndAddress(const DeviceRecord& d, uint32_t offset) {
    switch (FamilyOf(d)) {
        case DeviceFamily::Pic32: return SubtractOrZero(offset, 4);
        case DeviceFamily::Pic24: return SubtractOrZero(Pic24AddressSpan(offset), 2);
        case DeviceFamily::Pic18: return SubtractOrZero(offset, 2);
        case DeviceFamily::WordAddressed: return SubtractOrZero(offset / 2, 1);
        default: return SubtractOrZero(offset, 1);
    }
}
uint32_t DmEndAddress(const DeviceRecord& d, uint32_t offset) {
    return SubtractOrZero(offset, FamilyOf(d) == DeviceFamily::Pic24 ? 2 : 1);
}

struct Gap {
    uint32_t start, end, length;
};

// Used start and end and up to three longest gaps of a scanned memory.
struct ScanResult {
    uint32_t start = 0, end = 0;
    std::vector<Gap> gaps;
};

ScanResult Scan(const uint8_t* image, const ScanPlan& plan, bool withGaps) {
    ScanResult r;
    const uint32_t c = plan.chunk;
    r.end = FindUsedEnd(image, plan.end, c, plan.blank.data());
    r.start = FindUsedStart(image, 0, r.end, c, plan.blank.data());
    if (!withGaps) return r;
    uint32_t position = r.start;
    while (position < r.end) {
        uint32_t q = position;
        while (q + c < r.end && !IsBlankChunk(image, q, c, plan.blank.data())) q += c;
        if (!(q + c < r.end)) break;
        const uint32_t gapEnd = FindUsedStart(image, q, r.end, c, plan.blank.data());
        const Gap gap{q, gapEnd, gapEnd - q};
        if (r.gaps.size() < 3) {
            r.gaps.push_back(gap);
        } else {
            size_t shortest = 0;
            for (size_t i = 1; i < r.gaps.size(); ++i)
                if (r.gaps[i].length < r.gaps[shortest].length) shortest = i;
            if (gap.length > r.gaps[shortest].length) r.gaps[shortest] = gap;
        }
        position = gapEnd;
    }
    for (size_t i = 0; i < r.gaps.size(); ++i)
        for (size_t j = 0; j + 1 < r.gaps.size() - i; ++j)
            if (r.gaps[j].start > r.gaps[j + 1].start) std::swap(r.gaps[j], r.gaps[j + 1]);
    return r;
}

}  // namespace

uint32_t LastPmOffset(const DeviceRecord& d) {
    switch (FamilyOf(d)) {
        case DeviceFamily::Pic32: return SubtractOrZero(Pic32MainBytes(d), 4);
        case DeviceFamily::Pic24: return SubtractOrZero(GetPic24TailStart(d), 2);
        case DeviceFamily::Pic18: return SubtractOrZero(d.PmSize, 2);
        case DeviceFamily::ByteAddressed: return SubtractOrZero(d.PmSize, 1);
        case DeviceFamily::WordAddressed: return SubtractOrZero(d.PmSize / 2, 1);
    }
    return 0;
}

uint32_t LastDmOffset(const DeviceRecord& d) {
    if (d.DmSize == 0) return 0;
    return SubtractOrZero(d.DmSize, FamilyOf(d) == DeviceFamily::Pic24 ? 2 : 1);
}

void SetFullPmRange(MemoryRange* range) {
    if (range) *range = {0, LastPmOffset(CurrentDevice())};
}

void SetFullDmRange(MemoryRange* range) {
    if (range) *range = {0, LastDmOffset(CurrentDevice())};
}

int SetPmRange(MemoryRange* range, uint32_t start, uint32_t end) {
    const DeviceRecord& d = CurrentDevice();
    const PmGeometry g = PmGeometryOf(d);
    const uint32_t words = PmBytes(d) / g.unit;
    const uint32_t last = words == 0 ? 0 : (words - 1) * g.step;
    const uint32_t buffer = d.BufferSize > 1 ? d.BufferSize : (d.PmBufSize > 1 ? d.PmBufSize : g.unit);
    // At least one word: a buffer smaller than a word would make every
    // multiple test divide by zero.
    const uint32_t granularity = std::max<uint32_t>(buffer / g.unit, 1) * g.step;

    if (start > last || end > last) {
        FormatLastErrorText("Valid range is %06X - %06X", 0u, last);
        return 1;
    }
    if (start > end) {
        SetLastErrorText("Start Address is greater than End Address");
        return 1;
    }
    if (start % granularity != 0) {
        FormatLastErrorText("(Start) must be multiple of %X[Hex]", granularity);
        return 1;
    }
    if ((static_cast<uint64_t>(end) + g.step) % granularity != 0) {
        const DeviceFamily family = FamilyOf(d);
        const bool endMayBeLast =
            family == DeviceFamily::Pic32 || d.b18Jof18F != 0 ||
            (family == DeviceFamily::Pic24 && Pic24ConfigInFlash(d));
        if (!endMayBeLast) {
            FormatLastErrorText("(End+%u) must be multiple of %X[Hex]", g.step, granularity);
            return 1;
        }
        if (end != last) {
            FormatLastErrorText("(End+%u) must be multiple of %X[Hex]\n\tor\n(End) must be %X[Hex]", g.step,
                                granularity, last);
            return 1;
        }
    }
    if (range) *range = {start, end};
    return 0;
}

int InitPmRange(MemoryRange* range, uint8_t startEnabled, uint32_t start, uint8_t endEnabled, uint32_t end) {
    MemoryRange full;
    SetFullPmRange(&full);
    if (range) *range = full;
    if (!startEnabled && !endEnabled) return 0;
    const uint32_t s = startEnabled ? start : full.start;
    const uint32_t e = endEnabled ? end : full.end;
    if (SetPmRange(range, s, e) != 0) {
        if (range) *range = full;
        return 1;
    }
    return 0;
}

int InitPmRange() {
    const LibraryState& s = State();
    return InitPmRange(&Device().pmRange, s.rangeStartEnabled, s.rangeStart, s.rangeEndEnabled, s.rangeEnd);
}

uint32_t FindUsedEnd(const uint8_t* image, uint32_t end, uint32_t chunk, const uint8_t* blank) {
    if (chunk == 0) return end;
    uint32_t p = end;
    for (;;) {
        const uint32_t length = p % chunk != 0 ? p % chunk : chunk;
        if (p <= length || !IsBlankChunk(image, p - length, length, blank)) break;
        p -= length;
    }
    return p;
}

uint32_t FindUsedStart(const uint8_t* image, uint32_t start, uint32_t end, uint32_t chunk, const uint8_t* blank) {
    if (chunk == 0) return start;
    uint32_t p = start;
    while (static_cast<uint64_t>(p) + chunk < end && IsBlankChunk(image, p, chunk, blank)) p += chunk;
    return p;
}

bool UsedPmRange(MemoryRange* range) {
    const DeviceRecord& d = CurrentDevice();
    const std::vector<uint8_t>& pm = Images().pm;
    const ScanPlan plan = PmScanPlan(d, pm.size());
    if (plan.chunk == 0 || plan.end == 0) return false;
    const ScanResult r = Scan(pm.data(), plan, false);
    if (range) *range = {PmStartAddress(d, r.start), PmEndAddress(d, r.end)};
    return true;
}

bool UsedDmRange(MemoryRange* range) {
    const DeviceRecord& d = CurrentDevice();
    const std::vector<uint8_t>& dm = Images().dm;
    const ScanPlan plan = DmScanPlan(d, dm.size());
    if (plan.chunk == 0 || plan.end == 0) return false;
    const ScanResult r = Scan(dm.data(), plan, false);
    if (range) *range = {r.start, DmEndAddress(d, r.end)};
    return true;
}

void CalcPmSegments(uint32_t enable) {
    MemorySegments& segments = Device().pmSegments;
    segments = MemorySegments{};
    if (!enable) return;
    const DeviceRecord& d = CurrentDevice();
    const std::vector<uint8_t>& pm = Images().pm;
    const ScanPlan plan = PmScanPlan(d, pm.size());
    if (plan.chunk == 0 || plan.end == 0) return;
    const ScanResult r = Scan(pm.data(), plan, true);
    segments.count = static_cast<uint8_t>(r.gaps.size() + 1);
    segments.starts[0] = PmStartAddress(d, r.start);
    for (size_t i = 0; i < r.gaps.size(); ++i) {
        segments.ends[i] = PmEndAddress(d, r.gaps[i].start);
        segments.starts[i + 1] = PmStartAddress(d, r.gaps[i].end);
    }
    segments.ends[r.gaps.size()] = PmEndAddress(d, r.end);
}

void CalcDmSegments(uint32_t enable) {
    MemorySegments& segments = Device().dmSegments;
    segments = MemorySegments{};
    if (!enable) return;
    const DeviceRecord& d = CurrentDevice();
    const std::vector<uint8_t>& dm = Images().dm;
    const ScanPlan plan = DmScanPlan(d, dm.size());
    if (plan.chunk == 0 || plan.end == 0) return;
    const ScanResult r = Scan(dm.data(), plan, true);
    segments.count = static_cast<uint8_t>(r.gaps.size() + 1);
    segments.starts[0] = r.start;
    for (size_t i = 0; i < r.gaps.size(); ++i) {
        segments.ends[i] = DmEndAddress(d, r.gaps[i].start);
        segments.starts[i + 1] = r.gaps[i].end;
    }
    segments.ends[r.gaps.size()] = DmEndAddress(d, r.end);
}

int ApplyGapElimination(uint32_t memoryMask, uint32_t enable) {
    if (memoryMask & kSpacePm) CalcPmSegments(enable);
    if (memoryMask & kSpaceDm) CalcDmSegments(enable);
    return 0;
}

}  // namespace kiv
