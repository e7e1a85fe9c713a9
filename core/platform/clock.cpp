/*
 * Supplies the steady system clock as the default and lets a test install another; every caller
 * reaches the clock through CurrentClock, which checks the installed pointer on each call.
 */
#include "platform/clock.h"

#include <poll.h>

#include <chrono>
#include <thread>

namespace kiv {
namespace {

class SystemClock final : public Clock {
public:
    uint64_t NowMs() override {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepMs(uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    void WaitForInputMs(int fd, uint32_t ms) override {
        if (fd < 0) return SleepMs(ms);
        pollfd p{fd, POLLIN, 0};
        // If poll itself fails, the full sleep still happens so callers keep their pacing.
        if (poll(&p, 1, static_cast<int>(ms)) < 0) SleepMs(ms);
    }
};

SystemClock systemClock;
Clock* installed = nullptr;

}  // namespace

Clock& CurrentClock() { return installed ? *installed : systemClock; }

Clock* SetClock(Clock* clock) {
    Clock* previous = installed;
    installed = clock;
    return previous;
}

void SleepMs(uint16_t ms) {
    if (ms == 0) return;
    CurrentClock().SleepMs(ms);
}

}  // namespace kiv
