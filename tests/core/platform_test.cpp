#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/clock.h"
#include "platform/message_pump.h"
#include "platform/port_names.h"

namespace kiv {
namespace {

TEST(MessagePump, DeliversAtMostOneTickPerPumpAndOnlyWhenDue) {
    ManualClock clock;
    ScopedClock use(clock);
    int ticks = 0;
    TMyTimer timer([&] { ++ticks; });
    MessagePump::Pump();
    EXPECT_EQ(ticks, 0);
    clock.Advance(49);
    MessagePump::Pump();
    EXPECT_EQ(ticks, 0);
    clock.Advance(1);
    MessagePump::Pump();
    EXPECT_EQ(ticks, 1);
    // Late by ten intervals: the expiries coalesce into one tick.
    clock.Advance(500);
    MessagePump::Pump();
    MessagePump::Pump();
    EXPECT_EQ(ticks, 2);
    clock.Advance(50);
    MessagePump::Pump();
    EXPECT_EQ(ticks, 3);
}

TEST(MessagePump, ATimerDestroyedByAnotherTickIsNotCalled) {
    ManualClock clock;
    ScopedClock use(clock);
    int second = 0;
    TMyTimer* victim = nullptr;
    TMyTimer killer([&] {
        delete victim;
        victim = nullptr;
    });
    victim = new TMyTimer([&] { ++second; });
    clock.Advance(50);
    MessagePump::Pump();
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(MessagePump::LiveTimers(), 1);
}

TEST(Clock, SleepOnAManualClockAdvancesItAndZeroDoesNothing) {
    ManualClock clock(0);
    ScopedClock use(clock);
    SleepMs(0);
    EXPECT_EQ(NowMs(), 0u);
    SleepMs(250);
    EXPECT_EQ(NowMs(), 250u);
}

TEST(PortNames, EnvironmentOverridesTheDefaultTtyName) {
    unsetenv("KIV_COM3");
    EXPECT_EQ(ComPortPath(3), "/dev/ttyS2");
    setenv("KIV_COM3", "/dev/pts/7", 1);
    EXPECT_EQ(ComPortPath(3), "/dev/pts/7");
    unsetenv("KIV_COM3");
    EXPECT_EQ(ComPortPath(1), "/dev/ttyS0");
    EXPECT_EQ(ComPortPath(0), "");
}

}  // namespace
}  // namespace kiv
