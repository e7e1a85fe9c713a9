// Monotonic time for the engine. Everything that waits or counts ticks asks
// this clock, so tests can put a manual clock in its place and run without
// sleeping.
#pragma once
#include <cstdint>

namespace kiv {

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t NowMs() = 0;      // monotonic milliseconds
    virtual void SleepMs(uint32_t ms) = 0;
    // Sleeps at most ms, ending early when the descriptor has input. A clock
    // that only counts time treats it as a plain sleep.
    virtual void WaitForInputMs(int fd, uint32_t ms) { SleepMs(ms); }
};

// The clock in force: the system's monotonic clock unless a test set another.
Clock& CurrentClock();
// Installs a clock (nullptr restores the system clock). Returns the previous one
// (nullptr when it was the system clock).
Clock* SetClock(Clock* clock);

inline uint64_t NowMs() { return CurrentClock().NowMs(); }

// Sleeps that many milliseconds; 0 returns at once without a call.
void SleepMs(uint16_t ms);

// A clock that moves only when told; sleeping on it advances it.
class ManualClock : public Clock {
public:
    explicit ManualClock(uint64_t startMs = 1000) : now_(startMs) {}
    uint64_t NowMs() override { return now_; }
    void SleepMs(uint32_t ms) override { now_ += ms; }
    void Advance(uint64_t ms) { now_ += ms; }

private:
    uint64_t now_;
};

// Puts a clock in force for the life of the object (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) : previous_(SetClock(&clock)) {}
    ~ScopedClock() { SetClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

}  // namespace kiv
