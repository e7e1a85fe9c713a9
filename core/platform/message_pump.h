// The message pump and the 50 ms link timer.
//
// Operations run in the host's thread. The run loop and the serial exchange
// call MessagePump::Pump() on every pass: it delivers at most one pending tick
// of each live timer (a late timer never fires twice in a row, like a window
// timer whose messages coalesce) and then lets a Qt application, when one
// exists, process its events so progress windows stay alive.
#pragma once
#include <cstdint>
#include <functional>

namespace kiv {

class TMyTimer {
public:
    static constexpr uint32_t kDefaultIntervalMs = 50;

    explicit TMyTimer(std::function<void()> onTick, uint32_t intervalMs = kDefaultIntervalMs);
    ~TMyTimer();
    TMyTimer(const TMyTimer&) = delete;
    TMyTimer& operator=(const TMyTimer&) = delete;

    uint32_t IntervalMs() const { return interval_; }
    uint64_t TicksDelivered() const { return delivered_; }

private:
    friend struct MessagePump;
    // Calls the tick function when the interval has run out; true if it did.
    bool DeliverIfDue(uint64_t nowMs);

    std::function<void()> onTick_;
    uint32_t interval_;
    uint64_t due_;
    uint64_t delivered_ = 0;
};

struct MessagePump {
    // One pass: due timer ticks, then the GUI's pending events.
    static void Pump();
    // Number of live timers (for tests and sanity checks).
    static int LiveTimers();
    // Milliseconds until the first live timer's next tick is due (0 when one
    // is due now); `none` when no timer lives.
    static uint32_t MsUntilNextTick(uint32_t none);
    // A Qt application exists, whose events the pump processes.
    static bool HasEventLoop();
};

}  // namespace kiv
