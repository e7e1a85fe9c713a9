#include "platform/message_pump.h"

#include <QCoreApplication>
#include <algorithm>
#include <vector>

#include "platform/clock.h"

namespace kiv {
namespace {

std::vector<TMyTimer*>& LiveList() {
    // Never destroyed, so a timer that outlives static destruction still unregisters safely.
    static std::vector<TMyTimer*>& timers = *new std::vector<TMyTimer*>;
    return timers;
}

}  // namespace

TMyTimer::TMyTimer(std::function<void()> onTick, uint32_t intervalMs)
    : onTick_(std::move(onTick)), interval_(intervalMs ? intervalMs : 1), due_(NowMs() + interval_) {
    LiveList().push_back(this);
}

TMyTimer::~TMyTimer() {
    auto& timers = LiveList();
    timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
}

bool TMyTimer::DeliverIfDue(uint64_t nowMs) {
    if (nowMs < due_) return false;
    // Pending expiries coalesce into this one tick.
    due_ = nowMs + interval_;
    ++delivered_;
    if (onTick_) onTick_();
    return true;
}

void MessagePump::Pump() {
    const uint64_t now = NowMs();
    // A tick function may create or destroy timers: walk a copy and skip the dead.
    std::vector<TMyTimer*> snapshot = LiveList();
    for (TMyTimer* timer : snapshot) {
        auto& live = LiveList();
        if (std::find(live.begin(), live.end(), timer) == live.end()) continue;
        timer->DeliverIfDue(now);
    }
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

int MessagePump::LiveTimers() { return static_cast<int>(LiveList().size()); }

uint32_t MessagePump::MsUntilNextTick(uint32_t none) {
    const uint64_t now = NowMs();
    uint64_t until = none;
    for (const TMyTimer* timer : LiveList()) until = std::min(until, timer->due_ > now ? timer->due_ - now : 0);
    return static_cast<uint32_t>(until);
}

bool MessagePump::HasEventLoop() { return QCoreApplication::instance() != nullptr; }

}  // namespace kiv
