/*
 * Exercises the emulator's fault injection. It covers one-shot faults that drop, garble, replace
 * or withhold an answer, late replies held back by a sleeper the test controls, rules that strike
 * a chosen frame, faults on the PC's own bytes, the text form of a rule, and seeded random faults.
 * Most fault tests run twice, once over the pseudo-terminal and once through Serve in the test's
 * thread, and must see the same bytes both times. A faulty frame is followed by a healthy one
 * whose answer, 0x55 0x11, shows that the fault was used up and that nothing else was left
 * waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <mutex>

#include "emulator_fixture.h"

namespace kivemu_test {
namespace {

// The faults on the pseudo-terminal line, and served in-process: each
// must leave the same bytes and counts either way.
enum class Line { Pty, InProcess };

class FaultTest : public EmulatorTest, public ::testing::WithParamInterface<Line> {
protected:
    void SetUp() override {
        // Both parameter values start the same Kiv2 profile; only the transport differs.
        if (GetParam() == Line::Pty) {
            StartWith(Options::ForProfile(Profile::Kiv2));
        } else {
            StartServed(Options::ForProfile(Profile::Kiv2));
        }
    }

    // The faulty answer, then the healthy answer to the next frame: so the
    // test sees exactly what the fault left on the line, and that it was used up.
    void ExpectWire(const std::vector<uint8_t>& frame, std::vector<uint8_t> expected) {
        // Both frames go out before anything is read, so the faulty answer and the healthy 0x55
        // 0x11 are read as one run.
        Send(frame);
        Send(HealthyFrame());
        expected.push_back(0x55);
        expected.push_back(0x11);
        EXPECT_EQ(ReadAnswer(expected.size()), expected);
        // Nothing left over shows that the fault added no extra bytes.
        EXPECT_EQ(AnswerWaiting(), 0u);
    }

    // The reply body the emulator gives to frame 33. The checksum tests recompute the sums from
    // it.
    std::vector<uint8_t> IdentifyData() const { return emu_->IdentifyReply(); }
};

INSTANTIATE_TEST_SUITE_P(Lines, FaultTest, ::testing::Values(Line::Pty, Line::InProcess),
                         [](const ::testing::TestParamInfo<Line>& info) {
                             // Gives the instances readable suffixes instead of 0 and 1.
                             return info.param == Line::Pty ? std::string("Pty") : std::string("InProcess");
                         });

TEST_P(FaultTest, StaysSilentForTheGivenNumberOfFrames) {
    // The count covers the healthy frame and frame 33. The third frame's answer is therefore the
    // first one read, and the log shows exactly two silenced frames.
    emu_->InjectSilence(2);
    Send(HealthyFrame());
    Send(Frame(kAddr0, 33));
    ExpectNoAnswerBefore(HealthyFrame());
    EXPECT_EQ(AnswerWaiting(), 0u);
    int silenced = 0;
    for (const kivemu::FrameLogEntry& e : emu_->Log()) {
        silenced += e.text.find("silence injected") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(silenced, 2);
}

TEST_P(FaultTest, StaysSilentForEverUntilTheFaultsAreCleared) {
    // -1 keeps the emulator silent until ClearFaults.
    emu_->InjectSilence(-1);
    for (int i = 0; i < 5; ++i) {
        Send(HealthyFrame());
    }
    emu_->ClearFaults();
    ExpectNoAnswerBefore(HealthyFrame());
    // Only the frame after the clear counts as answered; the five silenced frames do not.
    EXPECT_EQ(emu_->Channel(1).framesAnswered, 1u) << "silenced frames change nothing";
}

TEST_P(FaultTest, DropsTheChosenAnswerByte) {
    struct Row {
        int index;
        std::vector<uint8_t> wire;
    };
    // Index 0 drops the ack and leaves 0x11, index 1 drops the status, and index 2 lies past a
    // two-byte answer, which stays whole.
    const Row rows[] = {{0, {0x11}}, {1, {0x55}}, {2, {0x55, 0x11}}};
    for (const Row& row : rows) {
        emu_->InjectDropByte(row.index);
        ExpectWire(HealthyFrame(), row.wire);
    }
    // In a data reply: the length byte goes.
    emu_->InjectDropByte(1);
    // Frame 44 normally answers 0x55 0x02 0xD2 0x00 0xD2, so dropping index 1 removes the 0x02.
    ExpectWire(Frame(kAddr0, 44, {0}), {0x55, 0xD2, 0x00, 0xD2});
}

TEST_P(FaultTest, GarblesTheChosenAnswerByte) {
    // The garble XORs the byte with the mask: 0x11 ^ 0x0F = 0x1E. Without a mask, 0x55 becomes
    // 0xAA, an XOR with 0xFF.
    emu_->InjectGarbleByte(1, 0x0F);
    ExpectWire(HealthyFrame(), {0x55, 0x1E});
    emu_->InjectGarbleByte(0);
    ExpectWire(HealthyFrame(), {0xAA, 0x11});
}

TEST_P(FaultTest, SumsTheDataReplyInTheOtherChecksumModeWhenAsked) {
    const std::vector<uint8_t> d = IdentifyData();
    ASSERT_NE(Sum(d, 0), Sum(d, 1)) << "the reply must tell the modes apart";
    for (uint8_t address : {kAddr0, kAddr1}) {
        // The address's top bit picks the mode: 0x81 sums in mode 1 and 0x01 in mode 0.
        const int mode = (address & 0x80) ? 1 : 0;
        emu_->InjectWrongChecksumMode();
        const DataReply r = DataOf(Frame(address, 33));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.checksum, Sum(d, 1 - mode));
        // Used up: the next reply is right again.
        EXPECT_EQ(DataOf(Frame(address, 33)).checksum, Sum(d, mode));
    }
}

TEST_P(FaultTest, InvertsTheDataReplyChecksumWhenAsked) {
    emu_->InjectBadChecksum();
    const DataReply r = DataOf(Frame(kAddr1, 44, {1}));
    ASSERT_TRUE(r.ok);
    // The checksum is the bitwise complement of the true mode-1 sum, and the next reply's sum is
    // correct again.
    EXPECT_EQ(r.checksum, static_cast<uint8_t>(~Sum(r.data, 1)));
    EXPECT_EQ(DataOf(Frame(kAddr1, 44, {1})).checksum, Sum(r.data, 1));
}

TEST_P(FaultTest, AnswersTheInjectedFailureStatusOnceInPlaceOfTheAnswer) {
    // The injected status replaces a whole answer, even frame 33's data reply, which shrinks to
    // ack and status.
    for (uint8_t status : {0x66, 0x77, 0x99}) {
        emu_->InjectStatus(status);
        ExpectWire(HealthyFrame(), {0x55, status});
        emu_->InjectStatus(status);
        ExpectWire(Frame(kAddr0, 33), {0x55, status});
    }
}

TEST_P(FaultTest, SendsAStrayByteAheadOfTheAcknowledge) {
    emu_->InjectStrayByte(0xA5);
    ExpectWire(HealthyFrame(), {0xA5, 0x55, 0x11});
}

TEST_P(FaultTest, CombinesFaultsOnOneAnswer) {
    emu_->InjectStrayByte(0x00);
    emu_->InjectStatus(0x99);
    emu_->InjectGarbleByte(1, 0x01);
    // The stray 0x00 goes first and 0x99 replaces the data reply. Garble index 1 then hits 0x99,
    // turning it into 0x98, so byte indices count from the ack and not from the stray byte.
    ExpectWire(Frame(kAddr0, 33), {0x00, 0x55, 0x98});
}

TEST_P(FaultTest, KeepsFaultsForTheNextAnsweredFrame) {
    emu_->InjectStatus(0x77);
    Send(Frame(kAddr0, 99));   // unknown: not answered
    std::vector<uint8_t> bad = Frame(kAddr0, 43, {200, 0});
    bad.back() ^= 1;
    // Flipping the last byte breaks the frame. Like the unknown command, it gets no answer and
    // leaves the injected status waiting.
    Send(bad);   // not answered: the fault waits
    ExpectWire(HealthyFrame(), {0x55, 0x77});
}

// Late replies: the line's thread sleeps before it writes the answer.
class LateReplyTest : public EmulatorTest {};

// A sleeper that holds the emulator thread until the test lets it go.
class HeldSleeper {
public:
    void Install(kivemu::Emulator& emu) {
        // Each promise can be set only once, so one HeldSleeper serves a single sleep. A second
        // call would throw on set_value.
        emu.SetSleeper([this](int ms) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slept_.push_back(ms);
            }
            called_.set_value();
            // Blocks the emulator's line thread until Release, which lets the test inspect the
            // state before the answer goes out.
            release_.get_future().wait();
        });
    }
    void WaitCalled() { called_.get_future().wait(); }
    void Release() { release_.set_value(); }
    std::vector<int> Slept() {
        std::lock_guard<std::mutex> lock(mutex_);
        return slept_;
    }

private:
    std::promise<void> called_;
    std::promise<void> release_;
    std::mutex mutex_;
    std::vector<int> slept_;
};

TEST_F(LateReplyTest, HoldsTheWholeAnswerBackForALateReply) {
    HeldSleeper sleeper;
    sleeper.Install(*emu_);
    emu_->InjectLateReply(400);
    pc_->Write(HealthyFrame());
    sleeper.WaitCalled();
    // While the sleeper holds the thread, nothing has reached the PC.
    EXPECT_EQ(pc_->Waiting(), 0);
    // The frame and its answer are logged and counted before the answer goes out.
    EXPECT_EQ(emu_->FramesReceived(), 1u);
    const std::vector<kivemu::FrameLogEntry> log = emu_->Log();
    // The log holds two entries, the frame and then the answer bytes that are waiting to be sent.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].answered);
    EXPECT_EQ(log[1].bytes, (std::vector<uint8_t>{0x55, 0x11}));
    sleeper.Release();
    EXPECT_EQ(pc_->Read(2), (std::vector<uint8_t>{0x55, 0x11}));
    EXPECT_EQ(sleeper.Slept(), std::vector<int>{400});
}

TEST_F(LateReplyTest, SendsTheAcknowledgeAtOnceAndTheRestLateWhenAskedAfterTheAck) {
    HeldSleeper sleeper;
    sleeper.Install(*emu_);
    emu_->InjectLateReply(2000, true);
    pc_->Write(Frame(kAddr0, 44, {0}));
    sleeper.WaitCalled();
    // With afterAck set, the ack is written before the sleep and the other four bytes follow after
    // Release.
    EXPECT_EQ(pc_->Read(1), std::vector<uint8_t>{0x55});
    EXPECT_EQ(pc_->Waiting(), 0);
    sleeper.Release();
    EXPECT_EQ(pc_->Read(4), (std::vector<uint8_t>{0x02, 0xD2, 0x00, 0xD2}));
    EXPECT_EQ(sleeper.Slept(), std::vector<int>{2000});
}

TEST(ServedLateReply, LeavesTheDelayAndWhereItFallsToTheLine) {
    struct Case {
        int ms;
        bool afterAck;
        size_t headLength;   // bytes that go at once when the rest is late
    };
    for (const Case& c : {Case{400, false, 1}, Case{2000, true, 1}}) {
        kivemu::Emulator emu(Options::ForProfile(Profile::Kiv2));
        emu.InjectLateReply(c.ms, c.afterAck);
        // Serve never sleeps. It returns every byte together with the delay, the afterAck flag and
        // headLength, for the caller to apply.
        const kivemu::WireReply reply = emu.Serve(Frame(kAddr0, 44, {0}), 115200);
        EXPECT_EQ(reply.bytes, (std::vector<uint8_t>{0x55, 0x02, 0xD2, 0x00, 0xD2}));
        EXPECT_EQ(reply.lateMs, c.ms);
        EXPECT_EQ(reply.lateAfterAck, c.afterAck);
        EXPECT_EQ(reply.headLength, c.headLength);
        // Used up.
        EXPECT_EQ(emu.Serve(HealthyFrame(), 115200).lateMs, 0);
    }
    // A stray byte goes at once with the acknowledge.
    kivemu::Emulator emu(Options::ForProfile(Profile::Kiv2));
    emu.InjectStrayByte(0xA5);
    emu.InjectLateReply(300, true);
    const kivemu::WireReply reply = emu.Serve(HealthyFrame(), 115200);
    EXPECT_EQ(reply.bytes, (std::vector<uint8_t>{0xA5, 0x55, 0x11}));
    // The stray byte joins the ack in the head, making it two bytes instead of one.
    EXPECT_EQ(reply.headLength, 2u);
}


TEST_P(FaultTest, RuleAtAFrameStrikesThatFrameOnly) {
    kivemu::FaultRule rule;
    rule.kind = kivemu::FaultKind::Drop;
    rule.at = 2;
    rule.index = 1;
    emu_->AddFault(rule);
    rule.kind = kivemu::FaultKind::Status;
    rule.at = 4;
    rule.value = 0x77;
    // The rule is reused, so the status rule keeps index 1 from the drop rule.
    emu_->AddFault(rule);
    for (int i = 0; i < 5; ++i) Send(HealthyFrame());
    // The second loses its status; the fourth answers 0x77.
    EXPECT_EQ(ReadAnswer(9), (std::vector<uint8_t>{0x55, 0x11, 0x55, 0x55, 0x11, 0x55, 0x77, 0x55, 0x11}));
    EXPECT_EQ(AnswerWaiting(), 0u);
}

// The PC's side of the line: what the programmer frames.
class PcSideFaultTest : public EmulatorTest {
protected:
    void SetUp() override { StartWith(Options::ForProfile(Profile::Kiv2)); }
};

TEST_F(PcSideFaultTest, DroppedOrGarbledPcByteLeavesTheFrameUnheardAndTheNextOneIsHeard) {
    for (const kivemu::FaultKind kind : {kivemu::FaultKind::Drop, kivemu::FaultKind::Garble}) {
        emu_->ClearFaults();
        kivemu::FaultRule rule;
        rule.kind = kind;
        // Frame is the PC's side. Byte 3 of the healthy frame is struck, and the rule fires on
        // frame 1.
        rule.side = kivemu::FaultSide::Frame;
        rule.at = 1;
        rule.index = 3;
        rule.mask = 0x01;
        emu_->AddFault(rule);
        // A dropped byte leaves the frame incomplete until the frame gap ends it.
        pc_->Write(HealthyFrame());
        // A dropped byte waits out the frame gap, and a garbled one, XORed with 0x01, fails the
        // checksum.
        EXPECT_TRUE(WaitForLogText(kind == kivemu::FaultKind::Drop ? "incomplete frame dropped" : "bad checksum"));
        ExpectNoAnswerBefore(HealthyFrame());
        EXPECT_EQ(AnswerWaiting(), 0u);
    }
}

TEST(FaultRules, ReadFromTheCommandLineForm) {
    struct Row {
        const char* text;
        kivemu::FaultKind kind;
        kivemu::FaultSide side;
        kivemu::FaultTrigger trigger;
        uint64_t at;
        int index, ms;
        uint8_t mask, value;
    };
    using K = kivemu::FaultKind;
    using S = kivemu::FaultSide;
    using T = kivemu::FaultTrigger;
    // Unnamed fields default to the Answer side, mask 0xFF and value 0. A rate trigger and a
    // corrupt rule without a trigger both set at to 1, and "side=pc" maps to the Frame side.
    const Row good[] = {
        {"drop,frame=40", K::Drop, S::Answer, T::Frame, 40, 0, 0, 0xFF, 0},
        {"garble,byte=7,mask=0x10", K::Garble, S::Answer, T::Byte, 7, 0, 0, 0x10, 0},
        {"delay,frame=3,ms=400,side=pc,index=2", K::Delay, S::Frame, T::Frame, 3, 2, 400, 0xFF, 0},
        {"status,frame=2,value=0x66", K::Status, S::Answer, T::Frame, 2, 0, 0, 0xFF, 0x66},
        {"stray,rate=0.01,value=0xAA", K::Stray, S::Answer, T::Rate, 1, 0, 0, 0xFF, 0xAA},
        {"corrupt,memory=data,word=3,mask=1", K::Corrupt, S::Answer, T::Start, 1, 0, 0, 1, 0},
    };
    for (const Row& row : good) {
        kivemu::FaultRule r;
        std::string error;
        ASSERT_TRUE(kivemu::ParseFaultRule(row.text, &r, &error)) << row.text << ": " << error;
        EXPECT_EQ(r.kind, row.kind) << row.text;
        EXPECT_EQ(r.side, row.side) << row.text;
        EXPECT_EQ(r.trigger, row.trigger) << row.text;
        EXPECT_EQ(r.at, row.at) << row.text;
        EXPECT_EQ(r.index, row.index) << row.text;
        EXPECT_EQ(r.ms, row.ms) << row.text;
        EXPECT_EQ(r.mask, row.mask) << row.text;
        EXPECT_EQ(r.value, row.value) << row.text;
    }
    // Rejected: empty text, an unknown kind, no trigger, frame 0, two triggers, rate 2, delay
    // without ms, silence on the PC side, status by byte, corrupt without a memory, a zero garble
    // mask with a frame trigger, and an unknown key. Each must also give an error message.
    for (const char* bad : {"", "flood,frame=1", "drop", "drop,frame=0", "drop,frame=1,rate=0.5", "drop,rate=2",
                            "delay,frame=1", "silence,side=pc,frame=1", "status,byte=3", "corrupt,word=1",
                            "garble,frame=1,mask=0", "drop,frame=1,colour=red"}) {
        kivemu::FaultRule r;
        std::string error;
        EXPECT_FALSE(kivemu::ParseFaultRule(bad, &r, &error)) << bad;
        EXPECT_NE(error, "") << bad;
    }
}

TEST(FaultRules, NameEveryKindAndMemoryExactly) {
    using K = kivemu::FaultKind;
    const std::pair<const char*, K> kinds[] = {
        {"drop,frame=1", K::Drop},         {"garble,frame=1", K::Garble},   {"stray,frame=1", K::Stray},
        {"delay,frame=1,ms=5", K::Delay},  {"silence,frame=1", K::Silence}, {"status,frame=1", K::Status},
        {"badsum,frame=1", K::BadChecksum}, {"wrongmode,frame=1", K::WrongMode},
        {"corrupt,memory=pm,word=0", K::Corrupt}};
    for (const auto& [text, kind] : kinds) {
        kivemu::FaultRule r;
        std::string error;
        ASSERT_TRUE(kivemu::ParseFaultRule(text, &r, &error)) << text << ": " << error;
        EXPECT_EQ(r.kind, kind) << text;
    }
    using M = kivemu::Memory;
    const std::pair<const char*, M> memories[] = {{"corrupt,memory=pm,word=1", M::Program},
                                                  {"corrupt,memory=id,word=1", M::Id},
                                                  {"corrupt,memory=config,word=1", M::Config},
                                                  {"corrupt,memory=data,word=1", M::Data}};
    for (const auto& [text, memory] : memories) {
        kivemu::FaultRule r;
        std::string error;
        ASSERT_TRUE(kivemu::ParseFaultRule(text, &r, &error)) << text << ": " << error;
        EXPECT_EQ(r.memory, memory) << text;
    }
    // Kinds and memories are matched exactly: letter case counts, and neither prefixes nor longer
    // words are taken.
    for (const char* bad : {"Drop,frame=1", "dro,frame=1", "drops,frame=1", "?,frame=1", "corrupt,memory=PM,word=1",
                            "corrupt,memory=eeprom,word=1", "corrupt,memory=,word=1", "corrupt,memory=?,word=1"}) {
        kivemu::FaultRule r;
        std::string error;
        EXPECT_FALSE(kivemu::ParseFaultRule(bad, &r, &error)) << bad;
    }
}

// A PC byte that several rules strike counts once among the faulted bytes.
TEST(FaultRules, CountEachStruckPcByteOnce) {
    kivemu::Emulator emu;
    for (const char* text : {"drop,byte=2,side=pc", "stray,byte=2,side=pc,value=0xAA", "delay,byte=4,side=pc,ms=3"}) {
        kivemu::FaultRule rule;
        std::string error;
        ASSERT_TRUE(kivemu::ParseFaultRule(text, &rule, &error)) << error;
        emu.AddFault(rule);
    }
    std::vector<kivemu::IncomingByte> fates;
    // Bytes 1 to 5 are fed in. byte=2 strikes the second byte and byte=4 the fourth, so the byte
    // trigger counts from 1.
    for (uint8_t b = 1; b <= 5; ++b) fates.push_back(emu.TakeIncoming(b, b == 1));
    // The drop and the stray both strike byte 2, yet the faulted count is 2, not 3.
    for (size_t i = 0; i < fates.size(); ++i) EXPECT_EQ(fates[i].struck, i == 1 || i == 3) << i;
    EXPECT_TRUE(fates[1].drop);
    EXPECT_EQ(fates[1].strayBefore, 0xAA);
    EXPECT_EQ(fates[3].delayMs, 3);
    EXPECT_NE(emu.DescribeState().find("PC bytes faulted: 2"), std::string::npos) << emu.DescribeState();
}

TEST(FaultRules, ASeedGivesTheSameFaultsEveryTime) {
    kivemu::FaultRule rule;
    std::string error;
    ASSERT_TRUE(kivemu::ParseFaultRule("garble,rate=0.2,mask=0", &rule, &error));
    auto wire = [&](uint64_t seed) {
        kivemu::FaultInjector faults;
        faults.AddRule(rule);
        faults.SetSeed(seed);
        kivemu::Answer answer;
        answer.silent = false;
        answer.data = true;
        // A data answer of 60 bytes of 0x3C goes on the wire as 63 bytes: ack, length 60, the data
        // and a checksum.
        answer.reply.assign(60, 0x3C);
        std::string text;
        std::vector<uint8_t> all;
        for (int i = 0; i < 20; ++i) {
            const kivemu::WireReply w = faults.Apply(answer, 0, &text);
            all.insert(all.end(), w.bytes.begin(), w.bytes.end());
        }
        return all;
    };
    EXPECT_EQ(wire(7), wire(7));
    // Changing only the seed must change the faults.
    EXPECT_NE(wire(7), wire(8));
    const std::vector<uint8_t> clean(20 * 63, 0);
    size_t changed = 0;
    const std::vector<uint8_t> w = wire(7);
    kivemu::Answer answer;
    for (size_t i = 0; i < w.size(); ++i) {
        const size_t at = i % 63;
        // The checksum position is taken from the output itself, so it never counts as changed.
        const uint8_t want = at == 0 ? 0x55 : at == 1 ? 60 : at == 62 ? w[i] : 0x3C;
        changed += w[i] != want ? 1 : 0;
    }
    // About one byte in five.
    EXPECT_GT(changed, 20 * 63 / 10u);
    EXPECT_LT(changed, 20 * 63 * 3 / 10u);
}

}  // namespace
}  // namespace kivemu_test
