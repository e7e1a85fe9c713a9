// The programmer-RAM, information-readout and raw-command exports against
// the programmer emulator: what reaches the programmer, what comes back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "emulator.h"
#include "kiv_api.h"

namespace {

// SetUp writes this number into the configuration text as "Com = 7" and points KIV_COM8 at the
// emulator's line, so the number and the variable name change together.
constexpr int kCom = 7;      // COM8: KIV_COM8 names the emulator's line
// Every check on the emulator's state goes through Emu().Channel(kChannel), so this must match the
// channel the library addresses.
constexpr int kChannel = 1;  // the address a single programmer is spoken to on

// A programmer with the production test board behind it; what the board
// measures is set here.
kivemu::Options TestBoardProgrammer() {
    kivemu::Options o = kivemu::Options::ForProfile(kivemu::Profile::Kiv2);
    o.testBoard = true;
    // The HardAdConv row reads these counts back as 2500 and 5000 mV, and the CurMeas row turns
    // them into currents.
    o.testBoardInputs.adcCounts[1] = {512, 1024};  // 2500 mV, 5000 mV
    // The ReadBusyLines row expects exactly this value back. The last test expects 0 once the
    // target unit has no test board.
    o.testBoardInputs.busyLines = 0x05;
    return o;
}

// Each test gets a freshly started emulator and an initialised library. Derived fixtures change
// only EmulatorOptions to build a programmer with a fault in it.
class RawAndRamExports : public kivtest::ExportFolderTest {
protected:
    // Called from SetUp rather than from a constructor, so the override in a derived fixture is
    // the one used.
    virtual kivemu::Options EmulatorOptions() const { return TestBoardProgrammer(); }
    // The order matters: the slave path exists only after Start, and KIV_COM8 must name it before
    // KivInitCom opens the line selected by the configuration.
    void SetUp() override {
        ExportFolderTest::SetUp();
        emulator_ = std::make_unique<kivemu::Emulator>(EmulatorOptions());
        ASSERT_TRUE(Emu().Start()) << Emu().ErrorText();
        setenv("KIV_COM8", Emu().SlavePath().c_str(), 1);
        StartWith(392, "Com = " + std::to_string(kCom) + "\n");
        // An ASSERT in SetUp stops the test body, so no test runs against a library that failed to
        // open its line.
        ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
    }
    void TearDown() override {
        RuvUcSet(0);  // the target unit outlives the test in the shared library
        // The line is released before the emulator stops, so the library's side closes first.
        KivReleaseCom();
        unsetenv("KIV_COM8");
        Emu().Stop();
        ExportFolderTest::TearDown();
    }
    // Returns a copy, so each call re-reads the emulator. A value held from an earlier call does
    // not follow later commands.
    kivemu::TestBoardState Board() const { return Emu().Channel(kChannel).board; }
    bool On(kivemu::BoardOutput output) const { return kivemu::BoardOutputOn(Board(), output); }

    kivemu::Emulator& Emu() const { return *emulator_; }

    // Created in SetUp, not in the constructor, because a virtual call made during construction
    // would not reach a derived fixture's EmulatorOptions.
    std::unique_ptr<kivemu::Emulator> emulator_;
};

TEST_F(RawAndRamExports, RamBufferGoesToTheProgrammerAndComesBack) {
    std::vector<uint8_t> out(256);
    // The pattern makes neighbouring bytes differ. For example, i = 40 gives 283, stored as 27.
    for (int i = 0; i < 256; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(KivRamBufWrite(out.data(), 0, 256), 0) << KivGetLastMessage();
    const auto ram = Emu().Channel(kChannel).ram;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), ram.begin()));

    std::vector<uint8_t> back(256, 0);
    // The read lands at the same offset in the host buffer: bytes 16..55 of back are filled, not
    // the first 40.
    ASSERT_EQ(KivRamBufRead(back.data(), 16, 40), 0);
    EXPECT_TRUE(std::equal(back.begin() + 16, back.begin() + 56, out.begin() + 16));
    // The untouched neighbours, at 15 and 56, show that the read wrote no byte outside its span.
    EXPECT_EQ(back[15], 0);
    EXPECT_EQ(back[56], 0);

    // The value comes first and the index second, the opposite order from KivRamByteRd's pointer
    // and index.
    ASSERT_EQ(KivRamByteWr(0x5A, 255), 0);
    EXPECT_EQ(Emu().Channel(kChannel).ram[255], 0x5A);
    uint8_t one = 0;
    ASSERT_EQ(KivRamByteRd(&one, 255), 0);
    EXPECT_EQ(one, 0x5A);

    // The staging buffer of scripting hosts goes to the same places.
    ASSERT_EQ(KivPcTmpBufWr(0x11, 200), 0);
    ASSERT_EQ(KivPcTmpBufWr(0x22, 201), 0);
    // This copies staging bytes 200 and 201 to the same offsets in the programmer's RAM.
    ASSERT_EQ(KivTrnasferPcTmpBufToRamBuf(200, 2), 0);
    EXPECT_EQ(Emu().Channel(kChannel).ram[200], 0x11);
    EXPECT_EQ(Emu().Channel(kChannel).ram[201], 0x22);
}

TEST_F(RawAndRamExports, RamSpansOutsideTheBufferAreRefusedWithNothingSent) {
    struct Row {
        int offset;
        uint32_t count;
    };
    // Each span is expected to be refused. 250+7 and 255+2 end one past 256, 0 bytes is empty, -1
    // and INT_MIN are negative offsets, 257 is too long, and 1+0xFFFFFFFF wraps to 0 in 32 bits.
    const Row rows[] = {{250, 7}, {0, 0}, {-1, 2}, {0, 257}, {255, 2}, {1, 0xFFFFFFFFu}, {-2147483647 - 1, 1}};
    uint8_t buffer[256] = {};
    // Counting frames before and after shows that each refusal happens before anything reaches the
    // programmer.
    const size_t frames = Emu().FramesReceived();
    for (const Row& row : rows) {
        EXPECT_EQ(KivRamBufWrite(buffer, row.offset, row.count), -1) << row.offset << "+" << row.count;
        EXPECT_EQ(KivRamBufRead(buffer, row.offset, row.count), -1) << row.offset << "+" << row.count;
        EXPECT_EQ(KivTrnasferPcTmpBufToRamBuf(row.offset, row.count), -1) << row.offset << "+" << row.count;
    }
    // 256 is one past the last cell, and -1 and 1000 lie on either side of the buffer.
    for (int index : {-1, 256, 1000}) {
        uint8_t value = 0;
        EXPECT_EQ(KivRamByteWr(1, index), -1) << index;
        EXPECT_EQ(KivRamByteRd(&value, index), -1) << index;
        EXPECT_EQ(KivPcTmpBufWr(1, index), -1) << index;
    }
    EXPECT_EQ(Emu().FramesReceived(), frames);
    // 250+6 = 256 ends exactly at the buffer's end, so it is accepted.
    EXPECT_EQ(KivRamBufWrite(buffer, 250, 6), 0);  // the last bytes fit exactly
}

TEST_F(RawAndRamExports, RamUsageValuesTravelUnchanged) {
    // Every byte of the arguments is distinct, so a swapped, truncated or reordered field would
    // show in the channel's fields.
    ASSERT_EQ(KivRamUsage(0x01020304, 0x0506, 0x0708090A, 0x0B0C, 4), 0);
    kivemu::ChannelState ch = Emu().Channel(kChannel);
    EXPECT_EQ(ch.ramUsageA, 0x01020304u);
    EXPECT_EQ(ch.ramUsageB, 0x0506);
    EXPECT_EQ(ch.ramUsageC, 0x0708090Au);
    EXPECT_EQ(ch.ramUsageD, 0x0B0C);
    EXPECT_EQ(ch.ramUsageMode, 4);
    // RuvRamUsage(0) leaves A and the mode at zero.
    ASSERT_EQ(RuvRamUsage(0), 0);
    ch = Emu().Channel(kChannel);
    EXPECT_EQ(ch.ramUsageA, 0u);
    EXPECT_EQ(ch.ramUsageMode, 0);
}

TEST_F(RawAndRamExports, ProgrammerInformationReadsFieldByField) {
    ProgrammerInfoSingle info{};
    ASSERT_EQ(KivDllGetInfoSingle(&info), 0) << KivGetLastMessage();
    // Packed fields are copied out before they are compared.
    const uint32_t present = info.Present;
    const uint16_t fixedA = info.Fixed257a, fixedB = info.Fixed257b;
    EXPECT_EQ(present, 1u);
    EXPECT_EQ(info.HardwareId[0], 0x56);
    EXPECT_EQ(info.HardwareId[2], 0x12);
    EXPECT_EQ(fixedA, 257);
    EXPECT_EQ(fixedB, 257);

    // This runs before the item reads below, which are expected to match the structure read above.
    ASSERT_EQ(KivDllGetKivInfoToPcTmpStruct(), 0);
    uint32_t value = 0;
    struct Row {
        uint32_t item;
        int index;
        int result;
        uint32_t value;
    };
    // Each row gives item, index, expected result and expected value. Item 3 is read from
    // HardwareId by index: 0 and 2 match the structure, while 3 and -1 are refused and leave the
    // 0xDEAD preset. Items 12 and 14 at index 17 are refused the same way.
    const Row rows[] = {
        {0, 0, 0, 1},      {2, 0, 0, info.VersionWord}, {3, 0, 0, 0x56}, {3, 2, 0, 0x12}, {3, 3, -1, 0xDEAD},
        {3, -1, -1, 0xDEAD}, {8, 0, 0, 257},           {12, 17, -1, 0xDEAD}, {14, 17, -1, 0xDEAD},
        {17, 0, -1, 1},    {99, 0, -1, 1},
    };
    for (const Row& row : rows) {
        // The preset is restored on every row, so a read that writes nothing shows 0xDEAD rather
        // than the previous row's value.
        value = 0xDEAD;
        EXPECT_EQ(KivDllReadInfoOneByOne(row.item, &value, row.index), row.result) << row.item << "/" << row.index;
        EXPECT_EQ(value, row.value) << row.item << "/" << row.index;
    }
}

// The programmer's RAM cell 100 flips bit 0 of whatever is written to it.
class FaultyRamCell : public RawAndRamExports {
protected:
    kivemu::Options EmulatorOptions() const override {
        kivemu::Options o = TestBoardProgrammer();
        // Cell 100 is the only faulty one. The write goes out, but the cell keeps the value with
        // faultyRamBits flipped.
        o.faultyRamCell = 100;
        o.faultyRamBits = 0x01;
        return o;
    }
};

TEST_F(FaultyRamCell, AReadBackThatDiffersIsAVerifyError) {
    std::vector<uint8_t> src(256);
    for (int i = 0; i < 256; ++i) src[i] = static_cast<uint8_t>(i);
    struct Row {
        const char* what;
        std::function<int()> call;
        int result;
    };
    // The span 96..103 covers cell 100 and 101..108 does not. KivPcTmpBufWr is expected to return
    // 0, so the sum equals the transfer's result. The last row rewrites all 256 bytes.
    const Row rows[] = {
        {"a span over the cell", [&] { return KivRamBufWrite(src.data(), 96, 8); }, 7},
        {"a span beside it", [&] { return KivRamBufWrite(src.data(), 101, 8); }, 0},
        {"the byte itself", [] { return KivRamByteWr(0x42, 100); }, 7},
        {"another byte", [] { return KivRamByteWr(0x42, 99); }, 0},
        {"from the staging buffer", [] { return KivPcTmpBufWr(0x33, 100) + KivTrnasferPcTmpBufToRamBuf(100, 1); }, 7},
        {"the test board's name for it", [&] { return RuvRamBufWrite(src.data(), 0, 256); }, 7},
    };
    for (const Row& row : rows) EXPECT_EQ(row.call(), row.result) << row.what;
    // The last write to cell 100 came from the RuvRamBufWrite row, which wrote src[100] = 100, so
    // the cell holds 100 ^ 1 = 101.
    EXPECT_EQ(Emu().Channel(kChannel).ram[100], 100 ^ 0x01) << "the write went out; only its read-back differs";
    uint8_t back = 0;
    ASSERT_EQ(KivRamByteRd(&back, 100), 0);
    // The read itself succeeds and returns the flipped byte. Only a write's comparison turns the
    // difference into error 7.
    EXPECT_EQ(back, 101);
}

// Every RAM read gets an empty reply: the exchange fails.
class RamReadsFail : public RawAndRamExports {
protected:
    kivemu::Options EmulatorOptions() const override {
        kivemu::Options o = TestBoardProgrammer();
        o.emptyRamReads = true;
        return o;
    }
};

TEST_F(RamReadsFail, AFailedReadLeavesTheImageBytesInTheHostsBuffer) {
    std::vector<uint8_t> src(256);
    for (int i = 0; i < 256; ++i) src[i] = static_cast<uint8_t>(0x80 + i);
    // The write goes out; its read-back is what fails.
    EXPECT_EQ(KivRamBufWrite(src.data(), 10, 20), 11);
    // src[10] = 0x80 + 10 = 0x8A.
    EXPECT_EQ(Emu().Channel(kChannel).ram[10], 0x8A);

    std::vector<uint8_t> dst(256, 0xEE);
    // The failing span read still fills dst[10..29] with the bytes of the earlier write, not with
    // the preset 0xEE. dst[9] and dst[30] stay 0xEE.
    const int result = KivRamBufRead(dst.data(), 10, 20);
    EXPECT_EQ(result, 11) << "an empty reply";
    EXPECT_TRUE(std::equal(dst.begin() + 10, dst.begin() + 30, src.begin() + 10));
    EXPECT_EQ(dst[9], 0xEE);
    EXPECT_EQ(dst[30], 0xEE);

    uint8_t value = 0x77;
    // The byte read differs from the span read: on failure it leaves the caller's value unchanged.
    EXPECT_EQ(KivRamByteRd(&value, 10), 11);
    EXPECT_EQ(value, 0x77) << "a failed byte read leaves the value alone";
}

// One export: what it puts on the wire and, where the programmer or its test
// board keeps state, what it changes there (false before the call, true after).
struct RawRow {
    const char* what;
    // This runs the export and returns its result, which the loop expects to be 0.
    std::function<int()> call;
    // The code is checked against the channel's last raw command and against the second byte of
    // the frame body.
    uint8_t code;
    std::vector<uint8_t> payload;
    // It is null where the row checks only the wire and the reply. Otherwise it must be false
    // before the call and true after it.
    std::function<bool(const kivemu::ChannelState&)> changed;
};

// Multi-byte arguments go out low byte first: 0x1388 (5000) as 0x88,0x13, 300 as 0x2C,0x01, 9600
// as 0x80,0x25, and 0x11223344 as 0x44,0x33,0x22,0x11. In CalibWr's payload, 0x46 equals 0x34 +
// 0x12.
TEST_F(RawAndRamExports, EachRawExportSendsItsGoldenPayloadAndChangesTheProgrammer) {
    using kivemu::BoardOutput;
    using kivemu::ChannelState;
    uint8_t shadow[8] = {};
    uint8_t busy = 0;
    uint8_t calib[4] = {};
    uint8_t bytes[8] = {};
    uint16_t w1 = 0, w2 = 0;
    uint32_t u1 = 0, u2 = 0;
    const std::vector<uint8_t> kiv2Zero(8, 0);
    // Kiv2 payloads are 8 bytes long. For example, {1, 32, 0} is padded with zeros to
    // {1,32,0,0,0,0,0,0}.
    auto k2 = [](std::vector<uint8_t> v) {
        v.resize(8, 0);
        return v;
    };
    // These build checks for single outputs, so most rows need no lambda of their own.
    auto on = [](BoardOutput output) {
        return [output](const ChannelState& ch) { return kivemu::BoardOutputOn(ch.board, output); };
    };
    auto off = [](BoardOutput output) {
        return [output](const ChannelState& ch) { return !kivemu::BoardOutputOn(ch.board, output); };
    };
    // Rows run in order on one programmer: a row may rely on those above it.
    const RawRow rows[] = {
        {"Lm2738", [] { return RuvLm2738OnOff(1); }, 6, {1}, [](const ChannelState& ch) { return ch.board.regulatorOn; }},
        {"Action595 pulse", [] { return RuvAction595(2, 3, 0x40, 1, 0x1388); }, 1, {2, 3, 0x40, 1, 0x88, 0x13},
         [](const ChannelState& ch) { return ch.board.pulses == 1 && ch.board.lastPulseTime == 5000; }},
        {"VuutRel", [] { return RuvVuutRelOnOff(1); }, 1, {0, 0, 0x01, 1, 0x88, 0x13}, on(BoardOutput::VuutRelay)},
        {"ReadShadow595", [&] { return RuvReadShadow595(shadow); }, 1, {0xFF, 0, 16, 0, 0, 0},
         [&](const ChannelState& ch) { return std::equal(ch.board.shadow.begin(), ch.board.shadow.end(), shadow); }},
        {"KivRel on", [] { return RuvKivRelOnOff(1); }, 1, {0, 0, 0x08, 0, 0x88, 0x13}, on(BoardOutput::KivRelay)},
        {"KivRel off", [] { return RuvKivRelOnOff(0); }, 1, {1, 0, 0x08, 0, 0x88, 0x13}, off(BoardOutput::KivRelay)},
        {"Pnph0", [] { return RuvPnph0TrOnOff(1); }, 1, {0, 0, 0x40, 0, 0x88, 0x13}, on(BoardOutput::Pnph0)},
        {"Pnph1", [] { return RuvPnph1TrOnOff(1); }, 1, {0, 0, 0x80, 0, 0x88, 0x13}, on(BoardOutput::Pnph1)},
        {"Ssr", [] { return RuvSsrOnOff(1); }, 1, {0, 2, 0x01, 1, 0x88, 0x13}, on(BoardOutput::Ssr)},
        {"Npn0", [] { return RuvNpn0TrOnOff(1); }, 1, {0, 2, 0x08, 0, 0x88, 0x13}, on(BoardOutput::Npn0)},
        {"Npn1", [] { return RuvNpn1TrOnOff(1); }, 1, {0, 2, 0x10, 0, 0x88, 0x13}, on(BoardOutput::Npn1)},
        {"Npn2", [] { return RuvNpn2TrOnOff(1); }, 1, {0, 2, 0x20, 0, 0x88, 0x13}, on(BoardOutput::Npn2)},
        {"Npn3", [] { return RuvNpn3TrOnOff(1); }, 1, {0, 2, 0x40, 0, 0x88, 0x13}, on(BoardOutput::Npn3)},
        {"Pnp0", [] { return RuvPnp0TrOnOff(1); }, 1, {0, 2, 0x80, 1, 0x88, 0x13}, on(BoardOutput::Pnp0)},
        {"Pnp1", [] { return RuvPnp1TrOnOff(1); }, 1, {0, 3, 0x01, 1, 0x88, 0x13}, on(BoardOutput::Pnp1)},
        {"Pnp2", [] { return RuvPnp2TrOnOff(1); }, 1, {0, 3, 0x02, 1, 0x88, 0x13}, on(BoardOutput::Pnp2)},
        {"Pnp3", [] { return RuvPnp3TrOnOff(7); }, 1, {0, 3, 0x04, 1, 0x88, 0x13}, on(BoardOutput::Pnp3)},
        {"SelLinSw 1, last command", [] { return RuvSelLinSw(1); }, 6, {1},
         [](const ChannelState& ch) {
             // Selecting switch 1 turns it on and leaves switch 0 off. The next row selects 0 and
             // checks the reverse.
             return kivemu::BoardOutputOn(ch.board, BoardOutput::LinearSwitch1) &&
                    !kivemu::BoardOutputOn(ch.board, BoardOutput::LinearSwitch0);
         }},
        {"SelLinSw 0, last command", [] { return RuvSelLinSw(0); }, 1, {0, 0, 0x02, 1, 0x88, 0x13},
         [](const ChannelState& ch) {
             return kivemu::BoardOutputOn(ch.board, BoardOutput::LinearSwitch0) &&
                    !kivemu::BoardOutputOn(ch.board, BoardOutput::LinearSwitch1);
         }},
        {"ConnectCurRes 3, last", [] { return RuvConnectCurResAndAdg(3); }, 1, {0, 1, 0x80, 1, 0x88, 0x13},
         [](const ChannelState& ch) {
             // Range 3 also sets both range bits. The CurMeas row below relies on this range
             // staying switched in.
             return kivemu::BoardOutputOn(ch.board, BoardOutput::CurrentResistor3) &&
                    kivemu::BoardOutputOn(ch.board, BoardOutput::CurrentRangeBit0) &&
                    kivemu::BoardOutputOn(ch.board, BoardOutput::CurrentRangeBit1);
         }},
        {"DischargePulse", [] { return RuvUutDischargePulse(300); }, 1, {2, 0, 0x20, 0, 0x2C, 0x01},
         [](const ChannelState& ch) { return ch.board.pulses == 2 && ch.board.lastPulseTime == 300; }},
        {"SelAdMux", [] { return RuvSelAdMux(4, 5); }, 2, {4, 5},
         [](const ChannelState& ch) { return ch.board.adMuxA == 4 && ch.board.adMuxB == 5; }},
        {"SetVoltLinSw", [] { return RuvSetVoltLinSw(1, 5000, 150, 1); }, 5, {1, 0x55, 0x05, 40, 1},
         [](const ChannelState& ch) {
             // From 5000 and 150, the board stores counts 0x0555 (1365), sent as 0x55,0x05, and a
             // second value of 40.
             const kivemu::LinearSwitchSetting& s = ch.board.linearSwitch[1];
             return s.counts == 0x0555 && s.second == 40 && s.flag == 1;
         }},
        // Channel 1 reads 512 and 1024 counts: 2500 and 5000 mV.
        {"HardAdConv", [&] { return RuvHardAdConv(1, 2, 3, 4, 0x0506, &w1, &w2); }, 3, {1, 2, 3, 4, 6, 5},
         [&](const ChannelState& ch) { return ch.board.conversions == 1 && w1 == 2500 && w2 == 5000; }},
        // Range 3 (x100) switched in above, gain index 1 (x50): 1e6 / 5000 per millivolt.
        {"CurMeas", [&] { return RuvCurMeas(1, 2, 3, 4, 0x0506, 1, &u1, &u2); }, 4, {1, 2, 3, 4, 6, 5, 1},
         [&](const ChannelState& ch) { return ch.board.conversions == 2 && u1 == 500000 && u2 == 1000000; }},
        {"UartParam", [] { return RuvUartParam(3, 9600); }, 8, {3, 0x80, 0x25},
         [](const ChannelState& ch) { return ch.board.uartMode == 3 && ch.board.uartBaud == 9600; }},
        {"AnyParam", [] { return RuvAnyParam(9, 0x11223344); }, 18, {9, 0x44, 0x33, 0x22, 0x11},
         [](const ChannelState& ch) { return ch.board.parameters[9] == 0x11223344u; }},
        {"UartAction send", [&] { return RuvUartAction(0, 0x5A, &u1); }, 9, {0, 0x5A},
         [&](const ChannelState& ch) { return ch.board.uartReceived.size() == 1 && u1 == 0x5A; }},
        {"UartAction receive the loop-back", [&] { return RuvUartAction(1, 0, &u2); }, 9, {1, 0},
         [&](const ChannelState& ch) { return ch.board.uartReceived.empty() && u2 == 0x5A; }},
        {"SafeOff", [] { return RuvSafeOff(); }, 13, {0},
         [](const ChannelState& ch) {
             // This passes only because earlier rows turned the regulator (Lm2738) and Ssr on and
             // SafeOff turned them off.
             return ch.board.safeOffs == 1 && !ch.board.regulatorOn &&
                    !kivemu::BoardOutputOn(ch.board, BoardOutput::Ssr);
         }},
        {"ReadBusyLines", [&] { return RuvReadBusyLines(&busy); }, 14, {0},
         [&](const ChannelState&) { return busy == 0x05; }},
        {"CalibWr", [] { return RuvCalibWr(2, 0x1234); }, 15, {2, 0x34, 0x12, 0x46, 0},
         [](const ChannelState& ch) { return ch.board.calibration[2].written && ch.board.calibration[2].value == 0x1234; }},
        {"CalibRd", [&] { return RuvCalibRd(2, calib); }, 16, {2},
         [&](const ChannelState&) { return calib[0] == 0x34 && calib[1] == 0x12 && calib[2] == 0x46 && calib[3] == 0; }},
        {"CompensEnDis", [] { return RuvCompensEnDis(1); }, 17, {1},
         [](const ChannelState& ch) { return ch.board.compensation; }},
        {"Kiv2AdConv", [&] { return Kiv2AdConv(6, 1, 2, 0x0010, &w1, &w2); }, 40, k2({6, 0, 1, 2, 0x10, 0}), nullptr},
        {"Kiv2DaVolt", [] { return Kiv2DaVolt(1, 3300); }, 41, k2({1, 32, 0}),
         [](const ChannelState& ch) { return ch.daCounts[1] == 32; }},
        {"Kiv2PinState 24/3", [&] { return Kiv2PinState(24, 3, &u1); }, 42, k2({24, 3}),
         [](const ChannelState& ch) { return ch.pinStates[24] == 3; }},
        {"Kiv2PinState 25/1", [&] { return Kiv2PinState(25, 1, &u1); }, 42, k2({25, 1}),
         [&](const ChannelState& ch) { return ch.pinStates[25] == 1 && u1 == 1; }},
        {"Kiv2ClockDataComPar", [] { return Kiv2ClockDataComPar(1, 2); }, 44, k2({1, 2}), nullptr},
        {"Kiv2SingleClockDataAction", [&] { return Kiv2SingleClockDataAction(1, 2, 3, bytes); }, 45, k2({1, 2, 3}),
         nullptr},
        {"Kiv2SafeOff", [] { return Kiv2SafeOff(); }, 46, kiv2Zero,
         [](const ChannelState& ch) { return ch.safeOffs == 1 && ch.daCounts[1] == 0 && ch.pinStates[24] == 0; }},
        {"Kiv2TtpPatternDebug", [] { return Kiv2TtpPatternDebug(1, 2); }, 47, k2({1, 2}), nullptr},
        {"Kiv2MultiClockDataAction", [] { return Kiv2MultiClockDataAction(60); }, 48, k2({60}), nullptr},
        {"Kiv2SingleClockDataFreq", [&] { return Kiv2SingleClockDataFreq(1, 2, 3, bytes, &u1); }, 49, k2({1, 2, 3}),
         nullptr},
    };
    for (const RawRow& row : rows) {
        // The log is cleared per row, so the frame search below sees only this row's traffic.
        Emu().ClearLog();
        if (row.changed) {
            EXPECT_FALSE(row.changed(Emu().Channel(kChannel))) << row.what << ": already so before the call";
        }
        EXPECT_EQ(row.call(), 0) << row.what << ": " << KivGetLastMessage();
        const kivemu::ChannelState ch = Emu().Channel(kChannel);
        // Unit 0 is expected because no row calls RuvUcSet, and TearDown returns it to 0 after
        // each test.
        EXPECT_EQ(ch.lastRaw.unit, 0) << row.what;
        EXPECT_EQ(ch.lastRaw.code, row.code) << row.what;
        EXPECT_EQ(ch.lastRaw.payload, row.payload) << row.what;
        if (row.changed) {
            EXPECT_TRUE(row.changed(ch)) << row.what;
        }
        // On the wire: command 26 with unit, code and the payload.
        bool seen = false;
        for (const kivemu::FrameLogEntry& e : Emu().Log()) {
            if (e.direction != kivemu::Direction::ToProgrammer || e.command != 26) continue;
            // The body starts at the frame's fourth byte and is unit, code and payload, so it
            // spans 2 + payload-size bytes.
            std::vector<uint8_t> body(e.bytes.begin() + 3, e.bytes.begin() + 3 + 2 + row.payload.size());
            std::vector<uint8_t> want{0, row.code};
            want.insert(want.end(), row.payload.begin(), row.payload.end());
            // Any command-26 frame of this row that carries the exact body is enough.
            if (body == want) seen = true;
        }
        EXPECT_TRUE(seen) << row.what;
    }
}

TEST_F(RawAndRamExports, Kiv2RepliesAndRefusals) {
    uint16_t r1 = 0, r2 = 0;
    uint32_t out = 0;
    const size_t frames = Emu().FramesReceived();
    // Each call is refused without a frame: AD channel 4, state 2 for pin 24, pin 2, DA channel 3,
    // and counts 0 and 61. The 60 accepted in the raw-export test is the top of that range.
    EXPECT_EQ(Kiv2AdConv(4, 0, 0, 0, &r1, &r2), -1);
    EXPECT_EQ(Kiv2PinState(24, 2, &out), -1);
    EXPECT_EQ(Kiv2PinState(2, 0, &out), -1);
    EXPECT_EQ(Kiv2DaVolt(3, 100), -1);
    EXPECT_EQ(Kiv2MultiClockDataAction(0), -1);
    EXPECT_EQ(Kiv2MultiClockDataAction(61), -1);
    EXPECT_EQ(Emu().FramesReceived(), frames);

    // 1024 counts read as 3300*8 = 26400 and 512 as 13200, which is half the counts and half the
    // value.
    Emu().SetAdcCounts(6, 1024, 512);
    ASSERT_EQ(Kiv2AdConv(6, 0, 0, 0, &r1, &r2), 0);
    EXPECT_EQ(r1, 3300 * 8);
    EXPECT_EQ(r2, 1650 * 8);

    struct Row {
        uint8_t status;
        int result;
    };
    // Status bit 1 maps to 68 whether or not bit 0 is also set. Bit 0 alone gives 69, and 0 gives
    // success.
    for (const Row row : {Row{0x03, 68}, Row{0x02, 68}, Row{0x01, 69}, Row{0x00, 0}}) {
        Emu().SetRawReply(0, 44, row.status, {});
        EXPECT_EQ(Kiv2ClockDataComPar(1, 1), row.result) << int(row.status);
    }
    Emu().SetRawReply(0, 45, 0x01, {0x42});
    uint8_t b = 0;
    EXPECT_EQ(Kiv2SingleClockDataAction(1, 2, 3, &b), 69);
    // On the failing status the reply's data byte 0x42 is not passed on: the byte reads 0xFF.
    EXPECT_EQ(b, 0xFF);
}

TEST_F(RawAndRamExports, EnvironmentStartAddressComesFromRawCommand129) {
    struct Row {
        uint8_t status;
        int result;
    };
    // The reply data are the same in every row, and both outputs are filled even when the status
    // makes the result 68 or 69.
    for (const Row row : {Row{0x00, 0}, Row{0x02, 68}, Row{0x01, 69}}) {
        Emu().SetRawReply(0, 129, row.status, {0x05, 0x12, 0x34});
        uint32_t first = 99, address = 99;
        EXPECT_EQ(KivReadEnvStartAddr(&first, &address), row.result) << int(row.status);
        EXPECT_EQ(first, 5u);
        EXPECT_EQ(address, 0x120000u);  // the second byte is the address's third
    }
    // The request: raw command 129 with an 8-byte payload whose first byte is 3.
    const auto raw = Emu().Channel(kChannel).lastRaw;
    EXPECT_EQ(raw.code, 129);
    ASSERT_GE(raw.payload.size(), 8u);
    EXPECT_EQ(raw.payload[0], 3);
    for (size_t i = 1; i < 8; ++i) EXPECT_EQ(raw.payload[i], 0) << i;
}

TEST_F(RawAndRamExports, TestBoardRepliesAndCombinedResults) {
    // The shadow reads back what the switches drove, active-low outputs idle high.
    ASSERT_EQ(RuvSsrOnOff(1), 0);
    ASSERT_EQ(RuvNpn0TrOnOff(1), 0);
    uint8_t shadow[8] = {};
    ASSERT_EQ(RuvReadShadow595(shadow), 0);
    // The bits come from the raw payloads of the previous test. Ssr drives bit 0x01 of byte 2
    // high, and Npn0 drives 0x08 low. The idle active-low Npn1..3 keep 0x10, 0x20 and 0x40 high,
    // so the byte is 0x71.
    EXPECT_EQ(shadow[2], 0x01 | 0x10 | 0x20 | 0x40);
    EXPECT_EQ(shadow[4], 0);

    // A calibration slot never written reads blank; a refused slot reads as zeros.
    uint8_t calib[4] = {};
    ASSERT_EQ(RuvCalibRd(1, calib), 0);
    // A slot that was never written reads 0xFF in every byte, not zeros.
    EXPECT_EQ(calib[0], 0xFF);
    EXPECT_EQ(calib[3], 0xFF);
    EXPECT_EQ(RuvCalibWr(16, 0x1234), 0);  // NACK: the test-board exports keep the run's result
    // The refused write leaves slot 0 unmarked.
    EXPECT_FALSE(Board().calibration[0].written);

    // The range read back with the measurement is the one switched in: range 0
    // (x0.1) with gain index 2 (x495); 2500 mV.
    ASSERT_EQ(RuvConnectCurResAndAdg(0), 0);
    uint32_t a = 0, b = 0;
    ASSERT_EQ(RuvCurMeas(1, 0, 0, 0, 0, 2, &a, &b), 0);
    // 1e6 / (0.1 * 495) * 2500 = 50505050.5, and the cast truncates it to 50505050.
    EXPECT_EQ(a, static_cast<uint32_t>(1000000.0 / (0.1 * 495) * 2500.0));
    // A range index the board never sends is refused by the export.
    Emu().SetRawReply(0, 4, 0, {0, 0, 0, 0, 4, 0});
    EXPECT_EQ(RuvCurMeas(0, 0, 0, 0, 0, 0, &a, &b), -1);
    EXPECT_EQ(a, 0xFFFFFFFFu);
    // At the lowest gain (x0.1 x5) a reading of 1024 counts (5000 mV) is
    // 1e10 units: more than 32 bits carry, so refused rather than wrapped.
    Emu().SetRawReply(0, 4, 0, {0x00, 0x04, 0x01, 0x00, 0, 0});
    EXPECT_EQ(RuvCurMeas(0, 0, 0, 0, 0, 0, &a, &b), -1);
    EXPECT_EQ(a, 0xFFFFFFFFu);
    EXPECT_EQ(b, 0xFFFFFFFFu);

    // The unit has no test board behind it: the first failure is the answer.
    Emu().ClearRawReplies();
    // Later raw commands carry unit 3. TearDown returns the unit to 0 for the next test.
    RuvUcSet(3);
    uint32_t unit = 0;
    RuvUcGet(&unit);
    EXPECT_EQ(unit, 3u);
    // The command goes out to unit 3, but the board behind channel 1 does not switch resistor 3
    // on.
    EXPECT_EQ(RuvConnectCurResAndAdg(3), 0);  // a status without Kiv2's rule
    EXPECT_EQ(Emu().Channel(kChannel).lastRaw.unit, 3);
    EXPECT_FALSE(On(kivemu::BoardOutput::CurrentResistor3));
    uint8_t busy = 0;
    EXPECT_EQ(RuvReadBusyLines(&busy), 0);
    // Busy lines read 0 here, not the board's 0x05 seen with unit 0.
    EXPECT_EQ(busy, 0);  // the cleared reply, never the last one
}

}  // namespace
