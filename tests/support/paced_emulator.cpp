#include "paced_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <thread>

#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "steps/general_steps.h"
#include "steps/step_helpers.h"
#include "steps/step_types.h"

namespace kivtest {

EmulatorPacedClock::EmulatorPacedClock(kivemu::Emulator& emu, const std::string& slave)
    : emu_(emu), spy_(open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}

EmulatorPacedClock::~EmulatorPacedClock() {
    if (spy_ >= 0) close(spy_);
}

void EmulatorPacedClock::Rebase() {
    sentBase_ = kiv::Link().framesSent;
    handled_ = 0;
    emuBase_ = emu_.FramesReceived();
}

void EmulatorPacedClock::SleepMs(uint32_t ms) {
    // Frames may be counted afresh when a test resets the link state.
    if (kiv::Link().framesSent < sentBase_) Rebase();
    const uint32_t sent = kiv::Link().framesSent - sentBase_;
    if (sent > handled_) {
        handled_ = sent;
        emu_.WaitForFrames(emuBase_ + sent, std::chrono::seconds(3));
    }
    // The programmer's answer takes no time on this clock: until the link
    // has read all of it, wait for the rest in real time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (kiv::Link().bytesReadSinceSend < AnswerLength() && std::chrono::steady_clock::now() < deadline) {
        struct pollfd pfd {spy_, POLLIN, 0};
        if (poll(&pfd, 1, 1) > 0) break;
    }
    now_ += ms;
    slept_ += ms;
}

// Bytes the emulator wrote in answer to the last frame it got (0 when it
// stayed silent); while it is still writing, what it will have written.
size_t EmulatorPacedClock::AnswerLength() const {
    for (;;) {
        const auto log = emu_.Log();
        auto frame = log.rend();
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            if (it->direction == kivemu::Direction::ToProgrammer) {
                frame = it;
                break;
            }
        }
        if (frame == log.rend() || !frame->answered) return 0;
        if (frame != log.rbegin()) return std::prev(frame)->bytes.size();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

std::vector<Bytes> FramesToProgrammer(const kivemu::Emulator& emu) {
    std::vector<Bytes> frames;
    for (const auto& entry : emu.Log())
        if (entry.direction == kivemu::Direction::ToProgrammer) frames.push_back(entry.bytes);
    return frames;
}

std::vector<int> CommandsToProgrammer(const kivemu::Emulator& emu) {
    std::vector<int> commands;
    for (const auto& entry : emu.Log())
        if (entry.direction == kivemu::Direction::ToProgrammer) commands.push_back(entry.command);
    return commands;
}

void EmulatorTest::StartWith(const kivemu::Options& options) {
    // A test may start over with another programmer: the old clock goes out
    // of force before it goes away.
    kiv::CloseLinkPort();
    scoped_.reset();
    clock_.reset();
    emu_.reset();
    emu_ = std::make_unique<kivemu::Emulator>(options);
    ASSERT_TRUE(emu_->Start()) << emu_->ErrorText();
    setenv(("KIV_COM" + std::to_string(line_.port + 1)).c_str(), emu_->SlavePath().c_str(), 1);
    kiv::ResetLiveSettings();
    kiv::Link() = kiv::LinkState{};
    kiv::LiveProgrammerInfo() = kiv::ProgrammerInfo{};
    kiv::Sequencer().subState = 0;
    kiv::Sequencer().condition = 0;
    kiv::Sequencer().currentChannel = 0;
    kiv::GeneralSteps() = kiv::GeneralStepState{};
    kiv::StepHelpers() = kiv::StepHelperState{};
    kiv::SetRunSnapshot(nullptr, nullptr);
    kiv::State().sleepOnWaiting = 1;
    kiv::State().portReopenMask = line_.portReopenMask;
    kiv::State().lastResult = 0;
    kiv::LiveSettings().Com = static_cast<uint32_t>(line_.port);
    kiv::LiveSettings().ProgrammerType = line_.programmerType;
    kiv::LiveSettings().DllMode = 0;
    kiv::LiveSettings().BaudRate = 1;
    clock_ = std::make_unique<EmulatorPacedClock>(*emu_, emu_->SlavePath());
    scoped_ = std::make_unique<kiv::ScopedClock>(*clock_);
    ASSERT_EQ(kiv::OpenLinkPort(line_.port, 115200), 0);
    kiv::SetLinkByte();
    emu_->ClearLog();
    clock_->Rebase();
}

void EmulatorTest::SetUp() { StartWith(kivemu::Options::ForProfile(kivemu::Profile::Kiv2)); }

void EmulatorTest::TearDown() {
    kiv::CloseLinkPort();
    scoped_.reset();
    clock_.reset();
    emu_.reset();
    kiv::State().sleepOnWaiting = 0;
    kiv::State().portReopenMask = 0;
}

}  // namespace kivtest
