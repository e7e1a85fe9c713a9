// The share of each memory that the current ranges and used segments leave
// out, as the speed-optimisation summary reports it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "device/current_device.h"
#include "device/ranges.h"
#include "device/speed_optim.h"
#include "kiv_api.h"

namespace kiv {
namespace {

// An address range, or one used segment, as the device context stores it.
struct Span {
    uint32_t start, end;
};

// One expectation: a device, its PM and DM ranges and segments, and the excluded percentages
// expected.
struct Row {
    const char* what;
    const char* device;
    Span pmRange;
    std::vector<Span> pmSegments;
    Span dmRange;
    std::vector<Span> dmSegments;
    float pm, dm;
};

// Clears the segment table first, so spans from an earlier row do not linger past the new count.
void Put(MemorySegments* segments, const std::vector<Span>& spans) {
    *segments = MemorySegments{};
    segments->count = static_cast<uint8_t>(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        segments->starts[i] = spans[i].start;
        segments->ends[i] = spans[i].end;
    }
}

TEST(ExcludedMemory, IsTheShareOfTheWholeMemoryTheRangesLeaveOut) {
    // PIC16F877A: PM words 0..0x1FFF, DM bytes 0..0xFF. PIC16F57: PM words
    // 0..0x7FF and no DM.
    const Row rows[] = {
        {"full ranges", "PIC16F877A", {0, 0x1FFF}, {}, {0, 0xFF}, {}, 0.0f, 0.0f},
        {"half of PM", "PIC16F877A", {0, 0xFFF}, {}, {0, 0xFF}, {}, 0x1000 * 100.0f / 0x1FFF, 0.0f},
        {"a quarter of DM", "PIC16F877A", {0, 0x1FFF}, {}, {0, 0x3F}, {}, 0.0f, 0xC0 * 100.0f / 0xFF},
        {"segments count, not the range", "PIC16F877A", {0, 0x1FFF}, {{0, 100}, {0x1000, 0x1100}},
         {0, 0xFF}, {{0x10, 0x20}}, (0x1FFF - 356) * 100.0f / 0x1FFF, (0xFF - 16) * 100.0f / 0xFF},
        {"no data memory", "PIC16F57", {0, 0x3FF}, {}, {0, 10}, {{0, 5}}, 0x400 * 100.0f / 0x7FF, 0.0f},
    };
    // Each used segment counts end minus start words, e.g. 100 + 0x100 = 356 in the fourth row,
    // and the percentages divide by the memory's last address, 0x1FFF, not its size; once segments
    // are present they, not the range, decide. PIC16F57 has no data memory, so its DM share is 0
    // whatever range is set.
    for (const Row& row : rows) {
        ASSERT_EQ(KivSelectDeviceByName(row.device, 0), 0) << row.device;
        DeviceContext& c = Device();
        c.pmRange = {row.pmRange.start, row.pmRange.end};
        c.dmRange = {row.dmRange.start, row.dmRange.end};
        Put(&c.pmSegments, row.pmSegments);
        Put(&c.dmSegments, row.dmSegments);
        EXPECT_FLOAT_EQ(ExcludedPmPercent(), row.pm) << row.what;
        EXPECT_FLOAT_EQ(ExcludedDmPercent(), row.dm) << row.what;
    }
}

}  // namespace
}  // namespace kiv
