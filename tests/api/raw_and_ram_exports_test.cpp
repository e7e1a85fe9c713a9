// The programmer-RAM, information-readout and raw-command exports against
// the programmer emulator: what reaches the programmer, what comes back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "emulator.h"
#include "kiv_api.h"

namespace {

constexpr int kCom = 7;      // COM8: KIV_COM8 names the emulator's line
constexpr int kChannel = 1;  // the address a single programmer is spoken to on

class RawAndRamExports : public kivtest::ExportFolderTest {
protected:
    void SetUp() override {
        ExportFolderTest::SetUp();
        ASSERT_TRUE(emulator_.Start()) << emulator_.ErrorText();
        setenv("KIV_COM8", emulator_.SlavePath().c_str(), 1);
        StartWith(392, "Com = " + std::to_string(kCom) + "\n");
        ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
    }
    void TearDown() override {
        RuvUcSet(0);  // the target unit outlives the test in the shared library
        KivReleaseCom();
        unsetenv("KIV_COM8");
        emulator_.Stop();
        ExportFolderTest::TearDown();
    }
    kivemu::Emulator emulator_;
};

TEST_F(RawAndRamExports, RamBufferGoesToTheProgrammerAndComesBack) {
    std::vector<uint8_t> out(256);
    for (int i = 0; i < 256; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(KivRamBufWrite(out.data(), 0, 256), 0) << KivGetLastMessage();
    const auto ram = emulator_.Channel(kChannel).ram;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), ram.begin()));

    std::vector<uint8_t> back(256, 0);
    ASSERT_EQ(KivRamBufRead(back.data(), 16, 40), 0);
    EXPECT_TRUE(std::equal(back.begin() + 16, back.begin() + 56, out.begin() + 16));
    EXPECT_EQ(back[15], 0);
    EXPECT_EQ(back[56], 0);

    ASSERT_EQ(KivRamByteWr(0x5A, 255), 0);
    EXPECT_EQ(emulator_.Channel(kChannel).ram[255], 0x5A);
    uint8_t one = 0;
    ASSERT_EQ(KivRamByteRd(&one, 255), 0);
    EXPECT_EQ(one, 0x5A);

    // The staging buffer of scripting hosts goes to the same places.
    ASSERT_EQ(KivPcTmpBufWr(0x11, 200), 0);
    ASSERT_EQ(KivPcTmpBufWr(0x22, 201), 0);
    ASSERT_EQ(KivTrnasferPcTmpBufToRamBuf(200, 2), 0);
    EXPECT_EQ(emulator_.Channel(kChannel).ram[200], 0x11);
    EXPECT_EQ(emulator_.Channel(kChannel).ram[201], 0x22);
}

TEST_F(RawAndRamExports, RamSpansOutsideTheBufferAreRefusedWithNothingSent) {
    struct Row {
        int offset;
        uint32_t count;
    };
    const Row rows[] = {{250, 7}, {0, 0}, {-1, 2}, {0, 257}, {255, 2}, {1, 0xFFFFFFFFu}, {-2147483647 - 1, 1}};
    uint8_t buffer[256] = {};
    const size_t frames = emulator_.FramesReceived();
    for (const Row& row : rows) {
        EXPECT_EQ(KivRamBufWrite(buffer, row.offset, row.count), -1) << row.offset << "+" << row.count;
        EXPECT_EQ(KivRamBufRead(buffer, row.offset, row.count), -1) << row.offset << "+" << row.count;
        EXPECT_EQ(KivTrnasferPcTmpBufToRamBuf(row.offset, row.count), -1) << row.offset << "+" << row.count;
    }
    for (int index : {-1, 256, 1000}) {
        uint8_t value = 0;
        EXPECT_EQ(KivRamByteWr(1, index), -1) << index;
        EXPECT_EQ(KivRamByteRd(&value, index), -1) << index;
        EXPECT_EQ(KivPcTmpBufWr(1, index), -1) << index;
    }
    EXPECT_EQ(emulator_.FramesReceived(), frames);
    EXPECT_EQ(KivRamBufWrite(buffer, 250, 6), 0);  // the last bytes fit exactly
}

TEST_F(RawAndRamExports, RamUsageValuesTravelUnchanged) {
    ASSERT_EQ(KivRamUsage(0x01020304, 0x0506, 0x0708090A, 0x0B0C, 4), 0);
    kivemu::ChannelState ch = emulator_.Channel(kChannel);
    EXPECT_EQ(ch.ramUsageA, 0x01020304u);
    EXPECT_EQ(ch.ramUsageB, 0x0506);
    EXPECT_EQ(ch.ramUsageC, 0x0708090Au);
    EXPECT_EQ(ch.ramUsageD, 0x0B0C);
    EXPECT_EQ(ch.ramUsageMode, 4);
    ASSERT_EQ(RuvRamUsage(0), 0);
    ch = emulator_.Channel(kChannel);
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

    ASSERT_EQ(KivDllGetKivInfoToPcTmpStruct(), 0);
    uint32_t value = 0;
    struct Row {
        uint32_t item;
        int index;
        int result;
        uint32_t value;
    };
    const Row rows[] = {
        {0, 0, 0, 1},      {2, 0, 0, info.VersionWord}, {3, 0, 0, 0x56}, {3, 2, 0, 0x12}, {3, 3, -1, 0xDEAD},
        {3, -1, -1, 0xDEAD}, {8, 0, 0, 257},           {12, 17, -1, 0xDEAD}, {14, 17, -1, 0xDEAD},
        {17, 0, -1, 1},    {99, 0, -1, 1},
    };
    for (const Row& row : rows) {
        value = 0xDEAD;
        EXPECT_EQ(KivDllReadInfoOneByOne(row.item, &value, row.index), row.result) << row.item << "/" << row.index;
        EXPECT_EQ(value, row.value) << row.item << "/" << row.index;
    }
}

// The emulated programmer answers test-board commands that it is given canned.
struct RawRow {
    const char* what;
    std::function<int()> call;
    uint8_t code;
    std::vector<uint8_t> payload;
};

TEST_F(RawAndRamExports, EachRawExportSendsItsGoldenPayload) {
    for (uint8_t code = 1; code <= 18; ++code) emulator_.SetRawReply(0, code, 0, {});
    uint8_t bytes[8] = {};
    uint16_t w1 = 0, w2 = 0;
    uint32_t u1 = 0, u2 = 0;
    const std::vector<uint8_t> kiv2Zero(8, 0);
    auto k2 = [](std::vector<uint8_t> v) {
        v.resize(8, 0);
        return v;
    };
    const RawRow rows[] = {
        {"Lm2738", [] { return RuvLm2738OnOff(1); }, 6, {1}},
        {"Action595", [] { return RuvAction595(2, 3, 0x40, 1, 0x1388); }, 1, {2, 3, 0x40, 1, 0x88, 0x13}},
        {"ReadShadow595", [&] { return RuvReadShadow595(bytes); }, 1, {0xFF, 0, 16, 0, 0, 0}},
        {"VuutRel", [] { return RuvVuutRelOnOff(1); }, 1, {0, 0, 0x01, 1, 0x88, 0x13}},
        {"KivRel", [] { return RuvKivRelOnOff(0); }, 1, {1, 0, 0x08, 0, 0x88, 0x13}},
        {"Pnph0", [] { return RuvPnph0TrOnOff(1); }, 1, {0, 0, 0x40, 0, 0x88, 0x13}},
        {"Pnph1", [] { return RuvPnph1TrOnOff(1); }, 1, {0, 0, 0x80, 0, 0x88, 0x13}},
        {"Ssr", [] { return RuvSsrOnOff(1); }, 1, {0, 2, 0x01, 1, 0x88, 0x13}},
        {"Npn0", [] { return RuvNpn0TrOnOff(1); }, 1, {0, 2, 0x08, 0, 0x88, 0x13}},
        {"Npn1", [] { return RuvNpn1TrOnOff(1); }, 1, {0, 2, 0x10, 0, 0x88, 0x13}},
        {"Npn2", [] { return RuvNpn2TrOnOff(1); }, 1, {0, 2, 0x20, 0, 0x88, 0x13}},
        {"Npn3", [] { return RuvNpn3TrOnOff(1); }, 1, {0, 2, 0x40, 0, 0x88, 0x13}},
        {"Pnp0", [] { return RuvPnp0TrOnOff(1); }, 1, {0, 2, 0x80, 1, 0x88, 0x13}},
        {"Pnp1", [] { return RuvPnp1TrOnOff(1); }, 1, {0, 3, 0x01, 1, 0x88, 0x13}},
        {"Pnp2", [] { return RuvPnp2TrOnOff(1); }, 1, {0, 3, 0x02, 1, 0x88, 0x13}},
        {"Pnp3", [] { return RuvPnp3TrOnOff(7); }, 1, {0, 3, 0x04, 1, 0x88, 0x13}},
        {"SelLinSw 1, last command", [] { return RuvSelLinSw(1); }, 6, {1}},
        {"ConnectCurRes 3, last", [] { return RuvConnectCurResAndAdg(3); }, 1, {0, 1, 0x80, 1, 0x88, 0x13}},
        {"DischargePulse", [] { return RuvUutDischargePulse(300); }, 1, {2, 0, 0x20, 0, 0x2C, 0x01}},
        {"SelAdMux", [] { return RuvSelAdMux(4, 5); }, 2, {4, 5}},
        {"SetVoltLinSw", [] { return RuvSetVoltLinSw(1, 5000, 150, 1); }, 5, {1, 0x55, 0x05, 40, 1}},
        {"HardAdConv", [&] { return RuvHardAdConv(1, 2, 3, 4, 0x0506, &w1, &w2); }, 3, {1, 2, 3, 4, 6, 5}},
        {"CurMeas", [&] { return RuvCurMeas(1, 2, 3, 4, 0x0506, 7, &u1, &u2); }, 4, {1, 2, 3, 4, 6, 5, 7}},
        {"UartParam", [] { return RuvUartParam(3, 9600); }, 8, {3, 0x80, 0x25}},
        {"AnyParam", [] { return RuvAnyParam(9, 0x11223344); }, 18, {9, 0x44, 0x33, 0x22, 0x11}},
        {"UartAction", [&] { return RuvUartAction(1, 2, &u1); }, 9, {1, 2}},
        {"SafeOff", [] { return RuvSafeOff(); }, 13, {0}},
        {"ReadBusyLines", [&] { return RuvReadBusyLines(bytes); }, 14, {0}},
        {"CalibWr", [] { return RuvCalibWr(2, 0x1234); }, 15, {2, 0x34, 0x12, 0x46, 0}},
        {"CalibRd", [&] { return RuvCalibRd(2, bytes); }, 16, {2}},
        {"CompensEnDis", [] { return RuvCompensEnDis(1); }, 17, {1}},
        {"Kiv2AdConv", [&] { return Kiv2AdConv(6, 1, 2, 0x0010, &w1, &w2); }, 40, k2({6, 0, 1, 2, 0x10, 0})},
        {"Kiv2DaVolt", [] { return Kiv2DaVolt(1, 3300); }, 41, k2({1, 32, 0})},
        {"Kiv2PinState 24/3", [&] { return Kiv2PinState(24, 3, &u1); }, 42, k2({24, 3})},
        {"Kiv2PinState 25/1", [&] { return Kiv2PinState(25, 1, &u1); }, 42, k2({25, 1})},
        {"Kiv2ClockDataComPar", [] { return Kiv2ClockDataComPar(1, 2); }, 44, k2({1, 2})},
        {"Kiv2SingleClockDataAction", [&] { return Kiv2SingleClockDataAction(1, 2, 3, bytes); }, 45, k2({1, 2, 3})},
        {"Kiv2SafeOff", [] { return Kiv2SafeOff(); }, 46, kiv2Zero},
        {"Kiv2TtpPatternDebug", [] { return Kiv2TtpPatternDebug(1, 2); }, 47, k2({1, 2})},
        {"Kiv2MultiClockDataAction", [] { return Kiv2MultiClockDataAction(60); }, 48, k2({60})},
        {"Kiv2SingleClockDataFreq", [&] { return Kiv2SingleClockDataFreq(1, 2, 3, bytes, &u1); }, 49, k2({1, 2, 3})},
    };
    for (const RawRow& row : rows) {
        emulator_.ClearLog();
        EXPECT_EQ(row.call(), 0) << row.what << ": " << KivGetLastMessage();
        const kivemu::RawCommand last = emulator_.Channel(kChannel).lastRaw;
        EXPECT_EQ(last.unit, 0) << row.what;
        EXPECT_EQ(last.code, row.code) << row.what;
        EXPECT_EQ(last.payload, row.payload) << row.what;
        // On the wire: command 26 with unit, code and the payload.
        bool seen = false;
        for (const kivemu::FrameLogEntry& e : emulator_.Log()) {
            if (e.direction != kivemu::Direction::ToProgrammer || e.command != 26) continue;
            std::vector<uint8_t> body(e.bytes.begin() + 3, e.bytes.begin() + 3 + 2 + row.payload.size());
            std::vector<uint8_t> want{0, row.code};
            want.insert(want.end(), row.payload.begin(), row.payload.end());
            if (body == want) seen = true;
        }
        EXPECT_TRUE(seen) << row.what;
    }
}

TEST_F(RawAndRamExports, Kiv2RepliesAndRefusals) {
    uint16_t r1 = 0, r2 = 0;
    uint32_t out = 0;
    const size_t frames = emulator_.FramesReceived();
    EXPECT_EQ(Kiv2AdConv(4, 0, 0, 0, &r1, &r2), -1);
    EXPECT_EQ(Kiv2PinState(24, 2, &out), -1);
    EXPECT_EQ(Kiv2PinState(2, 0, &out), -1);
    EXPECT_EQ(Kiv2DaVolt(3, 100), -1);
    EXPECT_EQ(Kiv2MultiClockDataAction(0), -1);
    EXPECT_EQ(Kiv2MultiClockDataAction(61), -1);
    EXPECT_EQ(emulator_.FramesReceived(), frames);

    emulator_.SetAdcCounts(6, 1024, 512);
    ASSERT_EQ(Kiv2AdConv(6, 0, 0, 0, &r1, &r2), 0);
    EXPECT_EQ(r1, 3300 * 8);
    EXPECT_EQ(r2, 1650 * 8);

    struct Row {
        uint8_t status;
        int result;
    };
    for (const Row row : {Row{0x03, 68}, Row{0x02, 68}, Row{0x01, 69}, Row{0x00, 0}}) {
        emulator_.SetRawReply(0, 44, row.status, {});
        EXPECT_EQ(Kiv2ClockDataComPar(1, 1), row.result) << int(row.status);
    }
    emulator_.SetRawReply(0, 45, 0x01, {0x42});
    uint8_t b = 0;
    EXPECT_EQ(Kiv2SingleClockDataAction(1, 2, 3, &b), 69);
    EXPECT_EQ(b, 0xFF);
}

TEST_F(RawAndRamExports, TestBoardRepliesAndCombinedResults) {
    emulator_.SetRawReply(0, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    uint8_t shadow[8] = {};
    ASSERT_EQ(RuvReadShadow595(shadow), 0);
    EXPECT_EQ(shadow[0], 1);
    EXPECT_EQ(shadow[7], 8);

    emulator_.SetRawReply(0, 16, 0, {0xA1, 0xA2, 0xA3, 0xA4});
    uint8_t calib[4] = {};
    ASSERT_EQ(RuvCalibRd(1, calib), 0);
    EXPECT_EQ(calib[3], 0xA4);

    // 1024 counts at full scale: 5000 mV; gain 1 x 5 = 5; 1e6 / 5 x 5000.
    emulator_.SetRawReply(0, 4, 0, {0x00, 0x04, 0x00, 0x02, 1, 0});
    uint32_t a = 0, b = 0;
    ASSERT_EQ(RuvCurMeas(0, 0, 0, 0, 0, 0, &a, &b), 0);
    EXPECT_EQ(a, 1000000000u);
    EXPECT_EQ(b, 500000000u);
    emulator_.SetRawReply(0, 4, 0, {0, 0, 0, 0, 4, 0});
    EXPECT_EQ(RuvCurMeas(0, 0, 0, 0, 0, 0, &a, &b), -1);

    // The unit has no test board behind it: the first failure is the answer.
    emulator_.ClearRawReplies();
    RuvUcSet(3);
    uint32_t unit = 0;
    RuvUcGet(&unit);
    EXPECT_EQ(unit, 3u);
    EXPECT_EQ(RuvConnectCurResAndAdg(3), 0);  // a status without Kiv2's rule
    EXPECT_EQ(emulator_.Channel(kChannel).lastRaw.unit, 3);
    uint8_t busy = 0;
    EXPECT_EQ(RuvReadBusyLines(&busy), 0);
    EXPECT_EQ(busy, 0);  // the cleared reply, never the last one
}

}  // namespace
