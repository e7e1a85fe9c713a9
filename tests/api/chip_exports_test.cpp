// Chip-operation exports against the programmer emulator: what each sends,
// what it hands back, and how it classifies the operation's result.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "emulator.h"
#include "programming_voltages.h"
#include "kiv_api.h"

namespace {

// Com is zero-based: 7 selects COM8, so the port layer looks up KIV_COM8, which SetUp points at
// the emulator's line.
constexpr int kCom = 7;      // COM8: KIV_COM8 names the emulator's line
// Index of the programmer whose state the emulator is asked for in the setting-memory, self-test
// and other per-channel checks.
constexpr int kChannel = 1;  // the address a single programmer is spoken to on

// 0 / 1024 / 2048 as the interactive exports classify an operation's result.
int Classify(int result) { return result == 0 ? 0 : result == 7 ? 2048 : 1024; }

// Each test gets the base fixture's fresh export folder, a running emulator, and KIV_COM8 set to
// the emulator's slave side; TearDown undoes these in reverse.
class ChipExports : public kivtest::ExportFolderTest {
protected:
    void SetUp() override {
        ExportFolderTest::SetUp();
        // Stops the test here if the emulator cannot start, so no later step tries to open a line
        // with nobody on the other end.
        ASSERT_TRUE(emulator_.Start()) << emulator_.ErrorText();
        // Has to be in place before Open calls KivInitCom, because the port layer resolves COM8
        // through this variable.
        setenv("KIV_COM8", emulator_.SlavePath().c_str(), 1);
    }
    void TearDown() override {
        // Removes the test-window callback first, so one that points at a test's own state cannot
        // be called once that test is over.
        KivInstallCBTestWindow(nullptr);
        // Releases the port while the emulator's line still exists; the variable and the emulator
        // go only afterwards.
        KivReleaseCom();
        unsetenv("KIV_COM8");
        emulator_.Stop();
        ExportFolderTest::TearDown();
    }
    // The library on the emulator's line with the port open, the part's
    // programming voltages set.
    void Open(const std::string& extra = "") {
        // Starts the library on device 392 (the PIC16F877A that the nested-call test expects
        // afterwards), with the port, any extra lines and the voltage lines built from the
        // emulator's part; `extra` is passed to VoltageLines as well.
        StartWith(392, "Com = " + std::to_string(kCom) + "\n" + extra + kivtest::VoltageLines(emulator_.Device(), extra));
        // Zero arguments make KivInitCom use the port from the settings, here COM8; if it fails,
        // the test stops with the library's last message.
        ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
    }
    kivemu::Emulator emulator_;
};

TEST_F(ChipExports, SettingBytesGoToTheProgrammersSettingMemoryAndComeBack) {
    Open();
    // Setting offset 5 shows up at byte 37 of the emulator's setting memory, because the export's
    // offsets start 32 bytes into it; the read below checks the same shift, with offset 8 at byte
    // 40.
    ASSERT_EQ(KivSaveByte24Lc01(5, 0xA5), 0) << KivGetLastMessage();
    EXPECT_EQ(emulator_.Channel(kChannel).settings[32 + 5], 0xA5);

    emulator_.SetSettingByte(kChannel, 32 + 8, 0x3C);
    uint8_t value = 0;
    ASSERT_EQ(KivReadByte24Lc01(8, &value), 0) << KivGetLastMessage();
    EXPECT_EQ(value, 0x3C);
}

TEST_F(ChipExports, AnOffsetBeyondTheSettingMemoryIsRefusedAndReadsAsZero) {
    Open();
    // Offsets from 64 up are refused with result 24. The read also sets the out byte to 0, which
    // the 0x77 placed there beforehand makes visible.
    for (uint8_t offset : {64, 200, 255}) {
        EXPECT_EQ(KivSaveByte24Lc01(offset, 1), 24) << int(offset);
        uint8_t value = 0x77;
        EXPECT_EQ(KivReadByte24Lc01(offset, &value), 24) << int(offset);
        EXPECT_EQ(value, 0) << int(offset);
    }
}

TEST_F(ChipExports, MissingOutPointersAreRefusedBeforeAnythingIsSent) {
    Open();
    // The frame count is taken after Open, so only frames caused by the calls below would change
    // it.
    const size_t frames = emulator_.FramesReceived();
    const uint8_t input[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t key[8] = {};
    EXPECT_EQ(KivReadByte24Lc01(0, nullptr), 55);
    EXPECT_EQ(KivSingleWordRead(0, 0, nullptr), 55);
    EXPECT_EQ(KivGenKey(nullptr, input), 55);
    EXPECT_EQ(KivGenKey(key, nullptr), 55);
    // Only the last refusal's text is checked, and it is the text of result 55.
    EXPECT_STREQ(KivGetLastMessage(), "Invalid function parameters");
    EXPECT_EQ(emulator_.FramesReceived(), frames);
}

TEST_F(ChipExports, SelfTestParametersTravelWithTheSelfTestRequest) {
    // The self-test only runs with SelfTest set in the settings; the four parameter bytes must
    // reach the emulator unchanged and in call order.
    Open("SelfTest = 1\n");
    EXPECT_EQ(KivSelfTest(0x11, 0x22, 0x33, 0x44), 0) << KivGetLastMessage();
    const kivemu::ChannelState channel = emulator_.Channel(kChannel);
    EXPECT_GE(channel.selfTests, 1u);
    EXPECT_EQ(channel.selfTestParameters, (std::array<uint8_t, 4>{0x11, 0x22, 0x33, 0x44}));
}

TEST_F(ChipExports, ConnectTypeExportsSucceedWithAProgrammerOnTheLine) {
    Open();
    EXPECT_EQ(KivBlindConnect(), 0) << KivGetLastMessage();
    EXPECT_EQ(KivTestConnection(), 0) << KivGetLastMessage();
}

// Each interactive export gives the classification of the result that
// KivDoAction gets for the same operation on the same chip.
TEST_F(ChipExports, ChipExportsClassifyTheResultTheActionGives) {
    Open();
    uint16_t mask = 0;
    // The selection is read once, and every KivDoAction below is followed by
    // KivSetMemorySpace(mask), so each chip export runs on the same selection as the action before
    // it.
    ASSERT_EQ(KivGetMemorySpace(&mask), 0);
    struct Case {
        const char* name;
        int action;
        int (*chip)();
        // Read and blank check map any nonzero action result to 1024; program and verify go
        // through Classify, where 7 becomes 2048 and, say, 3 becomes 1024.
        bool binary;  // only 0 or 1024
    };
    const Case cases[] = {
        {"program", 1, KivChipProgram, false},
        {"verify", 2, KivChipVerify, false},
        {"read", 3, KivChipRead, true},
        {"blank check", 4, KivChipBlankCheck, true},
    };
    for (const Case& c : cases) {
        const int action = KivDoAction(c.action, mask, 0, 0, 0, 0, nullptr);
        KivSetMemorySpace(mask);
        const int chip = c.chip();
        const int expected = c.binary ? (action == 0 ? 0 : 1024) : Classify(action);
        EXPECT_EQ(chip, expected) << c.name << " (action result " << action << ")";
    }
    // A chip that no longer matches the image.
    ASSERT_TRUE(emulator_.CorruptWord(kivemu::Memory::Program, 0));
    const int action = KivDoAction(2, mask, 0, 0, 0, 0, nullptr);
    KivSetMemorySpace(mask);
    EXPECT_EQ(KivChipVerify(), Classify(action)) << "verify of a corrupted chip (action result " << action << ")";
}

TEST_F(ChipExports, SingleWordsAreReadAndWrittenAtTheGivenProgramAddress) {
    Open();
    struct Case {
        uint32_t address;
        uint16_t word;
    };
    // Covers word 5, the word at 0x7FF and word 0, each poked into the emulator before it is read
    // through the export.
    for (const Case& c : {Case{5, 0x1234}, Case{0x7FF, 0x3FFE}, Case{0, 0x0001}}) {
        ASSERT_TRUE(emulator_.Poke(kivemu::Memory::Program, c.address, c.word));
        uint16_t word = 0xFFFF;
        EXPECT_EQ(KivSingleWordRead(0, c.address, &word), 0) << KivGetLastMessage();
        EXPECT_EQ(word, c.word) << c.address;

        // The complement within 14 bits always differs from the word just read; for example 0x1234
        // gives 0x2DCB, so the write can be told from the poke.
        const uint16_t other = static_cast<uint16_t>(~c.word & 0x3FFF);
        EXPECT_EQ(KivSingleWordWrite(0, c.address, other), 0) << KivGetLastMessage();
        uint16_t held = 0;
        ASSERT_TRUE(emulator_.Peek(kivemu::Memory::Program, c.address, &held));
        EXPECT_EQ(held, other) << c.address;
    }
}

// A progress callback that calls back into the library while the operation runs.
struct NestedCalls {
    // Counts every progress callback, while `results` is filled only on the first one.
    int calls = 0;
    std::vector<int> results;
};
// Non-null only while the nested-call test runs, so the callback does nothing when it is installed
// anywhere else.
NestedCalls* nested = nullptr;

void KIV_CALL CallChipExportsFromProgress(int32_t, const char*, const char*, const char*, int32_t,
                                          int32_t, int32_t, const char*) {
    // Only the first progress callback makes the nested calls; the post-increment lets later
    // callbacks count and then return.
    if (nested == nullptr || nested->calls++ != 0) return;
    uint16_t word = 0x1234;
    uint8_t byte = 0;
    uint32_t processed = 0, passed = 0;
    // Twenty exports, called in the same order as the expected vector in the test below, so each
    // result is checked index by index.
    nested->results = {
        KivChipProgram(),          KivChipVerify(),           KivChipRead(),
        KivChipBlankCheck(),       KivBlindConnect(),         KivListSearch(),
        KivStaProgram(&processed, &passed),                   KivStaGetResults(),
        KivStaGetProjAll(),        KivSelfTest(1, 2, 3, 4),   KivSingleWordRead(0, 0, &word),
        KivSingleWordWrite(0, 0, 1), KivEraseCalib(0, 0, 0),  KivSaveByte24Lc01(0, 1),
        KivReadByte24Lc01(0, &byte), KivSelectDevice(204, 1), KivSelectDeviceByName("PIC12F508", 1),
        KivOpenConfigFile("start.cfg", 1),                   SelectBestOrFullRange(0, 1),
        KivLoadSerFile("x.ser"),
    };
}

TEST_F(ChipExports, CallsFromInsideARunningOperationAreRefusedAndLeaveItAlone) {
    Open();
    NestedCalls seen;
    nested = &seen;
    KivInstallCBTestWindow(CallChipExportsFromProgress);
    const int outer = KivChipVerify();
    KivInstallCBTestWindow(nullptr);
    nested = nullptr;

    ASSERT_GT(seen.calls, 0);
    // The first nine results (the four chip exports, blind connect, list search and the three Sta
    // exports) are refused as 1024; the other eleven return 20.
    const std::vector<int> expected = {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 20,
                                       20,   20,   20,   20,   20,   20,   20,   20,   20,   20};
    EXPECT_EQ(seen.results, expected);
    // The device name has not changed, so the nested select, open-config and range calls did not
    // take effect.
    EXPECT_EQ(kivtest::CurrentDeviceName(), "PIC16F877A");
    // The outer verify only needs to end with one of the three classifications; which one is not
    // fixed here.
    EXPECT_TRUE(outer == 0 || outer == 1024 || outer == 2048);
}

int cancelCalls = 0;
void KIV_CALL CancelAtOnce(int32_t, const char*, const char*, const char*, int32_t, int32_t, int32_t,
                           const char*) {
    // Cancels only on the first progress callback; later ones just count.
    if (cancelCalls++ == 0) KivCancelOperation();
}

TEST_F(ChipExports, ABrokenOffProgrammingFailsAndTheNextRunStartsClean) {
    Open();
    uint16_t mask = 0;
    ASSERT_EQ(KivGetMemorySpace(&mask), 0);
    cancelCalls = 0;
    KivInstallCBTestWindow(CancelAtOnce);
    // A cancelled programming run is classified as failed.
    EXPECT_EQ(KivChipProgram(), 1024);
    KivInstallCBTestWindow(nullptr);
    EXPECT_GT(cancelCalls, 0);

    // The break belongs to that run only.
    const int action = KivDoAction(1, mask, 0, 0, 0, 0, nullptr);
    KivSetMemorySpace(mask);
    EXPECT_EQ(KivChipProgram(), Classify(action)) << "action result " << action;
}

// With a port that cannot be opened, every operation fails before anything
// is sent; what the exports hand back is then still defined.
class ChipExportsWithoutProgrammer : public ChipExports {};

TEST_F(ChipExportsWithoutProgrammer, FailedOperationsLeaveTheOutValuesDefined) {
    Open();
    KivReleaseCom();
    // Points COM8 at a path in the test folder that does not exist, after the port opened by Open
    // has been released.
    setenv("KIV_COM8", (dir_ / "no-such-tty").c_str(), 1);
    KivSetPortReopen(0);  // each operation opens the port itself, and fails

    uint8_t key[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const uint8_t input[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_NE(KivGenKey(key, input), 0);
    // A failed key request leaves all eight 0xEE bytes as they were.
    for (uint8_t b : key) EXPECT_EQ(b, 0xEE);  // no key came back: the caller's bytes stay

    uint16_t word = 0xBEEF;
    EXPECT_NE(KivSingleWordRead(0, 0x2007, &word), 0);
    // Unlike the key, the word, the setting byte and both Sta counters are set to 0 when the
    // operation fails, so the 0xBEEF, 0x55 and 9 placed there beforehand must be gone.
    EXPECT_EQ(word, 0);

    uint8_t value = 0x55;
    EXPECT_NE(KivReadByte24Lc01(3, &value), 0);
    EXPECT_EQ(value, 0);

    uint32_t processed = 9, passed = 9;
    EXPECT_EQ(KivStaProgram(&processed, &passed), 1024);
    EXPECT_EQ(processed, 0u);
    EXPECT_EQ(passed, 0u);
    // Null counters are accepted and give the same 1024.
    EXPECT_EQ(KivStaProgram(nullptr, nullptr), 1024);

    EXPECT_EQ(KivChipVerify(), 1024);
    EXPECT_EQ(KivBlindConnect(), 1024);
}

}  // namespace

