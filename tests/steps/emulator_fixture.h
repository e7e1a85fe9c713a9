// A programmer emulator on a pseudo-terminal for the step tests, with a clock
// that moves only when the library sleeps, and only after the emulator has
// dealt with every frame sent and its answer is on the line: a time-out costs
// no waiting, and no answer is ever outrun by the clock.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator.h"
#include "platform/clock.h"

namespace steps_test {

using Bytes = std::vector<uint8_t>;
constexpr int kPort = 41;  // COM42

class EmulatorPacedClock : public kiv::Clock {
public:
    EmulatorPacedClock(kivemu::Emulator& emu, const std::string& slave);
    ~EmulatorPacedClock() override;
    void Rebase();
    uint64_t NowMs() override { return now_; }
    void SleepMs(uint32_t ms) override;
    uint64_t SleptMs() const { return slept_; }

private:
    size_t AnswerLength() const;

    kivemu::Emulator& emu_;
    int spy_;
    uint64_t now_ = 1000;
    uint64_t slept_ = 0;
    uint32_t sentBase_ = 0;
    uint32_t handled_ = 0;
    size_t emuBase_ = 0;
};

class EmulatorTest : public ::testing::Test {
protected:
    void StartWith(const kivemu::Options& options);
    void SetUp() override;
    void TearDown() override;

    std::vector<Bytes> FramesToProgrammer() const;
    std::vector<int> CommandsToProgrammer() const;
    // Runs one step from sub-state 0 until it is done or the link fails;
    // returns its last StepResult.
    uint16_t RunStepToEnd(uint16_t code);

    std::unique_ptr<kivemu::Emulator> emu_;
    std::unique_ptr<EmulatorPacedClock> clock_;
    std::unique_ptr<kiv::ScopedClock> scoped_;
};

}  // namespace steps_test
