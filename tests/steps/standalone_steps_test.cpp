// The standalone and gang steps: polling delays, the channel row and the
// status texts, the finish test and the result report over the per-channel
// tables, and the status and serial exchanges against the emulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "files/serialization.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "platform/status_lines.h"
#include "steps/result_steps.h"
#include "steps/standalone_steps.h"
#include "steps/step_helpers.h"
#include "steps/step_types.h"
#include "steps/steps_state.h"
#include "run_context_support.h"

namespace steps_test {
namespace {

using kiv::StandaloneResult;

// A record in state 2, which the status rows show as "Done". It carries a result code plus
// program-memory and CRC error counts for the report and the error text.
StandaloneResult Done(uint16_t result, uint32_t pm = 0, uint16_t crc = 0) {
    StandaloneResult r{};
    r.state = 2;
    r.result = result;
    r.pmErrors = pm;
    r.crcErrors = crc;
    return r;
}

// A record with only its state set. In the rows, 0 shows as "Idle" and 1 as "Programming...".
StandaloneResult InState(uint8_t state) {
    StandaloneResult r{};
    r.state = state;
    return r;
}

// Fixture for the per-channel tables without a link. It clears the standalone tables, result and
// helper state, sequencer fields, run result and serialization state before each test.
class StandaloneTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::ResetLiveSettings();
        kiv_test::PointRunAtLiveState();
        kiv::StepsKept().standalone = kiv::StandaloneTables{};
        kiv::ResultSteps() = kiv::ResultStepState{};
        kiv::StepHelpers() = kiv::StepHelperState{};
        kiv::Sequencer().subState = 0;
        kiv::Sequencer().breakTaken = 0;
        kiv::Sequencer().currentChannel = 0;
        kiv::CurrentChannel() = 0;
        kiv::Sequencer().standaloneMode = 0;
        kiv::Frames().standaloneMode = false;
        kiv::SetRunResult(0);
        kiv::ResetSerializationState();
    }
    // Standalone mode and start-only are switched on by some tests and would otherwise leak into
    // the next one.
    void TearDown() override {
        kiv::Sequencer().standaloneMode = 0;
        kiv::Frames().standaloneMode = false;
        kiv::Run().startOnly = false;
    }
    // Two boxes: box 1 with channels 1, 2, 4; box 2 with channel 5 only.
    static void TwoBoxGang() {
        // Maps 0xB (bits 0, 1, 3) and 0x1 (bit 0) make the zero-based channels 0, 1, 3 and 4
        // present. Channel 2 and every channel above 4 are absent.
        KivSettings& s = kiv::LiveSettings();
        s.ProgrammerType = 2;
        s.NumberOfGangBoxes = 2;
        s.GangMapBox[0] = 0xB;
        s.GangMapBox[1] = 0x1;
    }
    // Runs a step that reports through sub-states until it is done.
    static uint16_t Run(uint16_t code) {
        kiv::StepSubState() = 0;
        uint16_t bits = 0;
        for (int call = 0; call < 4 && !(bits & kiv::kStepDone); ++call) bits = kiv::RunStep(code);
        kiv::StepSubState() = 0;
        return bits;
    }
};

// The long delay is 500 ms divided by the channel count, and the short one 200 ms. A count of 0 is
// treated like 1, and both delays are floored at 20. For example, 16 channels give 500 / 16 = 31
// long, while 200 / 16 = 12 is raised to 20.
TEST_F(StandaloneTablesTest, PollDelaysShrinkWithTheChannelsButNeverBelowTwentyMilliseconds) {
    const struct {
        uint32_t channels;
        uint16_t longMs, shortMs;
    } cases[] = {{0, 500, 200}, {1, 500, 200}, {2, 250, 100}, {10, 50, 20}, {16, 31, 20}, {64, 20, 20}};
    for (const auto& c : cases) {
        EXPECT_EQ(kiv::GetPollDelayLong(c.channels), c.longMs) << c.channels;
        EXPECT_EQ(kiv::GetPollDelayShort(c.channels), c.shortMs) << c.channels;
    }
}

// StoreReply copies no more than the record's size and zero-fills what the reply does not cover.
TEST_F(StandaloneTablesTest, RepliesAreStoredWithinTheirRecord) {
    // A reply as long as a frame carries: record A takes its 153 bytes and
    // channel 1's record stays as it was; a short reply clears the rest.
    std::vector<uint8_t> reply(198, 0xAB);
    // recordA is a table of one fixed-size record per standalone channel. Writing past a[0] would
    // land in a[1], which is why a[1] is pre-filled with 0x5A.
    uint8_t (&a)[kiv::kStandaloneChannels][kiv::kStatusRecordASize] = kiv::Standalone().recordA;
    std::memset(a[1], 0x5A, sizeof a[1]);
    kiv::StoreReply(a[0], sizeof a[0], reply.data(), reply.size());
    EXPECT_EQ(a[0][152], 0xAB);
    EXPECT_EQ(a[1][0], 0x5A);
    // The last record is checked too, since a copy that runs past the record's end would run off
    // the table here.
    kiv::StoreReply(a[63], sizeof a[63], reply.data(), reply.size());  // the last record, at the table's end
    EXPECT_EQ(a[63][152], 0xAB);
    // A 3-byte reply fills bytes 0..2 and zeroes bytes 3..152, wiping what the long reply left.
    kiv::StoreReply(a[0], sizeof a[0], reply.data(), 3);
    EXPECT_EQ(a[0][2], 0xAB);
    EXPECT_EQ(a[0][3], 0);
    EXPECT_EQ(a[0][152], 0);
}

// Rows are '='-separated: name, state, serial, outcome, error text, then an empty field. Serial
// words are shown high first as hex: value[2] = 0, 0xA1, 0xB2 give "00A1B2". Result 7 lists the
// error counts, and an unlisted code shows as "Errorcode N".
TEST_F(StandaloneTablesTest, ChannelRowShowsProgrammerStateSerialOutcomeAndError) {
    const struct {
        uint32_t type;
        int channel;
        StandaloneResult result;
        bool serialOn;
        bool hideSerial;
        const char* row;
    } cases[] = {
        {1, 0, InState(0), false, false, "KIV2=Idle=-===" },
        {0, 0, InState(1), false, false, "KIV-01=Programming...=-=Busy==" },
        {2, 5, InState(1), false, false, "Channel 6=Programming...=-=Busy==" },
        {2, 5, Done(0), true, false, "Channel 6=Done=00A1B2=Pass=-=" },
        {3, 5, Done(0), true, true, "Channel 6=Done=-=Pass=-=" },
        {4, 0, Done(3), false, false, "KIV2-Portable=Done=-=Fail=Vdd overload or no target voltage=" },
        {1, 0, Done(4), false, false, "KIV2=Done=-=Fail=Vpp overload error=" },
        {1, 0, Done(7, 12, 1), false, false, "KIV2=Done=-=Fail=PM: 12, ID: 0, DM: 0, CB: 0, CRC/PAR: 1=" },
        {1, 0, Done(11), false, false, "KIV2=Done=-=Fail=I2C error, check slave address in \"*.cfg\" file=" },
        {1, 0, Done(13), false, false, "KIV2=Done=-=Fail=Invalid manufacturer's key=" },
        {1, 0, Done(19), false, false, "KIV2=Done=-=Fail=User Break=" },
        {1, 0, Done(99), false, false, "KIV2=Done=-=Fail=Errorcode 99=" },
        {7, 0, InState(9), false, false, "Unknown=Unknown=-=Unknown=Unknown=" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // SetUp is rerun per case so one case's results and serial entry do not show up in the
        // next.
        SetUp();
        kiv::LiveSettings().ProgrammerType = c.type;
        kiv::CurrentChannel() = c.channel;
        kiv::Standalone().results[c.channel] = c.result;
        kiv::SerializationSettings& serial = kiv::Serialization().channels[c.channel];
        serial.on = c.serialOn ? 1 : 0;
        serial.numberOfWords = 3;
        serial.value[0] = 0xB2;
        serial.value[1] = 0xA1;
        // Busy blinks on alternate calls, so the counter is reset for the first call to show
        // "Busy".
        kiv::Standalone().blink = 0;  // the first call shows "Busy"
        kiv::FormatStandaloneStatus(c.hideSerial);
        EXPECT_STREQ(kiv::Sequencer().channelRow, c.row);
        // Formatting also copies the current channel into the sequencer's currentChannel.
        EXPECT_EQ(kiv::Sequencer().currentChannel, c.channel);
    }
}

// On a single programmer (type 1) the outcome field alternates between "Busy" and four spaces on
// successive calls. On a gang (type 2) it stays "Busy" on every call.
TEST_F(StandaloneTablesTest, BusyBlinksOnASingleProgrammerAndStaysOnAGang) {
    kiv::Standalone().results[0] = InState(1);
    std::vector<std::string> single, gang;
    for (int call = 0; call < 3; ++call) {
        kiv::LiveSettings().ProgrammerType = 1;
        kiv::FormatStandaloneStatus(false);
        single.push_back(kiv::Sequencer().channelRow);
    }
    EXPECT_EQ(single, (std::vector<std::string>{"KIV2=Programming...=-=Busy==", "KIV2=Programming...=-=    ==",
                                                 "KIV2=Programming...=-=Busy=="}));
    kiv::LiveSettings().ProgrammerType = 2;
    kiv::LiveSettings().NumberOfGangBoxes = 1;
    for (int call = 0; call < 2; ++call) {
        kiv::FormatStandaloneStatus(false);
        gang.push_back(kiv::Sequencer().channelRow);
    }
    EXPECT_EQ(gang, (std::vector<std::string>{"Channel 1=Programming...=-=Busy==", "Channel 1=Programming...=-=Busy=="}));
}

// Zero-based channel 4 is shown one-based as channel 5. It is the first present channel of box 2,
// hence "box 2.1". A single programmer gets no channel part, only the trailing space.
TEST_F(StandaloneTablesTest, StatusLineNamesTheGangChannel) {
    TwoBoxGang();
    kiv::CurrentChannel() = 4;
    kiv::FormatStandaloneStatus(false);
    EXPECT_STREQ(kiv::StatusLine1(), "Standalone operation in progress channel 5 (box 2.1)");
    kiv::LiveSettings().ProgrammerType = 1;
    kiv::FormatStandaloneStatus(false);
    EXPECT_STREQ(kiv::StatusLine1(), "Standalone operation in progress ");
}

// Step 130 goes through the present channels. Idle or an unknown state gives 38, and busy gives
// 39. A failure gives its own result and adds its errors (5 + 2 = 7). A passed channel still adds
// its errors to the total (3) but leaves the result 0. A non-zero start result (2) stays.
TEST_F(StandaloneTablesTest, ReportDecidesByTheFirstPresentChannelThatHasSomethingToSay) {
    const struct {
        const char* name;
        uint32_t type;
        std::array<StandaloneResult, 8> results;
        int startResult;
        int lastResult;
        int errorTotal;
        const char* line;
    } cases[] = {
        {"every present channel passed", 2, {Done(0), Done(0), InState(0), Done(0), Done(0)}, 0, 0, 0,
         "Standalone operation done: PASS"},
        {"absent channel 3 does not count", 2, {Done(0), Done(0), InState(1), Done(0), Done(0)}, 0, 0, 0,
         "Standalone operation done: PASS"},
        {"a failed channel with its errors", 2, {Done(0), Done(7, 5, 2), InState(0), Done(0), Done(0)}, 0, 7, 7,
         "Standalone operation done: FAIL"},
        // The runner turns the error total into 7 after the run.
        {"a passed channel with errors counted", 2, {Done(0, 3), Done(0), InState(0), Done(0), Done(0)}, 0, 0, 3,
         "Standalone operation done: PASS"},
        {"a present channel never started", 2, {Done(0), InState(0), InState(0), Done(7), Done(0)}, 0, 38, 0,
         "Standalone operation done: FAIL"},
        {"a present channel still busy", 2, {Done(0), Done(0), InState(0), InState(1), Done(0)}, 0, 39, 0,
         "Standalone operation done: FAIL"},
        {"a state the library does not know", 2, {Done(0), Done(0), InState(0), Done(0), InState(6)}, 0, 38, 0,
         "Standalone operation done: FAIL"},
        {"an earlier failure stands", 2, {Done(7, 1)}, 2, 2, 0, "Standalone operation done: FAIL"},
        {"single programmer still busy", 1, {InState(1)}, 0, 39, 0, "Standalone operation done: FAIL"},
        {"single programmer idle", 1, {InState(0)}, 0, 38, 0, "Standalone operation done: FAIL"},
        {"single programmer passed", 4, {Done(0)}, 0, 0, 0, "Standalone operation done: PASS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        TwoBoxGang();
        kiv::LiveSettings().ProgrammerType = c.type;
        // Channels 5..7 are left as zero records, state 0. They are absent in TwoBoxGang and do
        // not affect the outcome.
        for (size_t i = 0; i < c.results.size(); ++i) kiv::Standalone().results[i] = c.results[i];
        kiv::SetRunResult(c.startResult);  // the run's result, as the sequencer hands it to a step
        EXPECT_EQ(Run(130), kiv::kStepDone);
        EXPECT_EQ(kiv::LastResult(), c.lastResult);
        EXPECT_EQ(kiv::Errors().total, c.errorTotal);
        EXPECT_STREQ(kiv::StatusLine1(), c.line);
    }
}

// Step 131 on a failed record returns its display and progress bits with the last result still 0.
// The status line says "done" with no PASS or FAIL.
TEST_F(StandaloneTablesTest, ReadingTheResultsEndsCleared) {
    kiv::LiveSettings().ProgrammerType = 1;
    kiv::Standalone().results[0] = Done(7, 4);
    kiv::StepSubState() = 0;
    EXPECT_EQ(kiv::RunStep(131), kiv::kStepLinesShow | kiv::kStepBarStart | kiv::kStepBarAdvance);
    EXPECT_EQ(kiv::LastResult(), 0);
    EXPECT_STREQ(kiv::StatusLine1(), "Standalone operation done");
}

// Step 129 raises the flag once no present channel is in state 1. Absent channel 2 and channels
// beyond the box count are not read. On a single programmer only the current channel is read.
// After a break the run counts as finished but resultReported stays 0.
TEST_F(StandaloneTablesTest, RunIsFinishedWhenNoPresentChannelIsProgramming) {
    const struct {
        const char* name;
        uint32_t type;
        int current;
        std::array<uint8_t, 8> states;
        bool breakTaken;
        uint8_t finished;
        uint8_t reported;
    } cases[] = {
        {"gang all done", 2, 0, {2, 2, 0, 2, 2}, false, 1, 1},
        {"gang absent channel busy", 2, 0, {2, 2, 1, 2, 2}, false, 1, 1},
        {"gang channel 5 busy", 2, 0, {2, 2, 0, 2, 1}, false, 0, 0},
        {"gang channel of box 3 is not read", 2, 0, {2, 2, 0, 2, 2, 0, 0, 0}, false, 1, 1},
        {"single current busy", 1, 1, {2, 1}, false, 0, 0},
        {"single other channel busy", 1, 0, {2, 1}, false, 1, 1},
        {"finished after a break", 2, 0, {2, 2, 0, 2, 2}, true, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        TwoBoxGang();
        kiv::LiveSettings().ProgrammerType = c.type;
        kiv::CurrentChannel() = c.current;
        for (size_t i = 0; i < c.states.size(); ++i) kiv::Standalone().results[i].state = c.states[i];
        kiv::Standalone().results[8].state = 1;  // a box beyond the count
        kiv::Sequencer().breakTaken = c.breakTaken ? 1 : 0;
        EXPECT_EQ(kiv::RunStep(129), kiv::kStepDone);
        EXPECT_EQ(kiv::ConditionFlag(), c.finished);
        EXPECT_EQ(kiv::ResultSteps().resultReported, c.reported);
    }
}

// StandaloneResultOf gives a finished channel's result code, 39 for busy, 38 for any other state,
// and -1 for an absent channel. A channel outside 0..63 gives -2.
TEST_F(StandaloneTablesTest, ResultOfAChannelForTheResultsFile) {
    TwoBoxGang();
    kiv::Standalone().results[0] = Done(0);
    kiv::Standalone().results[1] = Done(7);
    kiv::Standalone().results[3] = InState(1);
    kiv::Standalone().results[4] = InState(5);
    const struct {
        int channel;
        int result;
    } cases[] = {{0, 0}, {1, 7}, {2, -1}, {3, 39}, {4, 38}, {5, -1}, {8, -1}, {63, -1}, {64, -2}, {-1, -2}};
    for (const auto& c : cases) EXPECT_EQ(kiv::StandaloneResultOf(kiv::LiveSettings(), c.channel), c.result) << c.channel;
    // A box count of 20 is read as 16. Box 16's map 0x8 then makes channel 15 * 4 + 3 = 63
    // present, and its zeroed record in state 0 gives 38.
    kiv::LiveSettings().NumberOfGangBoxes = 20;  // read as 16
    kiv::LiveSettings().GangMapBox[15] = 0x8;
    EXPECT_EQ(kiv::StandaloneResultOf(kiv::LiveSettings(), 63), 38);
}

// Step 133 raises the flag and zeroes the error total only in a start-only run. Step 134 turns a
// run result of 33 into 0 and keeps any other result. Step 116 switches on standalone mode with
// last result 23. Step 118 resets channel 0's state to 0. Step 124 raises the flag for states 1
// and 2 only.
TEST_F(StandaloneTablesTest, SmallTestsOfTheScripts) {
    kiv::Run().startOnly = true;  // as a start-only run has it
    kiv::Errors().total = 5;
    EXPECT_EQ(kiv::RunStep(133), kiv::kStepDone);
    EXPECT_EQ(kiv::ConditionFlag(), 1);
    EXPECT_EQ(kiv::Errors().total, 0);
    kiv::Run().startOnly = false;
    kiv::RunStep(133);
    EXPECT_EQ(kiv::ConditionFlag(), 0);

    for (int start : {33, 7}) {
        kiv::SetRunResult(start);  // the run's result, as the sequencer hands it to a step
        kiv::RunStep(134);
        EXPECT_EQ(kiv::LastResult(), start == 33 ? 0 : start);
    }

    kiv::SetRunResult(0);
    kiv::Sequencer().standaloneMode = 0;
    EXPECT_EQ(kiv::RunStep(116), kiv::kStepDone);
    EXPECT_EQ(kiv::LastResult(), 23);
    EXPECT_TRUE(kiv::IsStandaloneMode());

    kiv::Standalone().results[0] = Done(7);
    kiv::RunStep(118);
    EXPECT_EQ(kiv::Standalone().results[0].state, 0);
    for (uint8_t state : {0, 1, 2, 3}) {
        kiv::Standalone().results[0].state = state;
        kiv::RunStep(124);
        EXPECT_EQ(kiv::ConditionFlag(), state == 1 || state == 2 ? 1 : 0) << int(state);
    }
    // Step 116 turned standalone mode on, so it is turned off again before TearDown.
    kiv::Sequencer().standaloneMode = 0;
}

// ---- Against the emulator --------------------------------------------------------

class StandaloneEmulatorTest : public EmulatorTest {
protected:
    // Clears the standalone tables, result state and serialization state after the emulator
    // fixture's own setup.
    void SetUp() override {
        EmulatorTest::SetUp();
        kiv::StepsKept().standalone = kiv::StandaloneTables{};
        kiv::ResultSteps() = kiv::ResultStepState{};
        kiv::ResetSerializationState();
    }
    // Starts a one-box gang with all four channels present (map 0xF). The tables are cleared again
    // after the start so each case begins empty.
    void StartGang(const kivemu::StandaloneOptions& standalone) {
        kivemu::Options o = kivemu::Options::ForProfile(kivemu::Profile::Kiv2Gang);
        o.standalone = standalone;
        StartWith(o);
        kiv::LiveSettings().ProgrammerType = 2;
        kiv::LiveSettings().NumberOfGangBoxes = 1;
        kiv::LiveSettings().GangMapBox[0] = 0xF;
        kiv::StepsKept().standalone = kiv::StandaloneTables{};
    }
};

// Step 119 always asks command 17 once. From versionWord 4103 it asks command 17 a second time
// with selector 1 in frame byte 4 and fills record B. Below that, record B is zeroed, overwriting
// the 0x77 fill.
TEST_F(StandaloneEmulatorTest, SegmentRecordIsAskedOnlyFromFirmware4103On) {
    for (uint16_t version : {4102, 4103}) {
        SCOPED_TRACE(version);
        StartGang({});
        kiv::LiveProgrammerInfo().versionWord = version;
        std::memset(kiv::Standalone().recordB[0], 0x77, kiv::kStatusRecordBSize);
        EXPECT_EQ(RunStepToEnd(119), kiv::kStepDone);
        EXPECT_EQ(kiv::ConditionFlag(), 1);
        EXPECT_EQ(kiv::Standalone().recordA[0][0], 3);
        const uint8_t* b = kiv::Standalone().recordB[0];
        if (version < 4103) {
            EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{17}));
            EXPECT_TRUE(std::all_of(b, b + kiv::kStatusRecordBSize, [](uint8_t x) { return x == 0; }));
        } else {
            EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{17, 17}));
            EXPECT_EQ(FramesToProgrammer()[1][4], 1);  // selector 1
            EXPECT_EQ(b[0], 1);                        // one program-memory segment
        }
    }
}

// After a start, the emulator's first two replies are not final. Step 119 keeps asking until a
// final one, 2 + 1 = 3 commands, while step 136 takes the first reply.
TEST_F(StandaloneEmulatorTest, WaitsForAFinalStatusUnlessAnyWillDo) {
    for (uint16_t code : {119, 136}) {
        SCOPED_TRACE(code);
        kivemu::StandaloneOptions o;
        o.notFinalReplies = 2;
        StartGang(o);
        // A start arms the not-final replies of the channel.
        RunStepToEnd(121);
        emu_->ClearLog();
        EXPECT_EQ(RunStepToEnd(code), kiv::kStepDone);
        EXPECT_EQ(CommandsToProgrammer().size(), code == 119 ? 3u : 1u);
    }
}

// An emulator environment state of 2 makes step 119 finish with the flag at 0 and result 33.
TEST_F(StandaloneEmulatorTest, NoValidEnvironmentGives33) {
    kivemu::StandaloneOptions o;
    o.environmentState = 2;
    StartGang(o);
    EXPECT_EQ(RunStepToEnd(119), kiv::kStepDone);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
    EXPECT_EQ(kiv::LastResult(), 33);
}

// Step 135 sends channel 2's serial entry in one frame, with its address, length and value bytes
// as set. Step 120 fails with 77 only when the programmer serializes on its own and the entry is
// on too. Either one alone passes.
TEST_F(StandaloneEmulatorTest, SerialFromThePcClashesWithTheProgrammersOwn) {
    const struct {
        bool own;
        bool entryOn;
        uint8_t condition;
        int result;
    } cases[] = {{false, true, 1, 0}, {true, false, 1, 0}, {true, true, 0, 77}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.own << c.entryOn);
        kivemu::StandaloneOptions o;
        o.ownSerialization = c.own;
        StartGang(o);
        kiv::CurrentChannel() = 2;
        kiv::SerializationSettings& entry = kiv::Serialization().channels[2];
        entry.on = c.entryOn ? 1 : 0;
        entry.startAddress = 0x100;
        entry.numberOfWords = 2;
        entry.value[0] = 0x34;
        entry.value[1] = 0x12;
        kiv::Link().addressByte = 2;
        ASSERT_EQ(RunStepToEnd(135), kiv::kStepDone);
        EXPECT_EQ(RunStepToEnd(120), kiv::kStepDone);
        EXPECT_EQ(kiv::ConditionFlag(), c.condition);
        EXPECT_EQ(kiv::LastResult(), c.result);
        const kivemu::StandaloneChannel ch = emu_->Channel(2).standalone;
        EXPECT_EQ(ch.serialFrames, 1u);
        EXPECT_EQ(ch.serialEnabled, c.entryOn);
        EXPECT_EQ(ch.serialAddress, 0x100u);
        EXPECT_EQ(ch.serialLength, 2);
        EXPECT_EQ(ch.serialValue[1], 0x12);
    }
}

// With channelCount 4, step 121 sleeps 500 / 4 = 125 ms and step 127 sleeps 200 / 4 = 50 ms. Each
// step 126 reads channel 0's state: two busy reads from busyReads, then done. After step 132 the
// next read finds state 0.
TEST_F(StandaloneEmulatorTest, StartedRunIsPolledThroughItsBusyPeriodAndPausesOnTheClock) {
    kivemu::StandaloneOptions o;
    o.busyReads = 2;
    StartGang(o);
    kiv::ResultSteps().channelCount = 4;
    const uint64_t before = clock_->SleptMs();
    EXPECT_EQ(RunStepToEnd(121), kiv::kStepDone);
    EXPECT_EQ(clock_->SleptMs() - before, 125u);  // 500 / 4 channels
    std::vector<uint8_t> states;
    for (int read = 0; read < 4; ++read) {
        RunStepToEnd(126);
        states.push_back(kiv::Standalone().results[0].state);
    }
    EXPECT_EQ(states, (std::vector<uint8_t>{1, 1, 2, 2}));
    const uint16_t result = kiv::Standalone().results[0].result;  // a copy: the record is packed
    EXPECT_EQ(result, 0);
    const uint64_t shown = clock_->SleptMs();
    EXPECT_EQ(RunStepToEnd(127), kiv::kStepDone);
    EXPECT_EQ(clock_->SleptMs() - shown, 50u);  // 200 / 4 channels
    EXPECT_EQ(RunStepToEnd(132), kiv::kStepDone);
    RunStepToEnd(126);
    EXPECT_EQ(kiv::Standalone().results[0].state, 0);
}

}  // namespace
}  // namespace steps_test
