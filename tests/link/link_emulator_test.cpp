// The link against the programmer emulator: the library's frames and the
// emulator are written apart, so each checks the other. The emulator is the
// link's transport, answering each frame in the test's thread, and time is a
// clock that moves only when the link sleeps; so a time-out costs no waiting,
// and no answer is ever outrun by the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "emulator.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "in_process_emulator.h"
#include "link/serial_port.h"
#include "platform/settings.h"

namespace {

using kivtest::Bytes;

// The frame's checksum over bytes 1..N by the rule: the plain sum in mode 1,
// with the end-around carry in mode 0.
uint8_t RuleSumOf(const Bytes& frame, int mode) {
    unsigned sum = 0;
    for (size_t i = 1; i + 1 < frame.size(); ++i) {
        sum += frame[i];
        if (mode == 0 && sum > 0xFF) sum = (sum & 0xFF) + 1;
        sum &= 0xFF;
    }
    return static_cast<uint8_t>(sum);
}
constexpr int kPort = 40;  // COM41

// On COM41, programmer type 0, port reopen and break pulse left on (mask 0).
class LinkEmulatorTest : public kivtest::EmulatorTest {
protected:
    LinkEmulatorTest() : kivtest::EmulatorTest({kPort, 0, 0}) {}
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
        c.inject(*emu_);
        kiv::PutIdentifyFrame();
        EXPECT_EQ(kiv::SendFrame(), kiv::kLinkAnswered) << c.what;
        EXPECT_EQ(FramesToProgrammer().size(), 2u) << c.what;
        kiv::DecodeProgrammerInfo(kiv::Link().reply);
        EXPECT_STREQ(kiv::GetProgrammerModelName(), "KIV2") << c.what;
    }
}

TEST_F(LinkEmulatorTest, LateAnswersAreWaitedForOrResentAsTheTimeOutsSay) {
    struct Case {
        int lateMs;
        bool afterAck;
        size_t frames;  // sends until the answer came
    };
    // The byte time-out is 250 ms; after the acknowledge the link waits 15 s.
    for (const Case& c : {Case{200, false, 1}, Case{400, false, 2}, Case{2000, true, 1}}) {
        SCOPED_TRACE(testing::Message() << c.lateMs << (c.afterAck ? " ms after the ack" : " ms"));
        emu_->ClearLog();
        emu_->InjectLateReply(c.lateMs, c.afterAck);
        kiv::PutIdentifyFrame();
        const uint64_t start = clock_->NowMs();
        EXPECT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
        EXPECT_GE(clock_->NowMs() - start, static_cast<uint64_t>(c.lateMs));
        EXPECT_EQ(FramesToProgrammer().size(), c.frames);
        kiv::DecodeProgrammerInfo(kiv::Link().reply);
        EXPECT_STREQ(kiv::GetProgrammerModelName(), "KIV2");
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
    kiv::SetLinkBaud(115200);
    kiv::SetLinkByte();
    kiv::StartLinkMode(false);
    emu_->ClearLog();
    kiv::PutIdentifyFrame();
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
    EXPECT_EQ(FramesToProgrammer().size(), 1u);
}

// What the programmer answers decides the checksum mode of the memory reads
// alone: learnt once with one identify frame in mode 1 (one send, no answer
// from a programmer of mode 0 alone), then every read goes in mode 1 where
// it is answered, while the other frames keep DllMode's. Another opening of
// the port forgets it.
TEST_F(LinkEmulatorTest, MemoryReadsGoInModeOneWhereTheProgrammerAnswersIt) {
    struct Case {
        const char* name;
        uint8_t accepted;  // the modes the programmer answers
        uint32_t dllMode;
        uint8_t learnt;
        size_t probeFrames;  // frames the learning sends
        uint8_t readMode;    // bit 7 of the read's address byte
    };
    const Case cases[] = {
        {"both modes, DllMode 0", 0x3, 0, kiv::kPlainSumAnswered, 1, 0x80},
        {"mode 0 alone", 0x1, 0, kiv::kPlainSumRefused, 1, 0x00},
        {"DllMode 1", 0x2, 1, kiv::kPlainSumAnswered, 0, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu_->SetAcceptedChecksumModes(c.accepted);
        kiv::LiveSettings().DllMode = c.dllMode;
        ASSERT_EQ(kiv::OpenLinkPort(kPort, 115200), 0);
        EXPECT_EQ(kiv::Link().plainSum[0], kiv::kPlainSumUnknown) << "an opening forgets it";
        kiv::SetLinkByte();
        kiv::PutIdentifyFrame();
        ASSERT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
        const Bytes identifyReply(kiv::Link().reply, kiv::Link().reply + 1 + kiv::Link().reply[0]);
        emu_->ClearLog();
        kiv::LearnPlainSum();
        EXPECT_EQ(kiv::Link().plainSum[0], c.learnt);
        EXPECT_EQ(FramesToProgrammer().size(), c.probeFrames);
        EXPECT_EQ(kiv::LinkStatus(), kiv::kLinkAnswered) << "the probe leaves the status as it was";
        EXPECT_EQ(Bytes(kiv::Link().reply, kiv::Link().reply + identifyReply.size()), identifyReply);
        kiv::LearnPlainSum();
        EXPECT_EQ(FramesToProgrammer().size(), c.probeFrames) << "learnt once";

        emu_->ClearLog();
        kiv::PutSetAddressFrame(0);
        ASSERT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
        kiv::PutReadWordsFrame(8);
        ASSERT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
        EXPECT_EQ(kiv::Link().reply[0], 8);
        kiv::PutWriteSettingByteFrame(10, 0x5A);
        ASSERT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
        const auto frames = FramesToProgrammer();
        ASSERT_EQ(frames.size(), 3u);
        const uint8_t live = c.dllMode ? 0x80 : 0x00;
        EXPECT_EQ(frames[0][1] & 0x80, live) << "set address";
        EXPECT_EQ(frames[1][1] & 0x80, c.readMode) << "read words";
        EXPECT_EQ(frames[1][1] & 0x7F, 1) << "the channel address stays";
        EXPECT_EQ(frames[1].back(), RuleSumOf(frames[1], c.readMode ? 1 : 0));
        EXPECT_EQ(frames[2][1] & 0x80, live) << "write setting byte";
        EXPECT_EQ(kiv::Link().commandFrame[1] & 0x80, live);
    }
    kiv::LiveSettings().DllMode = 0;
}

// A programmer that answers mode 0 alone leaves the mode-1 probe unanswered.
// The probe waits as long as the identify frame (4 bytes) and the longest
// answer (201 bytes) take on the line at ten bits a byte, with a USB serial
// adapter's latency timer (16 ms) each way, so that a programmer that does
// answer is heard; and at most two ticks (100 ms) beyond that, never the byte
// time-out of 5 ticks (250 ms) that each opening of the port paid before.
TEST_F(LinkEmulatorTest, TheModeOneProbeWaitsOnlyAsLongAsAnAnswerCouldTake) {
    for (const uint32_t baud : {19200u, 38400u, 115200u, 230400u, 460800u}) {
        SCOPED_TRACE(baud);
        const double answerMs = 205 * 10 * 1000.0 / baud + 2 * 16;
        for (const uint8_t accepted : {uint8_t{0x1}, uint8_t{0x3}}) {
            emu_->SetAcceptedChecksumModes(accepted);
            ASSERT_EQ(kiv::OpenLinkPort(kPort, baud), 0);
            kiv::SetLinkByte();
            kiv::PutIdentifyFrame();
            ASSERT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
            const uint64_t before = clock_->NowMs();
            kiv::LearnPlainSum();
            const double waited = static_cast<double>(clock_->NowMs() - before);
            if (accepted == 0x3) {
                EXPECT_EQ(kiv::Link().plainSum[0], kiv::kPlainSumAnswered);
                continue;
            }
            EXPECT_EQ(kiv::Link().plainSum[0], kiv::kPlainSumRefused);
            EXPECT_GE(waited, answerMs);
            EXPECT_LE(waited, std::min(answerMs + 100, 250.0));
            if (baud >= 115200) {
                EXPECT_LE(waited, 100) << "two ticks";
            }
        }
    }
}

// In mode 1 a data byte 0x00 that arrives as 0xFF changes the plain sum: the
// reply is refused and the read sent again behind the prefix that sets the
// address back, once, and what is kept is what the part holds.
TEST_F(LinkEmulatorTest, AReadInModeOneSeesAByteTurnedIntoItsComplement) {
    kiv::SetLinkByte();
    kiv::PutIdentifyFrame();
    ASSERT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
    kiv::LearnPlainSum();
    ASSERT_TRUE(kiv::ChannelAnswersPlainSum());
    kiv::PutSetAddressFrame(0);
    ASSERT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
    kiv::PutReadWordsFrame(8);
    ASSERT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
    const Bytes clean(kiv::Link().reply, kiv::Link().reply + 9);

    emu_->ClearLog();
    kiv::PutSetAddressFrame(0);
    ASSERT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
    kiv::PutSetAddressFrameAll(0);
    kiv::PutReadWordsFrame(8);
    emu_->InjectGarbleByte(2, 0xFF);  // the first data byte
    ASSERT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
    kiv::Link().prefixArmed = false;
    EXPECT_EQ(Bytes(kiv::Link().reply, kiv::Link().reply + 9), clean);
    EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{1, 3, 1, 3}));
}

// A byte that arrives with a framing or parity error (or a break) ends the
// answer it falls in as a bad one: the frame goes again, as after a wrong
// checksum.
TEST_F(LinkEmulatorTest, ALineErrorInAnAnswerSendsTheFrameAgain) {
    struct MarkingLine : kivtest::InProcessLine {
        using InProcessLine::InProcessLine;
        int Read(int port, uint8_t* bytes, int count) override {
            const int n = InProcessLine::Read(port, bytes, count);
            if (n > 0 && marks > 0) {
                --marks;
                ++errors;
            }
            return n;
        }
        int TakeLineErrors(int) override { return std::exchange(errors, 0); }
        int marks = 1;
        int errors = 0;
    } line(*emu_);
    kiv::ScopedLinkTransport useLine(line);
    ASSERT_EQ(kiv::OpenLinkPort(kPort, 115200), 0);
    kiv::SetLinkByte();
    kiv::PutIdentifyFrame();
    const uint32_t before = kiv::Link().lineErrors;
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
    EXPECT_EQ(FramesToProgrammer().size(), 2u);
    EXPECT_EQ(kiv::Link().lineErrors, before + 1);
    kiv::DecodeProgrammerInfo(kiv::Link().reply);
    EXPECT_STREQ(kiv::GetProgrammerModelName(), "KIV2");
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
