// A programmer emulator on a pseudo-terminal, with a clock that moves only
// when the library sleeps, and only after the emulator has dealt with every
// frame sent and its answer is on the line: a time-out costs no waiting, and
// no answer is ever outrun by the clock.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator.h"
#include "platform/clock.h"

namespace kivtest {

using Bytes = std::vector<uint8_t>;

class EmulatorPacedClock : public kiv::Clock {
public:
    EmulatorPacedClock(kivemu::Emulator& emu, const std::string& slave);
    ~EmulatorPacedClock() override;
    // Counts frames from here on: call after the emulator's log is cleared.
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

// The frames, and their command codes, the emulator got from the PC in order.
std::vector<Bytes> FramesToProgrammer(const kivemu::Emulator& emu);
std::vector<int> CommandsToProgrammer(const kivemu::Emulator& emu);

// How the library meets the emulator: the port (0 is COM1), the programmer
// type of the settings and the port reopen mask of the library state.
struct EmulatorLine {
    int port;
    uint32_t programmerType;
    uint8_t portReopenMask;
};

// Each test starts from clean link, sequencer and step state, with the port
// open to a fresh emulator on the paced clock.
class EmulatorTest : public ::testing::Test {
protected:
    explicit EmulatorTest(EmulatorLine line) : line_(line) {}

    void StartWith(const kivemu::Options& options);
    void SetUp() override;
    void TearDown() override;

    std::vector<Bytes> FramesToProgrammer() const { return kivtest::FramesToProgrammer(*emu_); }
    std::vector<int> CommandsToProgrammer() const { return kivtest::CommandsToProgrammer(*emu_); }

    std::unique_ptr<kivemu::Emulator> emu_;
    std::unique_ptr<EmulatorPacedClock> clock_;
    std::unique_ptr<kiv::ScopedClock> scoped_;

private:
    EmulatorLine line_;
};

}  // namespace kivtest
