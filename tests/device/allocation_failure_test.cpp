// Allocation failures inside the parser: every allocation of a parse, one at
// a time, is made to fail. The test program's allocation functions are
// replaced for this; they are plain malloc/free otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "database_test_util.h"
#include "device/database_parser.h"
#include "device/fuse_set.h"

namespace {

// 0: off; n > 0: the n-th allocation from now fails.
thread_local long failCountdown = 0;

// While the countdown is armed, each allocation lowers it; the allocation that brings it to zero
// returns null, and later ones succeed because the countdown then stays at zero. A size of 0 is
// raised to 1, so a null from malloc(0) is never mistaken for a planned failure.
void* Allocate(std::size_t size) {
    if (failCountdown > 0 && --failCountdown == 0) return nullptr;
    return std::malloc(size ? size : 1);
}

// Used by the throwing forms of new, which turn the planned null into std::bad_alloc.
void* AllocateOrThrow(std::size_t size) {
    void* p = Allocate(size);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

// Every allocating form goes through the countdown, and every delete form, sized or nothrow,
// releases with std::free to match malloc.
void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace kiv {
namespace {

using testing::DatabaseScope;
using testing::StoredText;
using testing::WithTrailer;

const std::string kText = WithTrailer(
    "Fu1 NumWords 2 {1L OSC: A xxxx_xxx1 B xxxx_xxx0 } {1H WDT: ON xxxx_xxx1 } "
    "Fu2 BaseFuseSet Fu1 NumWords 2 {1H } [A] FuseSet Fu1 PmSize 1 [B] BaseDevice A FuseSet Fu2");

TEST(ParserAllocation, EveryFailedAllocationStopsTheParseWithCode11) {
    DatabaseScope scope;
    int failures = 0;
    for (long n = 1; n < 1000; ++n) {
        failCountdown = n;
        int code = LoadDatabase(kText.c_str());
        // If the countdown is still above zero after the parse, the parse made fewer than n
        // allocations. Every allocation has then failed once, and this run must succeed.
        bool failedHere = failCountdown == 0;
        // Disarmed before the checks, so gtest's own allocations cannot be the ones that fail.
        failCountdown = 0;
        if (!failedHere) {
            EXPECT_EQ(code, 0);
            break;
        }
        ++failures;
        EXPECT_EQ(code, 11) << "allocation " << n;
        EXPECT_EQ(StoredText(), "Memory allocation error") << "allocation " << n;
        EXPECT_FALSE(IsDatabaseLoaded());
        // Freed after each failure, so the next attempt starts without a database.
        FreeDatabase();
    }
    // More than ten failures shows that the parse really allocates many times.
    EXPECT_GT(failures, 10);
    // The final, successful parse is left loaded, so device B can be delivered from it.
    DeviceRecord b{};
    EXPECT_EQ(DeliverDevice("B", &b), 0);
}

TEST(ParserAllocation, AFailedDeliveryByNumberLeavesTheRecordAsItWas) {
    DatabaseScope scope;
    const char* pieces[] = {kText.c_str()};
    // Number 500 names section B in piece 0; the entry with a null name ends the table.
    const DeviceTableEntry table[] = {{500, "B", 0}, {0, nullptr, 0}};
    SetBuiltinDatabase(pieces, 1, table);
    DeviceRecord r{};
    // The value 9 marks the record as untouched; a failed delivery must neither write PmSize nor
    // leave a fuse set behind.
    r.PmSize = 9;
    for (long n = 1; n < 1000; ++n) {
        failCountdown = n;
        int code = DeliverDeviceByNumber(500, &r);
        bool failedHere = failCountdown == 0;
        failCountdown = 0;
        if (!failedHere) {
            ASSERT_EQ(code, 0);
            break;
        }
        EXPECT_EQ(code, 11) << "allocation " << n;
        EXPECT_EQ(r.PmSize, 9u);
        EXPECT_EQ(r.FuseSet, nullptr);
    }
    // B takes PmSize 1 from its base A, and the two-word fuse set Fu2.
    EXPECT_EQ(r.PmSize, 1u);
    ASSERT_NE(r.FuseSet, nullptr);
    EXPECT_EQ(r.FuseSet->NumWords, 2u);
    // The caller owns the delivered fuse set, and the builtin registration is cleared for the
    // tests that follow.
    FreeFuseSet(r.FuseSet);
    SetBuiltinDatabase(nullptr, 0, nullptr);
}

}  // namespace
}  // namespace kiv
