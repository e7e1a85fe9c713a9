// The random source of secrets: getrandom(2) until every byte is there,
// through short reads and interrupted calls; a failure named, never made up
// from another source.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/secret_random.h"

namespace kiv {
namespace {

// A getrandom that answers from a script: a byte count to give, or -errno.
std::vector<long> g_script;
// Index of the next scripted answer; it also counts the calls made, and each case resets it.
size_t g_step = 0;
// Byte counter: every byte written gets the next value, so a byte written twice or skipped breaks
// the 1..16 sequence checked below.
uint8_t g_next = 0;
ssize_t ScriptedGetRandom(void* buffer, size_t length, unsigned flags) {
    EXPECT_EQ(flags, 0u) << "blocks until the system's pool is ready, never takes less";
    // Running past the script fails with EIO, so a loop that calls more often than scripted ends
    // instead of spinning.
    if (g_step >= g_script.size()) {
        errno = EIO;
        return -1;
    }
    const long answer = g_script[g_step++];
    if (answer < 0) {
        errno = static_cast<int>(-answer);
        return -1;
    }
    // A positive answer is capped at the length asked for, so a scripted 16 into a smaller
    // remainder acts as a short read.
    const size_t n = std::min(static_cast<size_t>(answer), length);
    for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(buffer)[i] = ++g_next;
    return static_cast<ssize_t>(n);
}

TEST(SecretRandom, TheGetRandomLoopGoesOnThroughShortReadsAndInterruptionsAndNamesAFailure) {
    const struct {
        const char* what;
        std::vector<long> script;
        int result;
        size_t calls;
    } cases[] = {
        {"all at once", {16}, 0, 1},
        {"short reads", {5, 1, 10}, 0, 3},
        {"interrupted before and between", {-EINTR, 7, -EINTR, -EINTR, 9}, 0, 5},
        {"no system call", {-ENOSYS}, ENOSYS, 1},
        {"a failure after a short read", {4, -EFAULT}, EFAULT, 2},
        {"nothing given", {3, 0}, EIO, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_script = c.script;
        g_step = 0;
        g_next = 0;
        uint8_t out[16] = {};
        EXPECT_EQ(FillFromGetRandom(out, sizeof out, ScriptedGetRandom), c.result);
        EXPECT_EQ(g_step, c.calls);
        if (c.result == 0) {
            // Sixteen bytes numbered 1..16 show that every byte was written exactly once, in
            // order, across short reads and retries.
            for (size_t i = 0; i < sizeof out; ++i) EXPECT_EQ(out[i], i + 1) << "byte " << i << " once, in order";
        }
    }
}

int Broken(uint8_t* out, size_t length) {
    std::memset(out, 0xAB, length);  // what a failing source left behind
    return ENOSYS;
}

TEST(SecretRandom, AFailedSourceLeavesNoBytesAndNamesTheCause) {
    // The test source stays in place only for this test's scope.
    ScopedSecretRandomSource source(Broken);
    uint8_t out[8];
    std::memset(out, 0x55, sizeof out);
    // Clears any earlier error text so only this call's text is compared below.
    TakeLastErrorText();
    EXPECT_FALSE(FillSecretRandom(out, sizeof out));
    // Neither the 0x55 set here nor the 0xAB the source left survives: a failed fill leaves only
    // zeros.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(std::string(TakeLastErrorText()),
              "The system's random source failed:\ngetrandom: " + std::string(std::strerror(ENOSYS)));
}

TEST(SecretRandom, TheSystemsSourceGivesFreshBytesEachCall) {
    // Setting nullptr returns the source that was in place; nullptr back means no test source was
    // left installed.
    ASSERT_EQ(SetSecretRandomSource(nullptr), nullptr) << "the system's source is in force";
    std::vector<uint8_t> first(32), second(32);
    ASSERT_TRUE(FillSecretRandom(first.data(), first.size())) << PeekLastErrorText();
    ASSERT_TRUE(FillSecretRandom(second.data(), second.size())) << PeekLastErrorText();
    EXPECT_NE(first, second);  // equal by chance once in 2^256
    EXPECT_NE(first, std::vector<uint8_t>(32, 0));
}

}  // namespace
}  // namespace kiv
