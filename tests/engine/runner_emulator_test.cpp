// The run loop against the programmer emulator, in-process as the link's
// transport: what a cancel puts on the wire, and how a silent programmer ends
// a run. Time is a clock that moves only when the library sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emulator.h"
#include "engine/runner.h"
#include "engine_test_util.h"
#include "kiv_api.h"
#include "link/link.h"
#include "in_process_emulator.h"
#include "engine/run_snapshot.h"
#include "steps/steps_state.h"
#include "platform/clock.h"

namespace {

using engine_test::Load;

constexpr int kPort = 40;  // COM41

// Moves on a little every time it is read, so every time-out of the link and
// the watchdog runs out after a bounded number of loop passes, without waiting.
class RacingClock : public kiv::Clock {
public:
    uint64_t NowMs() override { return now_ += 5; }
    void SleepMs(uint32_t ms) override { now_ += ms; }

private:
    uint64_t now_ = 1000;
};

class RunnerOnEmulator : public testing::Test {
protected:
    void SetUp() override {
        engine_test::ResetEngineState();
        kiv::State().sleepOnWaiting = 1;
        kiv::LiveSettings().Com = kPort;
        ASSERT_EQ(kiv::OpenLinkPort(kPort, 115200), 0);
        kiv::SetLinkByte();
        emu_.ClearLog();
    }
    void TearDown() override {
        KivInstallCBTestWindow(nullptr);
        kiv::CloseLinkPort();
        kiv::State().sleepOnWaiting = 0;
    }

    std::vector<int> CommandsReceived() const { return kivtest::CommandsToProgrammer(emu_); }

    kivemu::Emulator emu_;
    kivtest::InProcessLine wire_{emu_};
    kivtest::LineClock clock_;
    kiv::ScopedLinkTransport scopedWire_{wire_};
    kiv::ScopedClock scopedClock_{clock_};
};

void KIV_CALL CancelAtStart(int32_t mode, const char*, const char*, const char*, int32_t, int32_t,
                            int32_t, const char*) {
    if (mode == 0) KivCancelOperation();
}

TEST_F(RunnerOnEmulator, CancelFromTheCallbackSendsTheShutdownFrameAndGives19) {
    KivInstallCBTestWindow(CancelAtStart);
    Load({0, 0, 0, 10000});
    kiv::RunWithProgress("Caption", false);
    EXPECT_EQ(kiv::LastResult(), 19);
    EXPECT_EQ(kiv::Sequencer().aborted, 1);
    EXPECT_EQ(kiv::Sequencer().currentCode, kiv::kCodeEndWithShutdown);
    EXPECT_EQ(CommandsReceived(), std::vector<int>{8});
}

TEST_F(RunnerOnEmulator, ScriptEndsSendShutdownAndResultIndicatorsAsTheProgrammerWants) {
    struct Case {
        uint16_t end;
        uint8_t secondGeneration, informationOnly, standalone;
        std::vector<int> commands;
    };
    const Case cases[] = {
        {10000, 0, 0, 0, {}},
        {10000, 1, 0, 0, {13}},
        {10000, 1, 1, 0, {}},
        {10000, 1, 0, 1, {}},
        {10002, 1, 0, 0, {13, 13}},  // the pass end goes on to the closing 10000
        {10001, 0, 0, 0, {8}},
        {10001, 1, 0, 0, {8, 13}},
        {10001, 1, 1, 0, {8}},
        {10001, 1, 0, 1, {}},
    };
    KivEnableProgressWindow(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.end << " gen2 " << int(c.secondGeneration) << " info "
                                        << int(c.informationOnly) << " standalone " << int(c.standalone));
        kiv::LiveProgrammerInfo().secondGeneration = c.secondGeneration;
        kiv::Run().params.informationOnly = c.informationOnly != 0;
        kiv::Sequencer().standaloneMode = c.standalone;
        emu_.ClearLog();
        Load({0, c.end, 10000});
        kiv::RunWithProgress("Caption", false);
        EXPECT_EQ(kiv::LastResult(), 0);
        EXPECT_EQ(CommandsReceived(), c.commands);
    }
    KivEnableProgressWindow(1);
    kiv::Run().params.informationOnly = false;
    kiv::Sequencer().standaloneMode = 0;
}

TEST_F(RunnerOnEmulator, CancelledOperationSkipsItsPostProcessing) {
    // A cancelled blank check with nothing counted would otherwise turn into 21.
    KivInstallCBTestWindow(CancelAtStart);
    kiv::State().selectedMemorySpaces = 0x01;
    kiv::State().hexFileName[0] = 'x';
    kiv::State().hexFileName[1] = '\0';
    EXPECT_EQ(kiv::RunOperation(kiv::kOpRead), 19);
    EXPECT_EQ(kiv::Sequencer().aborted, 1);
    EXPECT_STREQ(kiv::State().hexFileName, "x");  // a finished read would have forgotten the file
}

TEST_F(RunnerOnEmulator, SilentProgrammerEndsTheRunWithResult2AfterFiveIdentifyAttempts) {
    RacingClock clock;
    kiv::ScopedClock scoped(clock);
    emu_.InjectSilence(-1);
    KivEnableProgressWindow(0);
    const uint32_t framesBefore = kiv::Link().framesSent;
    EXPECT_EQ(kiv::RunOperation(5), 2);
    KivEnableProgressWindow(1);
    // Five identifies of three sends each, at both ends of the line.
    EXPECT_EQ(kiv::Link().framesSent - framesBefore, 15u);
    EXPECT_EQ(CommandsReceived(), std::vector<int>(15, 33));
    EXPECT_EQ(kiv::Link().commandFrame[2], 33);
    EXPECT_EQ(kiv::Link().linkModeTries, 0);
    // The advice keeps the run's own line on where the line failed.
    EXPECT_STREQ(KivGetLastMessage(),
                 "Communication error \nwhile communicating with the programmer: command 33 (identify), address "
                 "000000; nothing was written to the part");
}

TEST_F(RunnerOnEmulator, LinkModeSearchFindsTheOtherChecksumModeAndTheNextRunIsAnsweredAtOnce) {
    kiv::LiveSettings().DllMode = 0;
    kiv::SetLinkByte();
    emu_.SetAcceptedChecksumModes(0x02);  // mode 1 only
    KivEnableProgressWindow(0);
    const uint32_t before = kiv::Link().framesSent;
    EXPECT_EQ(kiv::RunOperation(4), 0) << KivGetLastMessage();
    EXPECT_GT(kiv::Link().framesSent - before, 3u);  // the first mode went unanswered

    emu_.ClearLog();
    EXPECT_EQ(kiv::RunOperation(4), 0) << KivGetLastMessage();
    std::vector<kivemu::FrameLogEntry> identifies;
    for (const auto& e : emu_.Log()) {
        if (e.direction == kivemu::Direction::ToProgrammer && e.command == 33) identifies.push_back(e);
    }
    ASSERT_EQ(identifies.size(), 1u);
    EXPECT_TRUE(identifies[0].answered);
    EXPECT_EQ(identifies[0].bytes[1] & 0x80, 0x80);  // sent in checksum mode 1
    KivEnableProgressWindow(1);
}

// Whatever one run leaves in the steps' state, the next starts from the
// initial state of every part of it; what is kept between operations stays.
TEST_F(RunnerOnEmulator, EveryRunStartsTheStepsFromTheirInitialState) {
    kiv::StepsRunState& left = kiv::StepsRun();
    left.helpers.compareMode = kiv::kCompareBlankCheck;
    left.helpers.errors.pmErrors = 5;
    left.general.specialPass = 1;
    left.general.crcVerifyFlag = 1;
    left.midrange.calibWord1 = 0x3412;
    left.midrange.calibKept = true;
    left.pic18.lastPageStart = 0x7FC0;
    left.pic24.pmWalkEnhanced = true;
    left.executive.crcFailed = true;
    left.pic32.statusCode = 9;
    left.serialEeprom.lastControl = 0xA2;
    left.report.configRead[0] = 0x3F72;
    left.keyRequest.subCode = 3;
    kiv::StepsKept().rememberedVdd = 12345;
    kiv::StepsKept().portableCounterLimit[2] = 77;

    KivEnableProgressWindow(0);
    EXPECT_EQ(kiv::RunOperation(4), 0) << KivGetLastMessage();
    KivEnableProgressWindow(1);

    const kiv::StepsRunState& run = kiv::StepsRun();
    EXPECT_EQ(run.helpers.compareMode, kiv::kCompareVerify);
    EXPECT_EQ(run.helpers.errors.pmErrors, 0u);
    EXPECT_EQ(run.general.specialPass, 0);
    EXPECT_EQ(run.general.crcVerifyFlag, 0);
    EXPECT_EQ(run.midrange.calibWord1, 0);
    EXPECT_FALSE(run.midrange.calibKept);
    EXPECT_EQ(run.pic18.lastPageStart, 0u);
    EXPECT_FALSE(run.pic24.pmWalkEnhanced);
    EXPECT_FALSE(run.executive.crcFailed);
    EXPECT_EQ(run.pic32.statusCode, 0);
    EXPECT_EQ(run.serialEeprom.lastControl, 255);
    EXPECT_EQ(run.report.configRead[0], 0);
    EXPECT_EQ(run.keyRequest.subCode, 0);
    // The connection sets no voltage: the level the last run left stays.
    EXPECT_EQ(kiv::StepsKept().rememberedVdd, 12345);
    EXPECT_EQ(kiv::StepsKept().portableCounterLimit[2], 77);
}

// The manufacturer's key goes to the programmer in the key frame and then
// leaves the run's copy of the settings: once the run is over no copy of it
// is kept but the one in force, which the export clears in its turn.
TEST_F(RunnerOnEmulator, TheManufacturersKeyLeavesTheRunsSettingsWhenTheRunEnds) {
    const uint8_t key[8] = {0x21, 0x43, 0x65, 0x87, 0x12, 0x34, 0x56, 0x78};
    std::memcpy(kiv::LiveSettings().ManKey, key, sizeof key);
    kiv::State().selectedMemorySpaces = 0x01;
    KivEnableProgressWindow(0);
    EXPECT_EQ(kiv::RunOperation(11), 0) << KivGetLastMessage();
    KivEnableProgressWindow(1);
    bool sent = false;
    for (const auto& e : emu_.Log())
        if (e.direction == kivemu::Direction::ToProgrammer && e.command == 11 && e.bytes.size() >= 11)
            sent = std::equal(key, key + 8, e.bytes.begin() + 3);
    EXPECT_TRUE(sent) << "the key frame did not carry the key";
    const uint8_t zero[8] = {};
    EXPECT_EQ(std::memcmp(kiv::CurrentSnapshot().settings.ManKey, zero, sizeof zero), 0);
    std::memset(kiv::LiveSettings().ManKey, 0, sizeof key);
}

TEST_F(RunnerOnEmulator, FirmwareUpgradeRunsWithAnEmptySelectionBecauseProgramMemoryIsAdded) {
    RacingClock clock;
    kiv::ScopedClock scoped(clock);
    emu_.InjectSilence(-1);
    KivEnableProgressWindow(0);
    for (int op : {12, 15}) {
        kiv::State().selectedMemorySpaces = 0;
        EXPECT_EQ(kiv::RunOperation(op), 2) << op;  // it reached the programmer, not result 8
        EXPECT_EQ(kiv::State().selectedMemorySpaces, 0x01);
    }
    KivEnableProgressWindow(1);
}

}  // namespace

namespace {

std::vector<std::string> trace;
void KIV_CALL Trace(int32_t mode, const char* msg1, const char* msg2, const char* title,
                    int32_t maximum, int32_t position, int32_t channel, const char* row) {
    char line[700];
    std::snprintf(line, sizeof line, "%d|%s|%s|%s|%d|%d|%d|%s", mode, msg1 ? msg1 : "(null)",
                  msg2 ? msg2 : "(null)", title ? title : "(null)", maximum, position, channel,
                  row ? row : "(null)");
    trace.push_back(line);
}

TEST_F(RunnerOnEmulator, ConnectShowsTheProgressRowsInOrder) {
    trace.clear();
    KivInstallCBTestWindow(Trace);
    EXPECT_EQ(kiv::RunOperation(4), 0);
    // mode|msg1|msg2|title|max|position|channel|row
    const std::vector<std::string> golden = {
        "0|Communicating with the programmer|Please wait...|Communication on COM41|0|0|-1|(null)",
        "0|Communicating with the programmer|Please wait...|Communication on COM41|0|0|-1|(null)",
        "4|(null)|(null)|(null)|0|0|-1|(null)",
    };
    EXPECT_EQ(trace, golden);
    EXPECT_FALSE(kiv::IsOperationActive());
}

}  // namespace
