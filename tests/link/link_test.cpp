// The link protocol against a scripted programmer on a pseudo-terminal. Time
// is a ManualClock that moves only when the link sleeps, so time-outs cost
// no waiting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "pty_pair.h"
#include "ui/message_box.h"

namespace {

using kivlink_test::PtyPair;
using kivlink_test::RuleSum;
using kivlink_test::ScriptedPeer;
using Bytes = std::vector<uint8_t>;

constexpr int kPort = 20;  // COM21

// Settings, link state and programmer record as a fresh library has them.
void ResetLinkWorld() {
    // Each test starts from library defaults, so settings an earlier test changed, such as
    // DllMode, BaudRate or the link modes, cannot leak into it.
    kiv::ResetLiveSettings();
    kiv::Link() = kiv::LinkState{};
    kiv::Link().port = kPort;
    kiv::LiveProgrammerInfo() = kiv::ProgrammerInfo{};
    // With sleeping on waits turned on, every wait of the link advances the manual clock, so
    // time-outs run to their end; TearDown turns it off again.
    kiv::State().sleepOnWaiting = 1;
    // A mask of 0 makes opening the port pulse the break, which the opening test times at 500 ms;
    // with mask 3 the pulse is skipped.
    kiv::State().portReopenMask = 0;
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a working pseudo-terminal pair no test can run, so the test stops here.
        ASSERT_TRUE(pty_.Ok());
        // Port numbers are zero-based, while the names they are found under are one-based: port 20
        // is published as 21, just as port 22 reads KIV_COM23 and port 127 reads KIV_COM128
        // further down.
        pty_.Publish(kPort + 1);
        ResetLinkWorld();
        // The world is reset before the open, so the open sees fresh state; 0 means success here,
        // and the missing-port test shows 1 for a failure.
        ASSERT_EQ(kiv::OpenLinkPort(kPort, 115200), 0);
        // Set after the open so the identify frame carries 0x01 as its second byte, which the
        // golden bytes of checksum mode 0 expect.
        kiv::Link().addressByte = 0x01;
    }
    void TearDown() override {
        // Both steps undo what SetUp did, leaving the port free for the next test's open.
        kiv::CloseLinkPort();
        kiv::State().sleepOnWaiting = 0;
    }

    // 55 L data... checksum in the live mode.
    static Bytes DataAnswer(const Bytes& data, int mode = 0) {
        // The length byte counts only the data, and the checksum covers only the data; the mode
        // must match DllMode, or the link rejects the reply as a bad checksum and resends.
        Bytes answer{0x55, static_cast<uint8_t>(data.size())};
        answer.insert(answer.end(), data.begin(), data.end());
        answer.push_back(RuleSum(data, mode));
        return answer;
    }

    // clock_ is declared before scoped_, so it is built first and destroyed last, and the scoped
    // installation never outlives the clock it points to.
    kiv::ManualClock clock_;
    kiv::ScopedClock scoped_{clock_};
    PtyPair pty_;
};

TEST_F(LinkTest, IdentifyGoesOutAsGoldenBytesInBothChecksumModes) {
    struct Case {
        uint32_t dllMode;
        Bytes wire;
    };
    // Each frame is count 2, the address byte, the third byte 0x21 and the sum of bytes one and
    // two; mode 1 sets bit 7 of the address, so 0x01 becomes 0x81 and 0x81 + 0x21 gives 0xA2.
    for (const Case& c : {Case{0, {0x02, 0x01, 0x21, 0x22}}, Case{1, {0x02, 0x81, 0x21, 0xA2}}}) {
        kiv::LiveSettings().DllMode = c.dllMode;
        // SetLinkByte rebuilds the address byte from DllMode; without it, the 0x01 set in SetUp
        // would still go out in mode 1.
        kiv::SetLinkByte();
        ScriptedPeer peer(pty_);
        // The answer's checksum uses the same mode, so the link accepts it on the first send.
        peer.Add(DataAnswer({1, 2, 3}, static_cast<int>(c.dllMode)));
        ASSERT_TRUE(kiv::PutIdentifyFrame());
        EXPECT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
        ASSERT_EQ(peer.Frames().size(), 1u);
        EXPECT_EQ(peer.Frames()[0], c.wire);
        // reply[0] holds the data length and reply[1..3] the data, so both the length and the last
        // data byte read 3.
        EXPECT_EQ(kiv::Link().reply[0], 3);
        EXPECT_EQ(kiv::Link().reply[3], 3);
    }
}

TEST_F(LinkTest, StatusBytesGiveTheirLinkStatusAfterOneSend) {
    struct Case {
        uint8_t status;
        uint8_t linkStatus;
    };
    // Each status byte after the 0x55 acknowledge maps to one link status, and every one of them
    // ends the exchange after a single send.
    for (const Case& c : {Case{0x11, 0}, Case{0xEE, 1}, Case{0x33, 2}, Case{0x66, 4}, Case{0x77, 5},
                          Case{0x99, 6}}) {
        ScriptedPeer peer(pty_);
        peer.Add({0x55, c.status});
        kiv::PutShutdownFrame();
        EXPECT_EQ(kiv::SendFrame(), c.linkStatus) << std::hex << int(c.status);
        EXPECT_EQ(peer.Frames().size(), 1u);
        // active is cleared once the exchange ends, whatever the status.
        EXPECT_FALSE(kiv::Link().active);
    }
}

TEST_F(LinkTest, DataReplyOfLengthZeroGivesStatusSix) {
    ScriptedPeer peer(pty_);
    // Zero data bytes with a zero checksum are consistent, yet the link reports kLinkI2cError
    // instead of resending.
    peer.Add({0x55, 0x00, 0x00});
    kiv::PutIdentifyFrame();
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkI2cError);
    EXPECT_EQ(peer.Frames().size(), 1u);
}

TEST_F(LinkTest, LongestDataReplyFillsTheReplyBuffer) {
    // 198 is the largest length accepted, since 199 is rejected in the bad-answer test; i * 7 cut
    // to a byte makes neighbouring bytes differ, so a shifted copy would fail the comparison.
    Bytes data(198);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    ScriptedPeer peer(pty_);
    peer.Add(DataAnswer(data));
    kiv::PutIdentifyFrame();
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
    EXPECT_EQ(kiv::Link().reply[0], 198);
    // reply[1] through reply[198] must hold the data exactly, so the buffer has room for the
    // length byte plus 198 data bytes.
    EXPECT_EQ(Bytes(kiv::Link().reply + 1, kiv::Link().reply + 199), data);
}

TEST_F(LinkTest, SilentProgrammerCostsThreeSendsAndFifteenTicks) {
    // A peer with no scripted answers stays silent, so each send waits out its time-out.
    ScriptedPeer peer(pty_);
    kiv::PutIdentifyFrame();
    const uint64_t start = clock_.NowMs();
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkNoAnswer);
    const uint64_t elapsed = clock_.NowMs() - start;
    EXPECT_EQ(peer.Frames().size(), 3u);
    // Fifteen ticks over three sends add up to at least 750 ms on the manual clock; staying under
    // 800 shows that no extra tick or send crept in.
    EXPECT_GE(elapsed, 750u);
    EXPECT_LT(elapsed, 800u);
    // Every resend repeats the frame byte for byte.
    for (const Bytes& frame : peer.Frames()) EXPECT_EQ(frame, (Bytes{0x02, 0x01, 0x21, 0x22}));
}

// Each row: what the programmer answers to the first send; the second send
// is answered properly.
TEST_F(LinkTest, OneBadAnswerIsSurvivedByOneResend) {
    struct Case {
        const char* what;
        Bytes first;
        bool dataReply;
    };
    // dataReply picks a command that expects data (identify) or only a status (shutdown), so each
    // bad first answer is tested against the kind of reply it imitates.
    const Case cases[] = {
        {"stray byte before the acknowledge", {0x42, 0x55, 0x11}, false},
        {"wrong acknowledge", {0x54, 0x11}, false},
        {"unlisted status byte", {0x55, 0x42}, false},
        {"bad reply checksum", {0x55, 0x02, 0x10, 0x20, 0x31}, true},
        {"reply length of 199", {0x55, 199, 0x00}, true},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer(pty_);
        peer.Add(c.first);
        if (c.dataReply) {
            peer.Add(DataAnswer({0x10, 0x20}));
            kiv::PutIdentifyFrame();
        } else {
            peer.Add({0x55, 0x11});
            kiv::PutShutdownFrame();
        }
        EXPECT_EQ(kiv::SendFrame(), kiv::kLinkAnswered) << c.what;
        // Exactly two frames: one rejected answer costs one resend and no more.
        EXPECT_EQ(peer.Frames().size(), 2u) << c.what;
    }
}

TEST_F(LinkTest, ArmedPrefixGoesOutBeforeTheResendOnly) {
    // Putting a set-address frame arms it as a prefix instead of sending it; the write put next is
    // the command that goes out.
    kiv::PutSetAddressFrameAll(0x123456);
    ASSERT_TRUE(kiv::Link().prefixArmed);
    const uint8_t data[4] = {1, 2, 3, 4};
    kiv::PutWriteWordsFrame(data, 4);

    ScriptedPeer peer(pty_);
    // An empty answer leaves the first send unanswered, and only that time-out lets the prefix go
    // out.
    peer.Add({});            // the command's answer is lost
    peer.Add({0x55, 0x11});  // prefix taken
    peer.Add({0x55, 0x11});  // command taken
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
    ASSERT_EQ(peer.Frames().size(), 3u);
    // Byte 2 is the command: 2 for the write, then 1 for the set-address prefix, whose whole frame
    // is 20 bytes.
    EXPECT_EQ(peer.Frames()[0][2], 2);
    EXPECT_EQ(peer.Frames()[1][2], 1);
    EXPECT_EQ(peer.Frames()[1].size(), 20u);
    // After the prefix, the original write goes out unchanged.
    EXPECT_EQ(peer.Frames()[2], peer.Frames()[0]);
}

// In checksum mode 0 a data byte 0x00 and 0xFF add alike: a read reply
// holding either is read again, behind the armed prefix, until two agree.
struct ConfirmCase {
    const char* name;
    bool confirm;             // the run asked for confirmation
    // The checksum mode of the run; in mode 1 no reply is doubted.
    uint32_t dllMode;
    std::vector<Bytes> data;  // the replies, in order
    // The link status SendFrame must return.
    uint8_t status;
    size_t frames;            // on the wire: the read, and prefix + read per read again
    Bytes kept;               // the reply the link ends with
};

// Each read again costs two frames, so one read is 1 frame, one read again 3 and two reads again
// 5; in the last row three reads again still find no agreement, and the link gives up with
// kLinkNoAnswer after 7 frames.
TEST_F(LinkTest, ReadRepliesTheChecksumCannotVouchForAreReadAgainUntilTwoAgree) {
    const ConfirmCase cases[] = {
        {"confirmation off", false, 0, {{0x00, 0x11}}, kiv::kLinkAnswered, 1, {0x00, 0x11}},
        {"no 00 or FF", true, 0, {{0x01, 0x11}}, kiv::kLinkAnswered, 1, {0x01, 0x11}},
        {"checksum mode 1", true, 1, {{0x00, 0x11}}, kiv::kLinkAnswered, 1, {0x00, 0x11}},
        {"second agrees", true, 0, {{0x00, 0x11}, {0x00, 0x11}}, kiv::kLinkAnswered, 3, {0x00, 0x11}},
        {"first garbled", true, 0, {{0xFF, 0x11}, {0x00, 0x11}, {0x00, 0x11}}, kiv::kLinkAnswered, 5, {0x00, 0x11}},
        {"second garbled", true, 0, {{0x00, 0x11}, {0xFF, 0x11}, {0x00, 0x11}}, kiv::kLinkAnswered, 5, {0x00, 0x11}},
        {"never agree", true, 0, {{0x00, 0x11}, {0xFF, 0x11}, {0x00, 0x12}, {0x00, 0x13}}, kiv::kLinkNoAnswer, 7, {}},
    };
    for (const ConfirmCase& c : cases) {
        // SCOPED_TRACE names the case in every failure inside the loop, including those in the
        // frame checks.
        SCOPED_TRACE(c.name);
        kiv::LiveSettings().DllMode = c.dllMode;
        kiv::Link().confirmReplies = c.confirm;
        ScriptedPeer peer(pty_);
        for (size_t i = 0; i < c.data.size(); ++i) {
            // Every read again is preceded by the prefix, which the peer acknowledges with 0x11.
            if (i > 0) peer.Add({0x55, 0x11});  // the prefix
            Bytes answer{0x55, static_cast<uint8_t>(c.data[i].size())};
            answer.insert(answer.end(), c.data[i].begin(), c.data[i].end());
            // Every reply carries a valid checksum in the case's mode, so only the confirmation
            // rule, not the checksum check, causes the reads again.
            answer.push_back(RuleSum(c.data[i], static_cast<int>(c.dllMode)));
            peer.Add(answer);
        }
        // The read is put first and the prefix is armed after it; the read is still what goes out
        // first, as Frames()[0] shows.
        kiv::PutReadWordsFrame(2);
        kiv::PutSetAddressFrameAll(0x2000);
        EXPECT_EQ(kiv::SendFrame(), c.status);
        ASSERT_EQ(peer.Frames().size(), c.frames);
        for (size_t i = 1; i < c.frames; i += 2) {
            EXPECT_EQ(peer.Frames()[i][2], 1) << "the prefix sets the address back";
            // Every read again is an exact copy of the first read.
            EXPECT_EQ(peer.Frames()[i + 1], peer.Frames()[0]);
        }
        if (c.status == kiv::kLinkAnswered) {
            // Compares reply[1..L], with L taken from reply[0], against the reply the case expects
            // to be kept.
            EXPECT_EQ(Bytes(kiv::Link().reply + 1, kiv::Link().reply + 1 + kiv::Link().reply[0]), c.kept);
        }
        // repliesDisagreed is set exactly when the link gave up for lack of agreement.
        EXPECT_EQ(kiv::Link().repliesDisagreed, c.status != kiv::kLinkAnswered);
        // Link state carries over between loop cases, so the prefix is disarmed before the next
        // case arms it again.
        kiv::Link().prefixArmed = false;
    }
    // Restored here as well, although SetUp's reset would also clear both for the next fixture
    // test.
    kiv::Link().confirmReplies = false;
    kiv::LiveSettings().DllMode = 0;
}

// A read that moves the pointer with no prefix to set it back is never sent
// twice: the reply is kept as it came and counted as unconfirmed.
TEST_F(LinkTest, AReadWithoutAPrefixIsNotSentTwice) {
    kiv::Link().confirmReplies = true;
    ScriptedPeer peer(pty_);
    // Both 0xFF and 0x00 are doubtful in mode 0, yet with no prefix armed the reply is accepted on
    // the first read.
    peer.Add(DataAnswer({0xFF, 0x00}));
    kiv::PutReadWordsFrame(2);
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
    EXPECT_EQ(peer.Frames().size(), 1u);
    // unconfirmedReplies counts the replies kept without a second read.
    EXPECT_EQ(kiv::Link().unconfirmedReplies, 1u);
    kiv::Link().confirmReplies = false;
}

TEST_F(LinkTest, PrefixAnsweredOtherThanSuccessWaitsForTheNextTimeOut) {
    // The RAM address prefix goes out as command 4 and the RAM read as command 6.
    kiv::PutSetRamAddressFrameAll(0x40);
    kiv::PutReadRamFrame(8);
    ScriptedPeer peer(pty_);
    // The first read goes unanswered, which lets the prefix go out.
    peer.Add({});
    peer.Add({0x55, 0xEE});  // not 0x11: the prefix goes again at the next time-out
    // The prefix is accepted on its second try, and the read follows straight after it.
    peer.Add({0x55, 0x11});
    peer.Add(DataAnswer({9, 8, 7, 6, 5, 4, 3, 2}));
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
    ASSERT_EQ(peer.Frames().size(), 4u);
    EXPECT_EQ(peer.Frames()[0][2], 6);
    EXPECT_EQ(peer.Frames()[1][2], 4);
    EXPECT_EQ(peer.Frames()[2][2], 4);
    EXPECT_EQ(peer.Frames()[3][2], 6);
    // reply[1] is the first data byte, 9.
    EXPECT_EQ(kiv::Link().reply[1], 9);
}

TEST_F(LinkTest, PrefixIsNeverSentWithoutATimeOut) {
    // The prefix is armed, but the shutdown is answered on its first send, so the prefix never
    // goes out: one frame, command 8.
    kiv::PutSetAddressFrameAll(0x10);
    kiv::PutShutdownFrame();
    ScriptedPeer peer(pty_);
    peer.Add({0x55, 0x11});
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkAnswered);
    ASSERT_EQ(peer.Frames().size(), 1u);
    EXPECT_EQ(peer.Frames()[0][2], 8);
}

TEST_F(LinkTest, FloodOfBytesCannotHoldTheExchangeOpen) {
    ScriptedPeer peer(pty_);
    // 600 bytes of 0x42, none of them an acknowledge, arrive for each send; there are still
    // exactly three sends, so incoming bytes neither restart nor prolong the wait.
    const Bytes flood(600, 0x42);
    peer.Add(flood);
    peer.Add(flood);
    peer.Add(flood);
    kiv::PutShutdownFrame();
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkNoAnswer);
    EXPECT_EQ(peer.Frames().size(), 3u);
}

TEST_F(LinkTest, FrameWhoseCountWouldPassTheFrameEndIsNeverSent) {
    ScriptedPeer peer(pty_);
    kiv::PutIdentifyFrame();
    kiv::Link().commandFrame[0] = 198;  // its checksum would land on the reply flag
    // framesSent counts only frames put on the wire, so an unchanged count shows that the frame
    // was refused before anything was written.
    const uint32_t sentBefore = kiv::Link().framesSent;
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkNoAnswer);
    EXPECT_EQ(kiv::Link().framesSent, sentBefore);
    EXPECT_TRUE(peer.Frames().empty());
    EXPECT_EQ(kiv::Link().commandFrame[kiv::kReplyFlagIndex], 1);  // untouched by a checksum
}

TEST_F(LinkTest, ExchangeOnAClosedPortEndsAsUnanswered) {
    // With the port closed nothing can be written, so framesSent stays unchanged and the exchange
    // ends unanswered without trying.
    kiv::CloseLinkPort();
    const uint32_t sentBefore = kiv::Link().framesSent;
    kiv::PutIdentifyFrame();
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkNoAnswer);
    EXPECT_EQ(kiv::Link().framesSent, sentBefore);
}

TEST_F(LinkTest, TicksFromOutsideDoNotCountTwiceDuringAnExchange) {
    // A run loop's timer that also calls LinkTimerTick must not shorten the wait.
    kiv::TMyTimer runLoopTimer([] { kiv::LinkTimerTick(); });
    ScriptedPeer peer(pty_);
    kiv::PutShutdownFrame();
    const uint64_t start = clock_.NowMs();
    EXPECT_EQ(kiv::SendFrame(), kiv::kLinkNoAnswer);
    // If the outside ticks counted as well, the wait would end early and less than 750 ms would
    // pass.
    EXPECT_GE(clock_.NowMs() - start, 750u);
    EXPECT_EQ(peer.Frames().size(), 3u);
}

TEST_F(LinkTest, OpeningTheLinkPortSetsRateAndDtrAndPulsesTheBreak) {
    kiv::CloseLinkPort();
    const uint64_t start = clock_.NowMs();
    ASSERT_EQ(kiv::OpenLinkPort(kPort, 230400), 0);
    EXPECT_EQ(clock_.NowMs() - start, 500u);  // 100 ms, 300 ms break, 100 ms
    // SlaveBaud reads the rate at the pseudo-terminal's other end, so it shows what the link
    // actually set.
    EXPECT_EQ(pty_.SlaveBaud(), 230400u);
    // SetComDtr with 'R' reads DTR back; it is 0 because the reset record knows no programmer.
    EXPECT_EQ(kiv::SetComDtr(kPort, 'R'), 0);

    kiv::State().portReopenMask = 3;  // no break pulse
    const uint64_t again = clock_.NowMs();
    ASSERT_EQ(kiv::OpenLinkPort(kPort, 115200), 0);
    // Only 100 ms pass, because the break and the wait after it are skipped.
    EXPECT_EQ(clock_.NowMs() - again, 100u);
}

TEST_F(LinkTest, OpeningAMissingPortFails) {
    // Points port 22 (KIV_COM23) at a path that does not exist, so the open fails with 1.
    setenv("KIV_COM23", "/dev/kiv-no-such-port", 1);
    EXPECT_EQ(kiv::OpenLinkPort(22, 115200), 1);
    // Puts the fixture's port number back into the link state, so TearDown and any later step act
    // on kPort.
    kiv::Link().port = kPort;
}

TEST_F(LinkTest, IdleDtrIsRaisedOnlyForAFirstGenerationProgrammer) {
    struct Case {
        uint8_t present;
        uint8_t secondGeneration;
        int dtr;
    };
    // DTR is 1 only when a programmer is present and of the first generation.
    for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{1, 1, 0}}) {
        kiv::LiveProgrammerInfo().present = c.present;
        kiv::LiveProgrammerInfo().secondGeneration = c.secondGeneration;
        kiv::SetLinkBaud(38400);
        EXPECT_EQ(kiv::SetComDtr(kPort, 'R'), c.dtr);
        // The rate is set in every case; only DTR depends on the programmer.
        EXPECT_EQ(pty_.SlaveBaud(), 38400u);
    }
}

// ---- Link modes ------------------------------------------------------------------

TEST_F(LinkTest, LinkModeEntryWithASlowSpeedIndexBringsThePortTo115200) {
    // Entry bits as SaveLinkMode writes them: 0x40 valid, 0x80 checksum mode 1, low bits the speed
    // index.
    for (uint8_t speed : {0, 2}) {
        kiv::LiveSettings().BaudRate = 3;
        // The port starts at 460800 so that the move to 115200 is visible.
        kiv::SetComBaud(kPort, 460800);
        kiv::Link().linkModes[0] = static_cast<uint8_t>(0x40 | 0x80 | speed);
        kiv::StartLinkMode(false);
        // BaudRate takes the entry's speed index even though the port runs at 115200.
        EXPECT_EQ(uint32_t{kiv::LiveSettings().BaudRate}, speed);
        EXPECT_EQ(uint32_t{kiv::LiveSettings().DllMode}, 1u);
        EXPECT_EQ(pty_.SlaveBaud(), 115200u) << int(speed);
        // The entry also starts the search, with its checksum mode in bit 7 of the address byte.
        EXPECT_EQ(kiv::IsLinkModeSearchActive(), 1);
        EXPECT_EQ(kiv::Link().addressByte & 0x80, 0x80);
    }
}

TEST_F(LinkTest, FastStartUsesTheConfiguredRateForSpeedThree) {
    // 0x41 is a valid entry with speed 1 and mode 0, yet a fast start still switches to speed 3.
    kiv::Link().linkModes[0] = 0x41;
    kiv::LiveSettings().LowPcUartBaud = 250000;
    kiv::StartLinkMode(true);
    EXPECT_EQ(uint32_t{kiv::LiveSettings().BaudRate}, 3u);
    EXPECT_EQ(pty_.SlaveBaud(), 250000u);
    // With LowPcUartBaud at 0 the fast start falls back to 460800.
    kiv::LiveSettings().LowPcUartBaud = 0;
    kiv::StartLinkMode(true);
    EXPECT_EQ(pty_.SlaveBaud(), 460800u);
}

TEST_F(LinkTest, StartWithoutAValidEntryOnlyArmsTheSearch) {
    // linkModes[0] is zero after the reset, so it has no valid bit and the settings stay
    // unchanged.
    kiv::LiveSettings().BaudRate = 1;
    kiv::SetComBaud(kPort, 115200);
    kiv::StartLinkMode(true);
    EXPECT_EQ(uint32_t{kiv::LiveSettings().BaudRate}, 1u);
    EXPECT_EQ(pty_.SlaveBaud(), 115200u);
    // Four tries are armed, one for each pair of speed 3 or 1 with checksum mode 0 or 1.
    EXPECT_EQ(kiv::Link().linkModeTries, 4);
    kiv::StopLinkModeSearch();
    EXPECT_EQ(kiv::IsLinkModeSearchActive(), 0);
}

TEST_F(LinkTest, SearchVisitsSpeedChecksumSpeedChecksum) {
    kiv::LiveSettings().BaudRate = 1;
    kiv::LiveSettings().DllMode = 0;
    kiv::SetLinkByte();
    kiv::StartLinkMode(false);
    struct Step {
        uint32_t speed;
        uint32_t mode;
        uint32_t baud;
    };
    // Each try flips one of the two, speed first and then checksum mode, so starting from speed 1
    // and mode 0 all four pairs are visited and the last is the start again.
    const Step steps[] = {{3, 0, 460800}, {3, 1, 460800}, {1, 1, 115200}, {1, 0, 115200}};
    for (const Step& s : steps) {
        kiv::NextLinkModeTry();
        EXPECT_EQ(uint32_t{kiv::LiveSettings().BaudRate}, s.speed);
        EXPECT_EQ(uint32_t{kiv::LiveSettings().DllMode}, s.mode);
        // The address byte follows the mode in bit 7 at every step.
        EXPECT_EQ(kiv::Link().addressByte >> 7, s.mode);
        EXPECT_EQ(pty_.SlaveBaud(), s.baud);
    }
    // After the fourth try the search is over.
    EXPECT_EQ(kiv::IsLinkModeSearchActive(), 0);
    kiv::NextLinkModeTry();  // no tries left: nothing changes
    EXPECT_EQ(uint32_t{kiv::LiveSettings().BaudRate}, 1u);
    EXPECT_EQ(uint32_t{kiv::LiveSettings().DllMode}, 0u);
}

TEST(LinkModeTable, SaveLinkModeStoresSpeedModeAndValidBit) {
    ResetLinkWorld();
    kiv::Link().currentChannel = 5;
    kiv::LiveSettings().BaudRate = 3;
    kiv::LiveSettings().DllMode = 1;
    kiv::SaveLinkMode();
    // 0xC3 is 0x40 valid | 0x80 mode 1 | speed 3, written at index currentChannel.
    EXPECT_EQ(kiv::Link().linkModes[5], 0xC3);
    kiv::LiveSettings().BaudRate = 1;
    kiv::LiveSettings().DllMode = 0;
    kiv::SaveLinkMode();
    // Speed 1 with mode 0 gives 0x41, the valid bit being set every time.
    EXPECT_EQ(kiv::Link().linkModes[5], 0x41);
    kiv::Link().currentChannel = 64;  // outside the table: nothing written anywhere
    kiv::SaveLinkMode();
    kiv::Link().currentChannel = 0;
}

TEST(LinkModeTable, AnyChannelUsesFastLinkOnlyForANewGangWithAFastChannel) {
    struct Case {
        const char* what;
        uint32_t programmerType;
        uint16_t version;
        uint8_t ownEntry;
        uint8_t otherEntry;
        int expected;
    };
    // Fast link is reported only for programmer type 2 with versionWord at least 0x0A07, its own
    // entry not yet at speed 3 and another entry with the valid bit and speed 3; each row breaks
    // one condition, 0x03 having speed 3 but no 0x40.
    const Case cases[] = {
        {"gang, new firmware, another channel fast", 2, 0x0A07, 0x41, 0x43, 1},
        {"own channel already fast", 2, 0x0A07, 0x43, 0x43, 0},
        {"not a gang", 1, 0x0A07, 0x41, 0x43, 0},
        {"firmware below 0x0A07", 2, 0x0A06, 0x41, 0x43, 0},
        {"fast entry not valid", 2, 0x0A07, 0x41, 0x03, 0},
        {"no channel fast", 2, 0x0B00, 0x41, 0x41, 0},
    };
    for (const Case& c : cases) {
        ResetLinkWorld();
        kiv::LiveSettings().ProgrammerType = c.programmerType;
        kiv::LiveProgrammerInfo().versionWord = c.version;
        kiv::Link().currentChannel = 2;
        kiv::Link().linkModes[2] = c.ownEntry;
        kiv::Link().linkModes[9] = c.otherEntry;
        EXPECT_EQ(kiv::AnyChannelUsesFastLink(), c.expected) << c.what;
    }
}

TEST(LinkAddressByte, ChannelAddressByProgrammerTypeWithTheChecksumModeOnTop) {
    struct Case {
        uint32_t programmerType;
        bool assigning;
        uint32_t dllMode;
        uint8_t expected;
    };
    // Types 0, 1 and 4 use 0x01, type 2 the current channel 7 and type 3 GangChannelInSingleType
    // 11 (0x0B); during address assignment both types shown use the current channel; DllMode 1
    // adds 0x80, so 0x0B becomes 0x8B.
    const Case cases[] = {
        {0, false, 0, 0x01}, {1, false, 1, 0x81}, {4, false, 0, 0x01}, {2, false, 0, 0x07},
        {3, false, 1, 0x8B}, {0, true, 0, 0x07}, {3, true, 0, 0x07},
    };
    for (const Case& c : cases) {
        ResetLinkWorld();
        kiv::LiveSettings().ProgrammerType = c.programmerType;
        kiv::LiveSettings().GangChannelInSingleType = 11;
        kiv::LiveSettings().DllMode = c.dllMode;
        kiv::Link().currentChannel = 7;
        kiv::Link().addressAssignment = c.assigning;
        kiv::SetLinkByte();
        EXPECT_EQ(kiv::Link().addressByte, c.expected) << c.programmerType << " " << c.assigning;
    }
    ResetLinkWorld();
}

TEST(LinkChecksum, SumsBytesOneToNInEitherMode) {
    struct Case {
        Bytes frame;  // byte 0 is the count and is not summed
        uint32_t mode;
        uint8_t expected;
    };
    // Mode 0 folds the carry back in: 0xF0 + 0x20 = 0x110 gives 0x10 + 1 = 0x11, and three 0xFF
    // give 0x2FD, so 0xFD + 2 = 0xFF; mode 1 keeps only the low byte, giving 0x10 and 0x00.
    const Case cases[] = {
        {{2, 0x01, 0x21}, 0, 0x22}, {{2, 0x01, 0x21}, 1, 0x22}, {{2, 0xF0, 0x20}, 0, 0x11},
        {{2, 0xF0, 0x20}, 1, 0x10}, {{2, 0xFF, 0x01}, 0, 0x01}, {{2, 0xFF, 0x01}, 1, 0x00},
        {{3, 0xFF, 0xFF, 0xFF}, 0, 0xFF}, {{1, 0x00}, 0, 0x00},
    };
    for (const Case& c : cases) {
        kiv::LiveSettings().DllMode = c.mode;
        EXPECT_EQ(kiv::CalcFrameChecksum(c.frame.data(), c.frame[0]), c.expected);
        // RuleSum, the peer's sum over the data bytes, must agree with the library in every row,
        // so scripted answers follow the same rule.
        EXPECT_EQ(kiv::CalcFrameChecksum(c.frame.data(), c.frame[0]),
                  RuleSum(Bytes(c.frame.begin() + 1, c.frame.end()), static_cast<int>(c.mode)));
    }
    kiv::LiveSettings().DllMode = 0;
}

TEST(LinkTexts, CommunicationErrorTextsBySerialCode) {
    // Code 0 gives an empty text; a code without a text of its own gets "Undefined error code"
    // followed by the number.
    EXPECT_EQ(kiv::CommErrorText(0), "");
    EXPECT_EQ(kiv::CommErrorText(-1), "Communication error: No such RS-232 port");
    EXPECT_EQ(kiv::CommErrorText(-100), "Communication error: VORT_BUSY error");
    EXPECT_EQ(kiv::CommErrorText(-7), "Communication error: Undefined error code (-7)");
    setenv("KIV_COM128", "/dev/kiv-no-such-port", 1);
    // Port 127 reads KIV_COM128, which points at a missing path, so the open fails with
    // kComSystemError before the text for -103 is checked.
    ASSERT_EQ(kiv::OpenComPort(127, 512, 512), kiv::kComSystemError);
    EXPECT_EQ(kiv::CommErrorText(-103), "Communication error: Cannot open port");
}

}  // namespace

namespace {

TEST(LinkTexts, CommunicationErrorIsShownAsAWarningUnlessQuiet) {
    // shown collects every text and style handed to the message box in place of a real dialog.
    std::vector<std::pair<std::string, uint32_t>> shown;
    kiv::SetMessageBoxTextWriterForTest(
        [&](const char* text, uint32_t style) { shown.emplace_back(text, style); });
    // quietMode is saved and restored, so the test leaves the state it found.
    const uint8_t quiet = kiv::State().quietMode;
    kiv::State().quietMode = 1;
    kiv::ShowCommErrorText(-1);
    kiv::State().quietMode = 0;
    kiv::ShowCommErrorText(0);
    // Nothing is shown in quiet mode, and code 0 shows nothing either.
    EXPECT_TRUE(shown.empty());
    kiv::ShowCommErrorText(-1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Communication error: No such RS-232 port");
    // Only the icon bits of the style are compared, through MB_ICONMASK.
    EXPECT_EQ(shown[0].second & kiv::MB_ICONMASK, kiv::MB_ICONWARNING);
    // An empty writer is installed again, so later tests reach the usual message box.
    kiv::SetMessageBoxTextWriterForTest({});
    kiv::State().quietMode = quiet;
}

}  // namespace
