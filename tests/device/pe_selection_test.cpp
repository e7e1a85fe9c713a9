/*
 * Checks how the programming-executive selection fills a programming request block and an
 * ExecutiveParts set from a device record. Each selection test starts from a zeroed block, runs
 * SelectExecutive or SelectPic24Executive, and compares part count, per-slot load offsets and
 * sizes, version address, expected id, marker and availability flag with a table. One test reuses
 * a single ExecutiveParts across two selections to show that parts are replaced rather than added.
 * Another fills the block with 0xA5 to find any byte written outside the executive fields. The
 * last test pins the byte size of every embedded executive image.
 */
#include "device/pe_selection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kiv {
namespace {

// Packed record fields are compared by value: the assertions take references.
template <typename T>
T Val(T value) {
    return value;
}

// Builds an all-zero record flagged PIC32 through bPosPmCnt or 16-bit through bDsPic, with the
// selector in tlPeNumber; memset clears every byte of the packed record, not just the named
// fields.
DeviceRecord WithSelector(uint32_t tlPeNumber, bool pic32) {
    DeviceRecord d;
    std::memset(&d, 0, sizeof d);
    if (pic32)
        d.bPosPmCnt = 1;
    else
        d.bDsPic = 1;
    d.tlPeNumber = tlPeNumber;
    return d;
}

// Zeroed so that any field the selection leaves alone reads back as 0 in the assertions.
ProgrammingRequestBlock ClearedBlock() {
    ProgrammingRequestBlock b;
    std::memset(&b, 0, sizeof b);
    return b;
}

// One table row: selector and family go in; offsets and sizes must have the same length, which is
// also the expected part count, followed by the expected version address and id.
struct ExecutiveCase {
    uint32_t selector;
    bool pic32;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> sizes;
    uint32_t versionAddr;
    uint32_t expectedId;
};

TEST(ExecutiveSelection, PicksTheExecutiveThatTheSelectorNames) {
    // PIC32 rows select by character, and 64 and 0 both expect the same two-part executive with
    // zero version address and id; the 16-bit rows for selectors 2, 0 and 99 all expect the
    // single-part executive with id 203.
    const std::vector<ExecutiveCase> cases = {
        {'A', true, {2304}, {4176}, 0, 0},
        {'B', true, {2304}, {1688}, 0, 0},
        {64, true, {2304, 7152}, {3888, 76}, 0, 0},
        {0, true, {2304, 7152}, {3888, 76}, 0, 0},
        {'A' + 0x100, true, {2304}, {4176}, 0, 0},  // only the character counts
        {1, false, {0}, {3072}, 0x8007F0, 187},
        {3, false, {0}, {3072}, 0x8007F0, 204},
        {4, false, {0, 3840}, {3456, 384}, 0x800FF0, 221},
        {5, false, {0, 3840}, {3840, 384}, 0x800FF0, 222},
        {2, false, {0}, {3072}, 0x8007F0, 203},
        {0, false, {0}, {3072}, 0x8007F0, 203},
        {99, false, {0}, {3072}, 0x8007F0, 203},
    };
    for (const ExecutiveCase& c : cases) {
        // Names the family and the selector so a failing row can be found; a character selector
        // prints as its numeric value.
        SCOPED_TRACE(testing::Message() << (c.pic32 ? "PIC32 " : "16-bit ") << c.selector);
        ProgrammingRequestBlock block = ClearedBlock();
        ExecutiveParts parts;
        SelectExecutive(WithSelector(c.selector, c.pic32), block, parts);
        // ASSERT rather than EXPECT: on a wrong part count it returns from the whole test before
        // the slot loop indexes offsets and sizes.
        ASSERT_EQ(Val(block.pePartCount), c.offsets.size());
        // Every one of the kExecutivePartSlots slots is checked, not only the used ones: an unused
        // slot must read zero in the block and be empty in parts.
        for (size_t i = 0; i < kExecutivePartSlots; ++i) {
            const bool used = i < c.offsets.size();
            EXPECT_EQ(Val(block.peLoadOffset[i]), used ? c.offsets[i] : 0u) << "slot " << i;
            EXPECT_EQ(Val(block.pePartSize[i]), used ? c.sizes[i] : 0u) << "slot " << i;
            EXPECT_EQ(parts.part[i].size(), used ? c.sizes[i] : 0u) << "slot " << i;
            // Even an empty slot is expected to have a non-null data pointer.
            EXPECT_NE(parts.part[i].data(), nullptr) << "slot " << i;
        }
        EXPECT_EQ(Val(block.peVersionAddr), c.versionAddr);
        EXPECT_EQ(Val(block.peExpectedId), c.expectedId);
        // Only 16-bit executives set the marker and the availability flag; every PIC32 row expects
        // both to stay zero.
        EXPECT_EQ(Val(block.peMarker), c.pic32 ? 0 : kExecutiveMarker);
        EXPECT_EQ(Val(block.peAvailable), c.pic32 ? 0 : 1);
    }
}

// The same parts object serves a two-part 16-bit selection and then a one-part PIC32 selection, so
// a stale second part or a leftover marker would show up here.
TEST(ExecutiveSelection, LeavesMarkerAndFlagZeroForPic32AfterAPic24OnAClearedBlock) {
    ProgrammingRequestBlock block = ClearedBlock();
    ExecutiveParts parts;
    SelectExecutive(WithSelector(4, false), block, parts);
    ASSERT_EQ(Val(block.peMarker), kExecutiveMarker);

    // Only the block is cleared; parts still holds both parts from selector 4.
    block = ClearedBlock();
    SelectExecutive(WithSelector('B', true), block, parts);
    EXPECT_EQ(Val(block.peMarker), 0);
    EXPECT_EQ(Val(block.peAvailable), 0);
    EXPECT_EQ(Val(block.peVersionAddr), 0u);
    EXPECT_EQ(Val(block.pePartCount), 1);
    EXPECT_EQ(parts.part[1].size(), 0u) << "the second part of the previous executive is gone";
}

TEST(ExecutiveSelection, TouchesOnlyTheExecutiveFieldsOfTheBlock) {
    ProgrammingRequestBlock block;
    // The 0xA5 fill makes any byte the call writes outside its own fields stand out from the
    // untouched ones.
    std::memset(&block, 0xA5, sizeof block);
    ExecutiveParts parts;
    SelectPic24Executive(WithSelector(1, false), block, parts);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    for (size_t i = 0; i < sizeof block; ++i) {
        // Byte offsets of the executive fields in the packed block, 34, 36 through 75 and 80
        // through 82; these bounds follow the ProgrammingRequestBlock layout and have to move with
        // it.
        const bool executiveField = (i == 34) || (i >= 36 && i < 76) || (i >= 80 && i < 83);
        if (!executiveField) {
            EXPECT_EQ(bytes[i], 0xA5) << "byte " << i;
        }
    }
}

// Each image must have the size the selection table expects for it, for example Id221Part1 at 3456
// bytes, which is the first part size for selector 4.
TEST(ExecutiveImages, HaveTheirDeliveredSizes) {
    const std::pair<ExecutiveImage, size_t> sizes[] = {
        {ExecutiveImage::Pic32A, 4176},       {ExecutiveImage::Pic32B, 1688},
        {ExecutiveImage::Pic32Default1, 3888}, {ExecutiveImage::Pic32Default2, 76},
        {ExecutiveImage::Id187, 3072},        {ExecutiveImage::Id204, 3072},
        {ExecutiveImage::Id203, 3072},        {ExecutiveImage::Id221Part1, 3456},
        {ExecutiveImage::Id221Part2, 384},    {ExecutiveImage::Id222Part1, 3840},
        {ExecutiveImage::Id222Part2, 384},
    };
    for (const auto& [image, size] : sizes) EXPECT_EQ(ExecutiveImageBytes(image).size(), size);
}

}  // namespace
}  // namespace kiv
