// The sequencer on scripts whose codes need no programmer: no-ops, labels,
// jumps, skips, the user break and the ends, and the watchdog and link-status
// handling of the tick.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "platform/last_error.h"
#include "run_context_support.h"

namespace {

using engine_test::Load;

// Each test starts from a reset engine; RunToDone returns the tick count at which ctx_.done turned
// true, or -1 if the limit ran out first.
class SequencerTest : public testing::Test {
protected:
    void SetUp() override { engine_test::ResetEngineState(); }

    // Ticks until the run is done; the number of ticks it took.
    int RunToDone(int limit = 1000) {
        for (int n = 1; n <= limit; ++n) {
            kiv::TickSequencer(ctx_);
            if (ctx_.done) return n;
        }
        return -1;
    }

    kiv::TickContext ctx_;
};

// Five codes finish on the sixth tick. The index stays on the 10000 end code at 4, and nothing
// aborts.
TEST_F(SequencerTest, RunsNoOpsAndLabelsToTheEndWithResultZero) {
    Load({0, 2001, 0, 144, 10000});
    kiv::ResetSequencer(0x1F);
    EXPECT_EQ(RunToDone(), 6);
    EXPECT_EQ(kiv::LastResult(), 0);
    EXPECT_EQ(kiv::Sequencer().index, 4);
    EXPECT_EQ(kiv::Sequencer().state, kiv::kSeqFinished);
    EXPECT_EQ(kiv::Sequencer().aborted, 0);
}

// Jump 1005 at index 0 goes to label 2005 at index 2, passing over the break code 5, so the result
// stays 0 rather than 19.
TEST_F(SequencerTest, JumpsForwardOverABreakToItsLabel) {
    Load({1005, 5, 2005, 10000});
    kiv::ResetSequencer(0x1F);
    ASSERT_GT(RunToDone(), 0);
    EXPECT_EQ(kiv::LastResult(), 0);
}

// Condition 0 lets jump 1002 run to label 2002, and jump 1001 then sends the run back to index 1.
// Once condition is 1, 235 skips jump 1002 and the run reaches 10000.
TEST_F(SequencerTest, LoopsBackwardWhileTheConditionSendsItBack) {
    // 2001: skip-if-1 guards a break; the first pass jumps back with cond 0,
    // so the loop runs until the test sets the flag.
    Load({0, 2001, 235, 1002, 10000, 2002, 0, 1001});
    kiv::ResetSequencer(0x1F);
    int backJumps = 0;
    for (int n = 0; n < 100 && !ctx_.done; ++n) {
        if (kiv::Sequencer().currentCode == 1001 && ++backJumps == 3) kiv::Sequencer().condition = 1;
        kiv::TickSequencer(ctx_);
    }
    EXPECT_TRUE(ctx_.done);
    EXPECT_EQ(backJumps, 3);
    EXPECT_EQ(kiv::LastResult(), 0);
}

// 235 skips when the condition is 1 and 236 when it is 0. A skip passes over jump 1003 so the
// break runs (19); otherwise the jump passes over the break (0). The area skips 182/183, 196/197,
// 211/212 and 232/233 are each listed with the condition that skips.
TEST_F(SequencerTest, SkipsOrTakesTheJumpByTheConditionFlag) {
    struct Case {
        uint16_t skipCode;
        uint8_t condition;
        int expectedResult;  // 19: the break after the jump ran
    };
    const Case cases[] = {
        {235, 1, 19}, {235, 0, 0}, {236, 1, 0}, {236, 0, 19},
        {182, 1, 19}, {183, 0, 19}, {196, 1, 19}, {197, 0, 19},
        {211, 1, 19}, {212, 0, 19}, {232, 1, 19}, {233, 0, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.skipCode << " cond " << int(c.condition));
        engine_test::ResetEngineState();
        kiv::Sequencer().standaloneMode = 1;  // the break's shutdown end sends nothing
        Load({c.skipCode, 1003, 5, 2003, 10000});
        kiv::ResetSequencer(0x1F);
        kiv::Sequencer().condition = c.condition;
        // Clears the context because the previous case left done set.
        ctx_ = {};
        ASSERT_GT(RunToDone(), 0);
        EXPECT_EQ(kiv::LastResult(), c.expectedResult);
    }
}

// Jump 1001 passes over index 2 to label 2001, and the break at index 4 then ends the run.
TEST_F(SequencerTest, UserBreakEndsThroughTheShutdownEndWithResult19AndAborted) {
    kiv::Sequencer().standaloneMode = 1;
    Load({0, 1001, 0, 2001, 5, 0, 10000});
    kiv::ResetSequencer(0x1F);
    ASSERT_GT(RunToDone(), 0);
    EXPECT_EQ(kiv::LastResult(), 19);
    EXPECT_EQ(kiv::Sequencer().aborted, 1);
    EXPECT_EQ(kiv::Sequencer().currentCode, kiv::kCodeEndWithShutdown);
    EXPECT_EQ(kiv::Sequencer().index, 4);  // the list position of the break stays
}

// A single tick consumes the cancel: the flag is cleared and the run aborts with 19 before the
// no-op at index 0 advances.
TEST_F(SequencerTest, CancelTurnsTheNextCodeIntoTheShutdownEnd) {
    Load({0, 0, 0, 10000});
    kiv::ResetSequencer(0x1F);
    kiv::Sequencer().cancelFlag = 1;
    kiv::TickSequencer(ctx_);
    EXPECT_EQ(kiv::LastResult(), 19);
    EXPECT_EQ(kiv::Sequencer().cancelFlag, 0u);
    EXPECT_EQ(kiv::Sequencer().aborted, 1);
    EXPECT_EQ(ctx_.bits, kiv::kStepDone);
    EXPECT_EQ(kiv::Sequencer().currentCode, kiv::kCodeEndWithShutdown);
    EXPECT_EQ(kiv::Sequencer().index, 0);
}

// In standalone mode the cancel only takes the break: breakTaken is 1, aborted stays 0, and the
// run reaches the end code at index 3 on tick 5.
TEST_F(SequencerTest, CancelInStandaloneModeTakesTheBreakAndTheScriptGoesOn) {
    kiv::Sequencer().standaloneMode = 1;
    Load({0, 0, 0, 10000});
    kiv::ResetSequencer(0x1F);
    kiv::Sequencer().cancelFlag = 1;
    EXPECT_EQ(RunToDone(), 5);
    EXPECT_EQ(kiv::LastResult(), 19);
    EXPECT_EQ(kiv::Sequencer().breakTaken, 1);
    EXPECT_EQ(kiv::Sequencer().aborted, 0);
    EXPECT_EQ(kiv::Sequencer().index, 3);
}

// Jump 1007 has no label 2007, so the run ends on the jump at index 1 and the error text names the
// label, the jump and that index.
TEST_F(SequencerTest, JumpWithoutItsLabelEndsTheRunWithAnInternalError) {
    Load({0, 1007, 5, 10000});
    kiv::ResetSequencer(0x1F);
    ASSERT_GT(RunToDone(), 0);
    EXPECT_NE(kiv::LastResult(), 0);
    EXPECT_NE(kiv::LastResult(), 19);  // the break after the jump never ran
    EXPECT_TRUE(kiv::ScriptJumpFailed());
    EXPECT_STREQ(kiv::PeekLastErrorText(), "Internal error: no label 2007 for jump 1007 at step 1");
}

// Each code stops the run at index 1 with result 55, through the finishing state, and the error
// text gives the code and the index.
TEST_F(SequencerTest, CodeWithoutAStepEndsTheRunWithAnInternalErrorNotASilentSuccess) {
    // Codes no step owns: above the last step, between the jumps and the
    // labels, above the labels, past the end codes.
    for (uint16_t code : {237, 999, 1600, 2600, 9999, 10003}) {
        SCOPED_TRACE(code);
        engine_test::ResetEngineState();
        Load({0, code, 5, 10000});
        kiv::ResetSequencer(0x1F);
        ASSERT_GT(RunToDone(), 0);
        EXPECT_EQ(kiv::LastResult(), 55);  // not 19: the break after it never ran
        EXPECT_EQ(kiv::Sequencer().index, 1);
        EXPECT_EQ(kiv::Sequencer().state, kiv::kSeqFinishing);  // through "not allowed"
        EXPECT_TRUE(kiv::ScriptJumpFailed());
        EXPECT_EQ(std::string(kiv::PeekLastErrorText()),
                  "Internal error: no step for code " + std::to_string(code) + " at step 1");
    }
}

// Code 300 has no step, but the earlier result 7 is kept instead of being replaced by 55.
TEST_F(SequencerTest, CodeWithoutAStepKeepsAResultAStepSetBefore) {
    Load({0, 300, 10000});
    kiv::ResetSequencer(0x1F);
    kiv::SetLastResult(7);
    ASSERT_GT(RunToDone(), 0);
    EXPECT_EQ(kiv::LastResult(), 7);
    EXPECT_TRUE(kiv::ScriptJumpFailed());
}

// Label 2002 sits at index 0, where the search never looks, so jump 1002 fails.
TEST_F(SequencerTest, LabelInFirstPlaceIsNotFoundBecauseTheSearchStartsAtIndexOne) {
    Load({2002, 1002, 10000});
    kiv::ResetSequencer(0x1F);
    ASSERT_GT(RunToDone(), 0);
    EXPECT_TRUE(kiv::ScriptJumpFailed());
}

// The list is kMaxScriptCodes no-ops ending in 235 with the condition set, so the skip has no
// entry after it to pass over; the run still ends cleanly with result 0 on the shutdown end code.
TEST_F(SequencerTest, SkipOverTheLastCodeEndsTheRunInsteadOfReadingPastTheList) {
    kiv::Sequencer().standaloneMode = 1;
    std::vector<uint16_t> codes(kiv::kMaxScriptCodes, 0);
    codes.back() = 235;
    kiv::LoadStepList(codes);
    kiv::ResetSequencer(0x1F);
    kiv::Sequencer().condition = 1;
    ASSERT_GT(RunToDone(), 0);
    EXPECT_EQ(kiv::LastResult(), 0);
    EXPECT_EQ(kiv::Sequencer().currentCode, kiv::kCodeEndWithShutdown);
}

// Link statuses 3..6 map to results 2, 3, 4 and 11 and to their states on the first tick, with the
// watchdog suspended and the step not run. The second tick reports bits 0x0060 without being done,
// and the third finishes with the result unchanged.
TEST_F(SequencerTest, MapsLinkStatusToResultAndShowsTheLines) {
    struct Case {
        uint8_t linkStatus;
        int result;
        uint16_t state;
    };
    const Case cases[] = {{3, 2, kiv::kSeqCommError}, {4, 3, kiv::kSeqVddOverload},
                          {5, 4, kiv::kSeqVppOverload}, {6, 11, kiv::kSeqI2cError}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.linkStatus));
        engine_test::ResetEngineState();
        Load({0, 10000});
        kiv::ResetSequencer(0x1F);
        kiv::Link().linkStatus = c.linkStatus;
        ctx_ = {};
        kiv::TickSequencer(ctx_);
        EXPECT_EQ(kiv::LastResult(), c.result);
        EXPECT_EQ(kiv::Sequencer().state, c.state);
        EXPECT_EQ(kiv::Sequencer().watchdogSuspended, 1u);
        EXPECT_EQ(kiv::Sequencer().index, 0);  // the step did not run
        kiv::TickSequencer(ctx_);
        EXPECT_EQ(ctx_.bits, 0x0060);
        EXPECT_FALSE(ctx_.done);
        kiv::TickSequencer(ctx_);
        EXPECT_TRUE(ctx_.done);
        EXPECT_EQ(kiv::LastResult(), c.result);
    }
}

// Link statuses 1 and 2 do not stop the run: the steps run to the end with result 0.
TEST_F(SequencerTest, AnsweredWithEeOr33RunsTheStepsAsSuccess) {
    for (uint8_t status : {uint8_t{1}, uint8_t{2}}) {
        engine_test::ResetEngineState();
        Load({0, 10000});
        kiv::ResetSequencer(0x1F);
        kiv::Link().linkStatus = status;
        ctx_ = {};
        ASSERT_GT(RunToDone(), 0);
        EXPECT_EQ(kiv::LastResult(), 0);
    }
}

// Channel index 5 appears in the text as channel 6, with "box 2.2" for programmer type 2; only the
// first line of the text is compared.
TEST_F(SequencerTest, CommunicationErrorTextNamesTheGangChannel) {
    kiv::LiveSettings().ProgrammerType = 2;
    kiv_test::PointRunAt(kiv::LiveSettings(), engine_test::FullDevice());
    Load({0, 10000});
    kiv::ResetSequencer(0x1F);
    kiv::CurrentChannel() = 5;
    kiv::Link().linkStatus = 3;
    ASSERT_GT(RunToDone(), 0);
    const std::string text = kiv::PeekLastErrorText();
    EXPECT_EQ(text.substr(0, text.find('\n')), "Communication error channel 6 (box 2.2)");
}

// A watchdog already at 0 ends the run with result 2 and a text for command 0 at address 000000.
TEST_F(SequencerTest, WatchdogExpiryGivesResult2) {
    Load({0, 0, 10000});
    kiv::ResetSequencer(0x1F);
    kiv::SetWaitTicks(0);
    ASSERT_GT(RunToDone(), 0);
    EXPECT_EQ(kiv::LastResult(), 2);
    EXPECT_STREQ(kiv::PeekLastErrorText(),
                 "Communication error \nwhile communicating with the programmer: command 0 (unknown), address 000000; "
                 "nothing was written to the part");
}

// The link waits up to 300 ticks for a status after an acknowledge and may
// then send the frame again: the watchdog ran out meanwhile, but the
// programmer answered, and the run goes on. Unanswered, it ends with 2.
TEST_F(SequencerTest, WatchdogThatRanOutDuringAnAnsweredExchangeLetsTheRunGoOn) {
    // answeredExchanges is raised once to stand for an answer from the programmer.
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered);
        engine_test::ResetEngineState();
        Load({0, 0, 10000});
        kiv::ResetSequencer(0x1F);
        kiv::SetWaitTicks(0);
        if (answered) ++kiv::Link().answeredExchanges;
        ASSERT_GT(RunToDone(), 0);
        EXPECT_EQ(kiv::LastResult(), answered ? 0 : 2);
        EXPECT_EQ(kiv::Sequencer().state, answered ? kiv::kSeqFinished : kiv::kSeqFinishing);
    }
}

// With messages and bar both unshown, 90 remaining ticks ask for nothing while 89 and 1 force the
// message. If a message or the bar is already shown, 89 forces nothing. The status line carries
// the text only when forced.
TEST_F(SequencerTest, WatchdogAsksForTheMessageOnlyAfterMoreThanTenSilentTicks) {
    struct Case {
        uint32_t remaining;
        uint32_t messagesShown, barShown;
        uint32_t force;
    };
    const Case cases[] = {
        {90, 0, 0, 0}, {89, 0, 0, 1}, {1, 0, 0, 1}, {89, 1, 0, 0}, {89, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remaining);
        engine_test::ResetEngineState();
        Load({10000});
        kiv::ResetSequencer(0x1F);
        kiv::SetWaitTicks(c.remaining);
        ctx_ = {};
        ctx_.messagesShown = c.messagesShown;
        ctx_.barShown = c.barShown;
        kiv::TickSequencer(ctx_);
        EXPECT_EQ(ctx_.forceMessage, c.force);
        EXPECT_EQ(std::string(kiv::StatusLine1()), c.force ? "Communicating with the programmer" : "");
        EXPECT_EQ(kiv::LastResult(), 0);
        // The step ran and reloaded the watchdog.
        EXPECT_EQ(kiv::GetWaitTicks(), kiv::kDefaultLinkTimeout);
    }
}

// 200 no-ops and 150 rounds of one timer tick then one sequencer tick: each completed step reloads
// the watchdog, so it never sinks more than one tick below the default.
TEST_F(SequencerTest, StepsThatCompleteKeepTheWatchdogReloaded) {
    std::vector<uint16_t> codes(200, 0);
    kiv::LoadStepList(codes);
    kiv::ResetSequencer(0x1F);
    for (int n = 0; n < 150; ++n) {
        kiv::RunTimerTick();  // a tick of the run's timer between sequencer ticks
        kiv::TickSequencer(ctx_);
        ASSERT_EQ(kiv::LastResult(), 0) << n;
    }
    EXPECT_GE(kiv::GetWaitTicks(), kiv::kDefaultLinkTimeout - 1u);
}

// While link-mode tries remain, even status 3 leaves the sequencer running, with the step not run
// and no result set.
TEST_F(SequencerTest, WaitsWithoutRunningTheStepWhileTheLinkModeSearchHasTries) {
    Load({0, 10000});
    kiv::ResetSequencer(0x1F);
    kiv::Link().linkModeTries = 4;
    kiv::Link().linkStatus = 3;
    kiv::TickSequencer(ctx_);
    EXPECT_EQ(kiv::Sequencer().index, 0);
    EXPECT_EQ(kiv::Sequencer().state, kiv::kSeqRunning);
    EXPECT_EQ(kiv::LastResult(), 0);
    kiv::Link().linkModeTries = 0;
}

// The count goes 2 → 1 → 0 and then stays at 0 on a further tick instead of wrapping.
TEST_F(SequencerTest, TimerTickCountsTheWatchdogDownToZeroAndStops) {
    kiv::SetWaitTicks(2);
    kiv::RunTimerTick();
    EXPECT_EQ(kiv::GetWaitTicks(), 1u);
    kiv::RunTimerTick();
    kiv::RunTimerTick();
    EXPECT_EQ(kiv::GetWaitTicks(), 0u);
}

// Mask 0x01 keeps program memory: the ID, data and configuration steps 188, 201 and 219 and the ID
// jump 1201 become 0, while 146, jump 1101 and label 2101 stay.
TEST_F(SequencerTest, ResetPrunesAreasAndClearsTheErrorTotalToMinusOne) {
    Load({146, 188, 201, 219, 1101, 1201, 2101, 10000});
    kiv::ResetSequencer(0x01);
    const uint16_t* list = kiv::Sequencer().stepList;
    EXPECT_EQ(std::vector<uint16_t>(list, list + 8),
              (std::vector<uint16_t>{146, 0, 0, 0, 1101, 0, 2101, 10000}));
    EXPECT_EQ(kiv::Errors().total, -1);
    EXPECT_EQ(kiv::Sequencer().subState, 0);
}

}  // namespace
