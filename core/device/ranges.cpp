// Memory ranges and gap elimination.
#include "device/ranges.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/family.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/saturating.h"

namespace kiv {
namespace {

// Bytes of program memory the range rules and the scans cover.
uint32_t PmBytes(const DeviceRecord& d) { return FamilyOf(d).pmMainBytes(d); }

// How one memory is scanned: chunk size, the blank pattern of one chunk and
// the end of the scan. A chunk of 0 means the family has no scan.
struct ScanPlan {
    // Bytes per blank test; the scans step through the image in units of this size.
    uint32_t chunk = 0;
    // Exclusive end of the scan, already clamped to the image buffer's length.
    uint32_t end = 0;
    // Exactly chunk bytes, compared against every chunk with memcmp.
    std::vector<uint8_t> blank;
};

// Builds the blank pattern by repeating the family's blank word little-endian: with wordBytes 2
// and blankWord 0x1234, the pattern is 34 12 34 12 and so on.
ScanPlan PmScanPlan(const DeviceRecord& d, size_t imageSize) {
    ScanPlan plan;
    const PmScanRule rule = FamilyOf(d).pmScan(d);
    if (rule.chunk == 0) return plan;
    plan.chunk = rule.chunk;
    // Clamping to the image size keeps every later memcmp inside the buffer, even when the image
    // is shorter than the family's program memory.
    plan.end = static_cast<uint32_t>(std::min<size_t>(PmBytes(d), imageSize));
    plan.blank.resize(plan.chunk);
    for (uint32_t i = 0; i < plan.chunk; ++i)
        plan.blank[i] = static_cast<uint8_t>(rule.blankWord >> (8 * (i % rule.wordBytes)));
    return plan;
}

ScanPlan DmScanPlan(const DeviceRecord& d, size_t imageSize) {
    ScanPlan plan;
    // A device without data memory gets chunk 0, which the callers treat as "no scan".
    if (d.DmSize == 0) return plan;
    plan.chunk = FamilyOf(d).dmScanChunk;
    if (plan.chunk == 0) return plan;
    plan.end = static_cast<uint32_t>(std::min<size_t>(d.DmSize, imageSize));
    // Blank data memory is all 0xFF bytes, whatever the family.
    plan.blank.assign(plan.chunk, 0xFF);
    return plan;
}

// The length may be shorter than a chunk for the partial piece at the end; the blank pattern is a
// full chunk, so it is always long enough.
bool IsBlankChunk(const uint8_t* image, uint32_t at, uint32_t length, const uint8_t* blank) {
    return std::memcmp(image + at, blank, length) == 0;
}

// PM byte offset -> address of the family (start) and the end correction.
uint32_t PmStartAddress(const DeviceRecord& d, uint32_t offset) { return PmAddressOf(FamilyOf(d).pm, offset); }
// Turns an exclusive end offset into the inclusive address of the last word by subtracting one
// address step; an offset of 0 saturates to address 0.
uint32_t PmEndAddress(const DeviceRecord& d, uint32_t offset) {
    const FamilyDescriptor& f = FamilyOf(d);
    return SubtractOrZero(PmAddressOf(f.pm, offset), f.pm.step);
}
// The same inclusive-end correction for data memory, in cells of dmCellBytes.
uint32_t DmEndAddress(const DeviceRecord& d, uint32_t offset) {
    return SubtractOrZero(offset, FamilyOf(d).dmCellBytes);
}

// A blank stretch: start is its first blank chunk, end is the first used chunk after it, and
// length is end minus start.
struct Gap {
    uint32_t start, end, length;
};

// Used start and end and up to three longest gaps of a scanned memory.
struct ScanResult {
    uint32_t start = 0, end = 0;
    std::vector<Gap> gaps;
};

// Trims blank chunks from the end first and then from the start, so the gap search runs only
// between used data. Neither trim goes below one piece, so even a blank image reports one chunk as
// used.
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
        // Reaching the last piece means no blank chunk remains before the used end, so there are
        // no more gaps.
        if (!(q + c < r.end)) break;
        const uint32_t gapEnd = FindUsedStart(image, q, r.end, c, plan.blank.data());
        const Gap gap{q, gapEnd, gapEnd - q};
        // Keeps only the three longest gaps. A new gap replaces the shortest kept one only when it
        // is strictly longer, so ties keep the earlier gap.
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
    // Bubble sort by start address, so that the segments built from the gaps come out in ascending
    // order.
    for (size_t i = 0; i < r.gaps.size(); ++i)
        for (size_t j = 0; j + 1 < r.gaps.size() - i; ++j)
            if (r.gaps[j].start > r.gaps[j + 1].start) std::swap(r.gaps[j], r.gaps[j + 1]);
    return r;
}

}  // namespace

// Inclusive offset or address of the last program word, in the family's addressing.
uint32_t LastPmOffset(const DeviceRecord& d) { return PmEndAddress(d, PmBytes(d)); }

uint32_t LastDmOffset(const DeviceRecord& d) {
    // Returns 0 for a device without data memory.
    if (d.DmSize == 0) return 0;
    return DmEndAddress(d, d.DmSize);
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
    // Write buffer in bytes: BufferSize if it is above 1, else PmBufSize if above 1, else one
    // word.
    const uint32_t buffer = d.BufferSize > 1 ? d.BufferSize : (d.PmBufSize > 1 ? d.PmBufSize : g.unit);
    // At least one word: a buffer smaller than a word would make every
    // multiple test divide by zero.
    const uint32_t granularity = std::max<uint32_t>(buffer / g.unit, 1) * g.step;

    // Checks run in this order: bounds, then start against end, then start alignment, then end
    // alignment. The first failure sets the text and returns 1 without touching the range.
    if (start > last || end > last) {
        FormatLastErrorText("Valid range is %06X - %06X", 0u, last);
        return 1;
    }
    if (start > end) {
        SetLastErrorText("Start Address is greater than End Address");
        return 1;
    }
    // Worked example with unit 4, step 4 and a 512-byte buffer: granularity is 512, so 0x200 is
    // accepted as a start and 0x1FC as an end (0x1FC + 4 = 0x200).
    if (start % granularity != 0) {
        FormatLastErrorText("(Start) must be multiple of %X[Hex]", granularity);
        return 1;
    }
    // The sum is widened to 64 bits so that an end near the top of the 32-bit range cannot wrap.
    if ((static_cast<uint64_t>(end) + g.step) % granularity != 0) {
        // Families that keep their configuration in flash may also end exactly at the last word,
        // even when that end is not aligned.
        const bool endMayBeLast = FamilyOf(d).configInFlash(d);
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
    // The output holds the full range before any check, so both the early return and a refusal
    // leave it full.
    if (range) *range = full;
    if (!startEnabled && !endEnabled) return 0;
    // A side that is not enabled takes the full range's value, so only the enabled side is tested
    // against the rules.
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
    // Applies the start and end request stored in the library state to the device context's PM
    // range.
    return InitPmRange(&Device().pmRange, s.rangeStartEnabled, s.rangeStart, s.rangeEndEnabled, s.rangeEnd);
}

uint32_t FindUsedEnd(const uint8_t* image, uint32_t end, uint32_t chunk, const uint8_t* blank) {
    // A chunk of 0 means no scan, so the whole area counts as used.
    if (chunk == 0) return end;
    uint32_t p = end;
    for (;;) {
        // The first step takes only the partial piece (end % chunk) so that later steps stay
        // chunk-aligned. For example, end 10 with chunk 4 tests [8,10), then [4,8), and stops at 4
        // even if everything is blank.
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
    // Scan offsets are converted to family addresses; the exclusive end becomes the inclusive last
    // address.
    if (range) *range = {PmStartAddress(d, r.start), PmEndAddress(d, r.end)};
    return true;
}

bool UsedDmRange(MemoryRange* range) {
    const DeviceRecord& d = CurrentDevice();
    const std::vector<uint8_t>& dm = Images().dm;
    const ScanPlan plan = DmScanPlan(d, dm.size());
    if (plan.chunk == 0 || plan.end == 0) return false;
    const ScanResult r = Scan(dm.data(), plan, false);
    // Data memory ranges stay in byte offsets; only the end is made inclusive.
    if (range) *range = {r.start, DmEndAddress(d, r.end)};
    return true;
}

void CalcPmSegments(uint32_t enable) {
    MemorySegments& segments = Device().pmSegments;
    // Cleared first, so a disabled or unscannable memory is left with count 0, which the range
    // users read as "use the single range".
    segments = MemorySegments{};
    if (!enable) return;
    const DeviceRecord& d = CurrentDevice();
    const std::vector<uint8_t>& pm = Images().pm;
    const ScanPlan plan = PmScanPlan(d, pm.size());
    if (plan.chunk == 0 || plan.end == 0) return;
    const ScanResult r = Scan(pm.data(), plan, true);
    // At most three gaps are kept, so count is 1 to 4 and fits the segment arrays.
    segments.count = static_cast<uint8_t>(r.gaps.size() + 1);
    segments.starts[0] = PmStartAddress(d, r.start);
    for (size_t i = 0; i < r.gaps.size(); ++i) {
        // Each gap ends one segment one step before the gap's start and opens the next segment at
        // the gap's end.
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
    // Bit kSpacePm recomputes the PM segments and bit kSpaceDm the DM segments; any other bits are
    // ignored and the result is always 0.
    if (memoryMask & kSpacePm) CalcPmSegments(enable);
    if (memoryMask & kSpaceDm) CalcDmSegments(enable);
    return 0;
}

}  // namespace kiv
