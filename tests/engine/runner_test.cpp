// The operation runner: permission checks and memory-space rules with their
// texts (nothing reaches the link), captions, advice texts, the progress
// callback protocol of the run loop, cancel and re-entrancy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/callbacks.h"
#include "engine/run_snapshot.h"
#include "engine/runner.h"
#include "files/serialization.h"
#include "frames/command_frames.h"
#include "link/programmer_info.h"
#include "engine_test_util.h"
#include "kiv_api.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/message_pump.h"
#include "platform/port_names.h"
#include "steps/encoder_steps.h"

namespace {

using engine_test::Load;

// One recorded call to the host's progress callback. Text turns a null pointer into "<null>", so a
// null stays distinct from an empty string. Of row, only whether it was null is kept. The
// defaulted == lets a whole list be compared in one EXPECT_EQ.
struct Call {
    int mode;
    std::string msg1, msg2, title;
    int maximum, position, channel;
    bool rowNull;
    bool operator==(const Call&) const = default;
};

std::string Text(const char* s) { return s ? s : "<null>"; }

// Every callback call is stored in the order it was made. SetUp clears the list.
std::vector<Call> calls;
// This hook runs inside the callback after the call is recorded, letting a test cancel or start a
// nested operation mid-run. A lambda stored here must have no captures.
void (*onCall)(int mode) = nullptr;

void KIV_CALL Record(int32_t mode, const char* msg1, const char* msg2, const char* title,
                     int32_t maximum, int32_t position, int32_t channel, const char* row) {
    calls.push_back({mode, Text(msg1), Text(msg2), Text(title), maximum, position, channel, row == nullptr});
    // The hook runs after push_back, so the call that triggers a nested operation or a cancel is
    // already in the list.
    if (onCall) onCall(mode);
}

class RunnerTest : public testing::Test {
protected:
    void SetUp() override {
        engine_test::ResetEngineState();
        calls.clear();
        onCall = nullptr;
        KivInstallCBTestWindow(nullptr);
        // Clearing the built-in windows means a test sees them only if it installs its own fakes.
        kiv::SetBuiltinProgressWindows(nullptr, nullptr, nullptr);
        // FramesSent is measured as a difference from this count, so frames sent by earlier tests
        // do not matter.
        framesBefore_ = kiv::Link().framesSent;
    }
    void TearDown() override {
        KivInstallCBTestWindow(nullptr);
        onCall = nullptr;
        // The gang window test sets this flag, so it is cleared here for the tests that follow.
        kiv::State().errScreenStaPrg = 0;
    }
    uint32_t FramesSent() const { return kiv::Link().framesSent - framesBefore_; }

    uint32_t framesBefore_ = 0;
};

TEST_F(RunnerTest, RefusesOperationsTheSelectedProgrammerMayNotRunWithTheirTexts) {
    struct Case {
        uint32_t type;
        int op;
        const char* text;
    };
    const char* kGangOnly = "Operation is allowed for KIV2-GANG/KIV2-COMBO only";
    const char* kStandaloneOnly =
        "Operation is not allowed for KIV2-GANG/KIV2-COMBO. Switch to standalone mode or select "
        "KIV2-GANG/COMBO(Single)";
    const char* kNoTransfer = "Operation is not allowed for KIV-01";
    const char* kPcDriven = "Operation is not allowed for KIV-01. Switch to PC-driven mode";
    // These cases show the pattern: type 2 is refused operations 0 to 3; types 0, 1 and 4 are
    // refused 22; and type 0 is also refused 21 and 23 to 26.
    const Case cases[] = {
        {0, 22, kGangOnly}, {1, 22, kGangOnly}, {4, 22, kGangOnly},
        {2, 0, kStandaloneOnly}, {2, 1, kStandaloneOnly}, {2, 2, kStandaloneOnly}, {2, 3, kStandaloneOnly},
        {0, 21, kNoTransfer},
        {0, 23, kPcDriven}, {0, 24, kPcDriven}, {0, 25, kPcDriven}, {0, 26, kPcDriven},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " op " << c.op);
        // Each case resets the engine because a refusal leaves its result and text behind.
        engine_test::ResetEngineState();
        kiv::LiveSettings().ProgrammerType = c.type;
        kiv::State().portReopenMask = 0;  // a refusal comes before the port is touched
        // The return value and LastResult must agree.
        EXPECT_EQ(kiv::RunOperation(c.op), 22);
        EXPECT_EQ(kiv::LastResult(), 22);
        EXPECT_STREQ(kiv::PeekLastErrorText(), c.text);
    }
    // None of the twelve refusals sent a frame or called the host.
    EXPECT_EQ(FramesSent(), 0u);
    EXPECT_TRUE(calls.empty());
}

TEST_F(RunnerTest, AllowsWhatTheRefusalsDoNotName) {
    struct Case {
        uint32_t type;
        int op;
    };
    const Case cases[] = {{2, 22}, {3, 22}, {3, 0}, {1, 2}, {4, 3}, {1, 21}, {2, 21},
                          {1, 23}, {2, 24}, {0, 27}, {2, 4},  {0, 27}, {0, 32}};
    for (const Case& c : cases) {
        kiv::LiveSettings().ProgrammerType = c.type;
        // The check runs after the snapshot has taken the type just set. An empty string means the
        // operation is allowed.
        kiv::TakeRunSnapshot();
        EXPECT_STREQ(kiv::CheckOperationAllowed(c.op), "") << c.type << " " << c.op;
    }
}

// A selection holding only this bit counts as no memory space. The run clears the selection to 0,
// returns 8 and stops before the link.
TEST_F(RunnerTest, VerifyWithOnlyTheCalibrationBitSelectedFailsWith8AndSendsNothing) {
    kiv::State().selectedMemorySpaces = 0x08;
    EXPECT_EQ(kiv::RunOperation(kiv::kOpVerify), 8);
    EXPECT_STREQ(kiv::PeekLastErrorText(), "No memory space selected for operation");
    EXPECT_EQ(kiv::State().selectedMemorySpaces, 0);
    EXPECT_EQ(FramesSent(), 0u);
    EXPECT_TRUE(calls.empty());
}

TEST_F(RunnerTest, GangAsSingleChannelRunsOnItsConfiguredChannel) {
    struct Case {
        uint32_t type, configured;
        int channel;
    };
    // Type 3 takes the configured channel, capped at 63, so 1000 gives 63. The other types get
    // channel 0, replacing the 17 set below.
    const Case cases[] = {{3, 5, 5}, {3, 63, 63}, {3, 1000, 63}, {2, 5, 0}, {0, 5, 0}};
    for (const Case& c : cases) {
        engine_test::ResetEngineState();
        kiv::LiveSettings().ProgrammerType = c.type;
        kiv::LiveSettings().GangChannelInSingleType = c.configured;
        kiv::Sequencer().currentChannel = 17;
        // An op above 32 is refused for no programmer and stops for the empty selection.
        kiv::RunOperation(104);
        EXPECT_EQ(kiv::LastResult(), 8);
        // Both the sequencer's field and CurrentChannel must show the chosen channel.
        EXPECT_EQ(kiv::Sequencer().currentChannel, c.channel) << c.type << " " << c.configured;
        EXPECT_EQ(kiv::CurrentChannel(), c.channel) << c.type << " " << c.configured;
    }
}

TEST_F(RunnerTest, NeedsAMemorySpaceOnlyForTheMemoryOperations) {
    for (int op = 0; op <= 40; ++op) {
        // The operations that need no memory space are 4 to 6, 13, 14, 17 to 30 and 32. Every
        // other operation up to 40 needs one, including 31 and 33 to 40.
        const bool none = op == 4 || op == 5 || op == 6 || op == 13 || op == 14 ||
                          (op >= 17 && op <= 30) || op == 32;
        EXPECT_EQ(kiv::OperationUsesMemorySpace(op), none ? 0 : 1) << op;
    }
}

TEST_F(RunnerTest, CaptionsNameTheDeviceOrThePort) {
    // The setting counts from zero, so the caption shows 2 as COM3.
    kiv::LiveSettings().Com = 2;
    kiv::TakeRunSnapshot();
    // The name is written into the snapshot after it is taken. The captions show this name, not
    // the live device's.
    std::snprintf(kiv::CurrentSnapshot().device.Name, sizeof kiv::CurrentSnapshot().device.Name, "PIC18F452");
    struct Case {
        int op;
        const char* caption;
    };
    // Operations 0 to 3 name the device. Operations 4 to 6, and unlisted operations such as 33 and
    // 500, name the port. Some operations have an empty caption.
    const Case cases[] = {
        {0, "Chip Programming (PIC18F452)"}, {1, "Chip Reading (PIC18F452)"},
        {2, "Chip Verification (PIC18F452)"}, {3, "Blank Check (PIC18F452)"},
        {4, "Communication on COM3"}, {5, "Communication on COM3"}, {6, "Communication on COM3"},
        {7, ""}, {9, "Saving Vdd/Vpp calibration values"}, {11, "Saving Manufacturer's Key"},
        {12, "Firmware Upgrade"}, {15, "Firmware Upgrade"}, {13, ""}, {21, "Environment Transfer"},
        {22, "Assign Address to Gang Box"}, {23, "Chip Programming (Standalone Mode)"},
        {24, "Reading Results From Programmer"}, {25, "Getting Environments Information"},
        {26, ""}, {27, "Clearing Results"}, {30, ""}, {31, ""}, {32, ""},
        {33, "Communication on COM3"}, {500, "Communication on COM3"},
    };
    for (const Case& c : cases) EXPECT_STREQ(kiv::GetOperationCaption(c.op), c.caption) << c.op;
}

TEST_F(RunnerTest, AdviceTextsFollowTheResultAndTheHost) {
    struct Case {
        int result;
        uint32_t hostedByIde;
        const char* text;
    };
    // hostedByIde changes only the menu path, as seen in 23 and 33. Results such as 8 and 41 get
    // the "Errorcode N:" form.
    const Case cases[] = {
        {2, 0, "Communication error "},
        {4, 0, "Vpp overload error"},
        {7, 0, ""},
        {11, 0, "I2C error, check slave address in \"*.cfg\" file"},
        {13, 0, "Invalid manufacturer's key"},
        {19, 0, "User Break"},
        {23, 0, "Invalid firmware. Run Options/Firmware Upgrade"},
        {23, 1, "Invalid firmware. Run Programmer/Firmware Upgrade"},
        {27, 0, "Expansion PCB (KIV-SUB) required. Contact your local distributor for details"},
        {30, 0, "KIV2 family programmer required. Contact your local distributor for details"},
        {33, 0, "Invalid environment . Create new environment and run Environment/Transfer Environment..."},
        {33, 1, "Invalid environment . Create new environment and run Programmer/Transfer Environment File..."},
        {8, 0, "Errorcode 8: No space selected"},
        {41, 0, "Errorcode 41: Invalid PM range specified"},
    };
    for (const Case& c : cases) {
        kiv::State().hostedByIde = c.hostedByIde;
        kiv::ShowOperationError(c.result);
        EXPECT_STREQ(kiv::PeekLastErrorText(), c.text) << c.result;
    }
    // This restores the host flag so later tests get the standalone menu paths.
    kiv::State().hostedByIde = 0;
}

// A key request that said why it failed (no key in the programmer, an old
// firmware) keeps its reason; without one the advice is the usual text.
TEST_F(RunnerTest, AKeyGenerationErrorKeepsTheReasonItsStepGave) {
    // With a reason given, result 13 keeps the text its step set. Without one, the earlier text is
    // replaced by the standard advice.
    kiv::Run().results.keyReasonGiven = true;
    kiv::SetLastErrorText("Invalid manufacturer's key:\nthe programmer made no key");
    kiv::ShowOperationError(13);
    EXPECT_STREQ(kiv::PeekLastErrorText(), "Invalid manufacturer's key:\nthe programmer made no key");
    kiv::Run().results.keyReasonGiven = false;
    kiv::SetLastErrorText("an earlier text");
    kiv::ShowOperationError(13);
    EXPECT_STREQ(kiv::PeekLastErrorText(), "Invalid manufacturer's key");
}

TEST_F(RunnerTest, AdviceForOverloadsDependsOnTheProgrammerAndStandaloneMode) {
    kiv::ShowOperationError(3);
    EXPECT_STREQ(kiv::PeekLastErrorText(), "Vdd overload error");
    // A high-current programmer adds the power supply hint to the Vdd overload text.
    kiv::LiveProgrammerInfo().highCurrent = 1;
    kiv::ShowOperationError(3);
    EXPECT_STREQ(kiv::PeekLastErrorText(),
                 "Vdd overload error. Connect KIV2 power supply to increase Vdd drive limit to 250mA");
    // Configuration 2 drops the hint again, even though highCurrent is still 1.
    kiv::LiveProgrammerInfo().configuration = 2;  // portable
    kiv::ShowOperationError(3);
    EXPECT_STREQ(kiv::PeekLastErrorText(), "Vdd overload error");
    // In standalone mode, results 3, 4 and 11 leave an empty advice text.
    kiv::Sequencer().standaloneMode = 1;
    for (int result : {3, 4, 11}) {
        kiv::ShowOperationError(result);
        EXPECT_STREQ(kiv::PeekLastErrorText(), "") << result;
    }
}

// The run reads the programmer information, its setting bytes, the gang
// channels', the configuration words and the channel serial table through the
// context, as the records their owners keep (so what it finds is theirs at
// once); the session's flags as they stood when it started.
TEST_F(RunnerTest, TheRunSharesTheOwnersRecordsAndCopiesTheSessionFlags) {
    // With an empty run context, each accessor throws logic_error instead of returning a record.
    kiv::Frames().run = kiv::RunContext{};
    EXPECT_THROW(kiv::RunProgrammer(), std::logic_error);
    EXPECT_THROW(kiv::RunConfigWords(), std::logic_error);
    EXPECT_THROW(kiv::RunChannelSerials(), std::logic_error);

    kiv::State().quietMode = 1;
    kiv::State().startOnlyRun = 1;
    kiv::TakeRunSnapshot();
    // After the snapshot, the accessors return the owners' records themselves (same addresses),
    // while quiet and startOnly are copied values.
    EXPECT_EQ(&kiv::RunProgrammer(), &kiv::LiveProgrammerInfo());
    EXPECT_EQ(&kiv::RunProgrammerSettingBytes(), &kiv::ProgrammerSettingBytes());
    EXPECT_EQ(&kiv::RunChannelProgrammers(), &kiv::ChannelProgrammerInfos());
    EXPECT_EQ(kiv::RunConfigWords(), kiv::Device().configWords);
    EXPECT_EQ(kiv::RunChannelSerials(), kiv::Serialization().channels);
    // Changing the session flags after the snapshot leaves the run's copies as they were. Only the
    // next TakeRunSnapshot picks up the change.
    kiv::State().quietMode = 0;
    kiv::State().startOnlyRun = 0;
    EXPECT_TRUE(kiv::Run().quiet);
    EXPECT_TRUE(kiv::Run().startOnly);
    kiv::TakeRunSnapshot();
    EXPECT_FALSE(kiv::Run().quiet);
    EXPECT_FALSE(kiv::Run().startOnly);
}

TEST_F(RunnerTest, AdviceForMismatchNamesBothProgrammers) {
    kiv::LiveSettings().ProgrammerType = 0;
    kiv::TakeRunSnapshot();
    // Detected type 4 is named KIV2-Portable. Type 7 has no name in the advice, so the generic
    // text is used.
    kiv::LiveProgrammerInfo().detectedType = 4;
    kiv::ShowOperationError(32);
    EXPECT_STREQ(kiv::PeekLastErrorText(),
                 "Mismatch between programmers: selected KIV-01, detected KIV2-Portable. Run "
                 "\"Programmer/Select Programmer\"");
    kiv::LiveProgrammerInfo().detectedType = 7;
    kiv::ShowOperationError(32);
    EXPECT_STREQ(kiv::PeekLastErrorText(),
                 "Mismatch between selected and detected programmers. Run \"Programmer/Select Programmer\"");
}

TEST_F(RunnerTest, AdviceForOldFirmwareGivesTheDevicesMinimumForTheGeneration) {
    kiv::TakeRunSnapshot();
    // The firmware minimum is printed as high byte, then low byte, in decimal: 0x0305 prints "3.5"
    // and 0x0A0C prints "10.12". Which one is used follows secondGeneration.
    kiv::CurrentSnapshot().device.FirmMin = 0x0305;
    kiv::CurrentSnapshot().device.FirmKiv2Min = 0x0A0C;
    kiv::LiveProgrammerInfo().versionWord = 770;
    kiv::ShowOperationError(26);
    EXPECT_STREQ(kiv::PeekLastErrorText(),
                 "Firmware 3.5 or higher required. Run Options/Firmware Upgrade");
    kiv::LiveProgrammerInfo().secondGeneration = 1;
    kiv::ShowOperationError(26);
    EXPECT_STREQ(kiv::PeekLastErrorText(),
                 "Firmware 10.12 or higher required. Run Options/Firmware Upgrade");
    // At 769, one below the 770 used before, the advice turns to a hardware upgrade and names 3.2,
    // whatever the device's minimums.
    kiv::LiveProgrammerInfo().versionWord = 769;
    kiv::ShowOperationError(26);
    EXPECT_STREQ(kiv::PeekLastErrorText(),
                 "Firmware 3.2 or higher required. Contact your distributor for hardware upgrade");
}

TEST_F(RunnerTest, RunLoopCallsTheHostWithTheStartAndEndRows) {
    KivInstallCBTestWindow(Record);
    Load({0, 2001, 10000});
    kiv::RunWithProgress("Caption", false);
    // The start row uses mode 0 with the caption as title and channel -1. The end row uses mode 4
    // with every string null. Neither passes a row.
    const std::vector<Call> expected = {
        {0, "Communicating with the programmer", "Please wait...", "Caption", 0, 0, -1, true},
        {4, "<null>", "<null>", "<null>", 0, 0, -1, true},
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(kiv::LastResult(), 0);
    EXPECT_EQ(kiv::MessagePump::LiveTimers(), 0);  // the run's timer is gone with the run
}

TEST_F(RunnerTest, ReentrantOperationFromTheCallbackIsRefusedWith20AndTheRunGoesOn) {
    KivInstallCBTestWindow(Record);
    // These are static because the hook lambda captures nothing, which lets it convert to the
    // plain function pointer that onCall holds.
    static int nestedResult = -1;
    static bool activeInside = false;
    nestedResult = -1;
    onCall = [](int mode) {
        if (mode != 0) return;
        activeInside = kiv::IsOperationActive();
        // Resetting to 0 before the nested call lets the final LastResult check show that the
        // refusal left 20 only in its return value.
        kiv::SetLastResult(0);
        nestedResult = kiv::RunOperation(kiv::kOpVerify);
        // Clearing the hook means only the first start row tries to nest, so the run does not
        // start nested operations over and over.
        onCall = nullptr;
    };
    kiv::State().selectedMemorySpaces = 0;  // a nested verify would fail with 8 if it ran
    Load({0, 0, 10000});
    kiv::RunWithProgress("Caption", false);
    EXPECT_EQ(nestedResult, 20);
    EXPECT_TRUE(activeInside);
    EXPECT_EQ(kiv::LastResult(), 0);  // the nested call left the running operation's result alone
    EXPECT_EQ(kiv::Sequencer().state, kiv::kSeqFinished);
    EXPECT_FALSE(kiv::IsOperationActive());
    // Only the start and end rows were recorded, so the refused nested verify added none.
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(RunnerTest, CancelFromTheCallbackInStandaloneModeGives19AndTheScriptFinishes) {
    KivInstallCBTestWindow(Record);
    onCall = [](int mode) {
        if (mode == 0) KivCancelOperation();
    };
    kiv::Sequencer().standaloneMode = 1;
    Load({0, 0, 0, 10000});
    kiv::RunWithProgress("Caption", true);
    EXPECT_EQ(kiv::LastResult(), 19);
    // The cancel takes the break path, but the script still runs to its last entry: index 3 of the
    // four loaded.
    EXPECT_EQ(kiv::Sequencer().breakTaken, 1);
    EXPECT_EQ(kiv::Sequencer().index, 3);
}

TEST_F(RunnerTest, CancelFromTheCallbackSetsTheWorkAreaCopyBeforeTheNextTick) {
    KivInstallCBTestWindow(Record);
    onCall = [](int mode) {
        if (mode == 0) KivCancelOperation();
    };
    kiv::Sequencer().standaloneMode = 1;
    Load({0, 10000});
    kiv::RunWithProgress("Caption", false);
    EXPECT_EQ(kiv::Sequencer().cancelCopy, 1u);
}

bool barCalled = false, gangCalled = false;
int closeCalls = 0;
bool closeWaited = false;
void KIV_CALL FakeBar(int32_t, const char*, const char*, const char*, int32_t, int32_t, int32_t,
                      const char*) {
    barCalled = true;
}
// Only the first tick sets the Vdd overload link status. The run reports it as result 3, which the
// next test expects.
void KIV_CALL FakeGang(int32_t mode, const char*, const char*, const char*, int32_t, int32_t,
                       int32_t, const char*) {
    gangCalled = true;
    // An overload on the first tick: a result the gang window keeps showing.
    if (mode == 0) kiv::Link().linkStatus = kiv::kLinkVddOverload;
}
// This counts the closes and records whether the last close was asked to wait for the user.
void FakeClose(bool waitForUser) {
    ++closeCalls;
    closeWaited = waitForUser;
}

TEST_F(RunnerTest, BuiltInWindowsServeOnlyWhenNoHostCallbackIsInstalled) {
    kiv::SetBuiltinProgressWindows(FakeBar, FakeGang, FakeClose);
    struct Case {
        int enable;  // -1: a host callback, 0/1: KivEnableProgressWindow
        bool standalone;
        bool bar, gang, host;
    };
    // The bar serves normal runs and the gang window serves standalone runs. Disabling the
    // built-in window shows neither. A host callback replaces both.
    const Case cases[] = {
        {1, false, true, false, false},
        {1, true, false, true, false},
        {0, false, false, false, false},
        {-1, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enable << " " << c.standalone);
        barCalled = gangCalled = false;
        calls.clear();
        if (c.enable < 0) KivInstallCBTestWindow(Record);
        else KivEnableProgressWindow(c.enable);
        Load({0, 10000});
        kiv::RunWithProgress("Caption", c.standalone);
        EXPECT_EQ(barCalled, c.bar);
        EXPECT_EQ(gangCalled, c.gang);
        EXPECT_EQ(!calls.empty(), c.host);
    }
    // Enabling the built-in window removes the host callback installed in the last case, so
    // testWindow is null afterwards.
    KivEnableProgressWindow(1);
    EXPECT_EQ(kiv::Callbacks().testWindow, nullptr);
    kiv::SetBuiltinProgressWindows(nullptr, nullptr, nullptr);
}

TEST_F(RunnerTest, GangWindowWaitsForTheUserOnlyWithTheErrorScreenFlagAndAReportedResult) {
    kiv::SetBuiltinProgressWindows(FakeBar, FakeGang, FakeClose);
    for (uint32_t flag : {0u, 1u}) {
        closeCalls = 0;
        closeWaited = false;
        kiv::State().errScreenStaPrg = flag;
        Load({0, 10000});
        kiv::RunWithProgress("Caption", true);
        // The overload set by FakeGang gives result 3, one of the results the gang window reports.
        EXPECT_EQ(kiv::LastResult(), 3);
        EXPECT_EQ(closeCalls, 1);
        EXPECT_EQ(closeWaited, flag == 1);
        // The result is cleared so the second pass starts as the first did.
        kiv::SetLastResult(0);
    }
    kiv::SetBuiltinProgressWindows(nullptr, nullptr, nullptr);
}

TEST_F(RunnerTest, GangReportResultsAreTheOverloadsVerificationAndI2c) {
    for (int r = 0; r < 100; ++r) {
        // Of results 0 to 99, only 3, 4, 7 and 11 are gang report results.
        EXPECT_EQ(kiv::IsGangReportResult(r), (r == 3 || r == 4 || r == 7 || r == 11) ? 1 : 0) << r;
    }
}

TEST_F(RunnerTest, ProgressBarViewTakesOnlyZeroToTwo) {
    KivSetProgressBarView(2);
    EXPECT_EQ(kiv::ProgressBarView(), 2);
    // Values outside 0 to 2 are ignored, so the view stays 2 after both calls.
    KivSetProgressBarView(3);
    KivSetProgressBarView(-1);
    EXPECT_EQ(kiv::ProgressBarView(), 2);
    KivSetProgressBarView(1);
    EXPECT_EQ(kiv::ProgressBarView(), 1);
}

}  // namespace

namespace {

TEST_F(RunnerTest, PortThatCannotBeReopenedStopsTheRunWithTheOpeningsResult) {
    kiv::ManualClock clock;
    kiv::ScopedClock scoped(clock);
    KivInstallCBTestWindow(Record);
    // Removing the variable keeps an environment setting made outside the test from changing which
    // device COM56 uses.
    unsetenv("KIV_COM56");
    kiv::LiveSettings().Com = 55;  // COM56: no such port here
    // With a reopen bit set, the run opens the port first. That opening fails, and its result 2
    // ends the run.
    kiv::State().portReopenMask = 2;
    EXPECT_EQ(kiv::RunOperation(4), 2);
    // The port layer's reason follows the head: the device that is not there.
    const std::string text = kiv::PeekLastErrorText();
    // A return of 0 from rfind with start position 0 means the text begins with this head.
    EXPECT_EQ(text.rfind("Can't open port:\n", 0), 0u) << text;
    EXPECT_NE(text.find(kiv::ComPortPath(56) + " (COM56): "), std::string::npos) << text;
    // The failed opening stops the run before the start row, so the host is never called.
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(kiv::IsOperationActive());
}

}  // namespace
