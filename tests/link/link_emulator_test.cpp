// The link against the programmer emulator: the library's frames and the
// emulator are written apart, so each checks the other. Time is a clock that
// moves only when the link sleeps, and only after the emulator has dealt with
// every frame sent and its answer has reached the line; so a time-out costs
// no waiting, and no answer is ever outrun by the clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "emulator.h"
#include "engine/library_state.h"
#include "files/settings.h"
#include "link/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "link/serial_port.h"
#include "platform/clock.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kPort = 40;  // COM41

class EmulatorPacedClock : public kiv::Clock {
public:
    EmulatorPacedClock(kivemu::Emulator& emu, const std::string& slave)
        : emu_(emu), spy_(open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~EmulatorPacedClock() override {
        if (spy_ >= 0) close(spy_);
    }
    void Rebase() {
        sentBase_ = kiv::Link().framesSent;
        handled_ = 0;
        emuBase_ = emu_.FramesReceived();
    }
    uint64_t NowMs() override { return now_; }
    void SleepMs(uint32_t ms) override {
        const uint32_t sent = kiv::Link().framesSent - sentBase_;
        if (sent > handled_) {
            handled_ = sent;
            emu_.WaitForFrames(emuBase_ + sent, std::chrono::seconds(3));
        }
        // The programmer's answer takes no time on this clock: until the link
        // has read all of it, wait for the rest in real time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (kiv::Link().bytesReadSinceSend < AnswerLength() &&
               std::chrono::steady_clock::now() < deadline) {
            struct pollfd pfd {spy_, POLLIN, 0};
            if (poll(&pfd, 1, 1) > 0) break;
        }
        now_ += ms;
    }

private:
    // Bytes the emulator wrote in answer to the last frame it got (0 when it
    // stayed silent); while it is still writing, what it will have written.
    size_t AnswerLength() const {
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

    kivemu::Emulator& emu_;
    int spy_;
    uint64_t now_ = 1000;
    uint32_t sentBase_ = 0;
    uint32_t handled_ = 0;
    size_t emuBase_ = 0;
};

class LinkEmulatorTest : public ::testing::Test {
protected:
    void StartWith(const kivemu::Options& options) {
        emu_ = std::make_unique<kivemu::Emulator>(options);
        ASSERT_TRUE(emu_->Start()) << emu_->ErrorText();
        setenv(("KIV_COM" + std::to_string(kPort + 1)).c_str(), emu_->SlavePath().c_str(), 1);
        kiv::ResetLiveSettings();
        kiv::Link() = kiv::LinkState{};
        kiv::LiveProgrammerInfo() = kiv::ProgrammerInfo{};
        kiv::State().sleepOnWaiting = 1;
        kiv::State().portReopenMask = 0;
        kiv::LiveSettings().ProgrammerType = 0;
        kiv::LiveSettings().DllMode = 0;
        kiv::LiveSettings().BaudRate = 1;
        clock_ = std::make_unique<EmulatorPacedClock>(*emu_, emu_->SlavePath());
        scoped_ = std::make_unique<kiv::ScopedClock>(*clock_);
        ASSERT_EQ(kiv::OpenLinkPort(kPort, 115200), 0);
        kiv::SetLinkByte();
        emu_->ClearLog();
        clock_->Rebase();
    }
    void SetUp() override { StartWith(kivemu::Options::ForProfile(kivemu::Profile::Kiv2)); }
    void TearDown() override {
        kiv::CloseLinkPort();
        scoped_.reset();
        clock_.reset();
        emu_.reset();
        kiv::State().sleepOnWaiting = 0;
    }

    std::vector<Bytes> FramesToProgrammer() const {
        std::vector<Bytes> frames;
        for (const auto& entry : emu_->Log())
            if (entry.direction == kivemu::Direction::ToProgrammer) frames.push_back(entry.bytes);
        return frames;
    }
    std::vector<int> CommandsToProgrammer() const {
        std::vector<int> commands;
        for (const auto& entry : emu_->Log())
            if (entry.direction == kivemu::Direction::ToProgrammer) commands.push_back(entry.command);
        return commands;
    }

    std::unique_ptr<kivemu::Emulator> emu_;
    std::unique_ptr<EmulatorPacedClock> clock_;
    std::unique_ptr<kiv::ScopedClock> scoped_;
};

TEST_F(LinkEmulatorTest, IdentifyIsGoldenOnTheWireInBothChecksumModes) {
    struct Case {
        uint32_t mode;
        Bytes wire;
    };
    for (const Case& c : {Case{0, {0x02, 0x01, 0x21, 0x22}}, Case{1, {0x02, 0x81, 0x21, 0xA2}}}) {
        emu_->ClearLog();
        kiv::LiveSettings().DllMode = c.mode;
        kiv::SetLinkByte();
        kiv::PutIdentifyFrame();
        ASSERT_EQ(kiv::SendFrame(), kiv::kLinkAnswered) << c.mode;
        const auto frames = FramesToProgrammer();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], c.wire);
        kiv::DecodeProgrammerInfo(kiv::Link().reply);
        EXPECT_STREQ(kiv::GetProgrammerModelName(), "KIV2");
    }
}

TEST_F(LinkEmulatorTest, StatusBytesOfTheProgrammerGiveTheirLinkStatus) {
    struct Case {
        int inject;  // -1: none
        uint8_t status;
    };
    for (const Case& c : {Case{-1, 0}, Case{0xEE, 1}, Case{0x33, 2}, Case{0x66, 4}, Case{0x77, 5},
                          Case{0x99, 6}}) {
        emu_->ClearLog();
        clock_->Rebase();
        if (c.inject >= 0) emu_->InjectStatus(static_cast<uint8_t>(c.inject));
        kiv::PutWriteSettingByteFrame(10, 0x5A);
        EXPECT_EQ(kiv::SendFrame(), c.status) << c.inject;
        EXPECT_EQ(FramesToProgrammer().size(), 1u) << c.inject;
    }
}

TEST_F(LinkEmulatorTest, SilentProgrammerGivesThreeSendsAndStatusThree) {
    emu_->InjectSilence(-1);
    kiv::PutIdentifyFrame();
    const uint64_t start = clock_->NowMs();
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkNoAnswer);
    EXPECT_EQ(FramesToProgrammer().size(), 3u);
    EXPECT_GE(clock_->NowMs() - start, 750u);
    EXPECT_LT(clock_->NowMs() - start, 800u);
}

TEST_F(LinkEmulatorTest, OneFaultyAnswerIsResentAndThenSucceeds) {
    struct Case {
        const char* what;
        std::function<void(kivemu::Emulator&)> inject;
    };
    const Case cases[] = {
        {"stray byte before the acknowledge", [](kivemu::Emulator& e) { e.InjectStrayByte(0x42); }},
        {"bad reply checksum", [](kivemu::Emulator& e) { e.InjectBadChecksum(); }},
        {"reply summed in the other mode", [](kivemu::Emulator& e) { e.InjectWrongChecksumMode(); }},
        {"dropped acknowledge", [](kivemu::Emulator& e) { e.InjectDropByte(0); }},
        {"garbled length byte", [](kivemu::Emulator& e) { e.InjectGarbleByte(1, 0x01); }},
    };
    for (const Case& c : cases) {
        emu_->ClearLog();
        clock_->Rebase();
        c.inject(*emu_);
        kiv::PutIdentifyFrame();
        EXPECT_EQ(kiv::SendFrame(), kiv::kLinkAnswered) << c.what;
        EXPECT_EQ(FramesToProgrammer().size(), 2u) << c.what;
        kiv::DecodeProgrammerInfo(kiv::Link().reply);
        EXPECT_STREQ(kiv::GetProgrammerModelName(), "KIV2") << c.what;
    }
}

TEST_F(LinkEmulatorTest, ArmedPrefixWithADroppedAnswerShowsCommandPrefixCommand) {
    kiv::PutSetRamAddressFrameAll(0x20);
    kiv::PutReadRamFrame(4);
    emu_->InjectSilence(1);
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
    EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{6, 4, 6}));
    EXPECT_EQ(kiv::Link().reply[0], 4);
}

TEST_F(LinkEmulatorTest, LinkModeSearchFindsAProgrammerOnlyAt460800InModeOne) {
    emu_->SetAcceptedBauds({460800});
    emu_->SetAcceptedChecksumModes(0x2);
    kiv::StartLinkMode(false);
    uint8_t status = kiv::kLinkNoAnswer;
    int sends = 0;
    for (;;) {
        kiv::PutIdentifyFrame();
        ++sends;
        status = kiv::SendFrame();
        if (status == kiv::kLinkAnswered || !kiv::IsLinkModeSearchActive()) break;
        kiv::NextLinkModeTry();
    }
    ASSERT_EQ(status, kiv::kLinkAnswered);
    EXPECT_EQ(sends, 3);  // as it was, speed changed, then checksum changed
    EXPECT_EQ(uint32_t{kiv::LiveSettings().BaudRate}, 3u);
    EXPECT_EQ(uint32_t{kiv::LiveSettings().DllMode}, 1u);
    EXPECT_EQ(emu_->CurrentPcBaud(), 460800u);
    kiv::SaveLinkMode();
    kiv::StopLinkModeSearch();
    EXPECT_EQ(kiv::Link().linkModes[0], 0xC3);
    const auto frames = FramesToProgrammer();
    ASSERT_EQ(frames.size(), 7u);  // two unanswered tries of three sends, then one
    EXPECT_EQ(frames.back(), (Bytes{0x02, 0x81, 0x21, 0xA2}));

    // The remembered mode is used straight away next time.
    kiv::LiveSettings().BaudRate = 1;
    kiv::LiveSettings().DllMode = 0;
    kiv::SetComBaud(kPort, 115200);
    kiv::SetLinkByte();
    kiv::StartLinkMode(false);
    emu_->ClearLog();
    clock_->Rebase();
    kiv::PutIdentifyFrame();
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
    EXPECT_EQ(FramesToProgrammer().size(), 1u);
}

class LinkEmulatorProfileTest : public LinkEmulatorTest,
                                public ::testing::WithParamInterface<kivemu::Profile> {
protected:
    void SetUp() override { StartWith(kivemu::Options::ForProfile(GetParam())); }
};

TEST_P(LinkEmulatorProfileTest, IdentifyDecodesToTheProfilesModelName) {
    kiv::PutIdentifyFrame();
    ASSERT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
    kiv::DecodeProgrammerInfo(kiv::Link().reply);
    EXPECT_STREQ(kiv::GetProgrammerModelName(), kivemu::ProfileName(GetParam()));
    EXPECT_EQ(kiv::LiveProgrammerInfo().bufferSize, emu_->GetOptions().bufferSize);
}

INSTANTIATE_TEST_SUITE_P(Profiles, LinkEmulatorProfileTest,
                         ::testing::Values(kivemu::Profile::Kiv01, kivemu::Profile::Kiv2,
                                           kivemu::Profile::Kiv2Hc, kivemu::Profile::Kiv2Gang,
                                           kivemu::Profile::Kiv2Portable, kivemu::Profile::Kiv2Combo));

}  // namespace
