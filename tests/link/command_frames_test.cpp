// Command frames: one golden row per builder (the wire bytes with the checksum
// that the link adds, or a refusal), the refusals of payloads that do not fit,
// and the Put wrappers' and copy routines' edge cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "device/fuse_set.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/settings.h"
#include "pty_pair.h"
#include "run_context_support.h"

namespace {

using kiv::CommandFrame;
using kiv::DeviceRecord;
using namespace kiv;
using Bytes = std::vector<uint8_t>;

// Every golden row is built for this address byte, which appears in position 1 of each wire
// string.
constexpr AddressByte kTo{0x01};
const uint8_t kKey[4] = {0xA1, 0xB2, 0xC3, 0xD4};
const uint8_t kWords[4] = {0x34, 0x12, 0xFF, 0x3F};
// Same bytes as kWords, kept apart for the Shift18 row, which sends them through the parity coder.
const uint8_t kWords14[4] = {0x34, 0x12, 0xFF, 0x3F};
// An odd byte count, to show a words payload need not be whole words.
const uint8_t kOdd[3] = {0x34, 0x12, 0x7F};
const uint8_t kAbc[3] = {0xAA, 0xBB, 0xCC};
// All zero, so the write-key frame carries a zero flag.
const uint8_t kZeroKey[8] = {};
// Non-zero only in its last byte, which is enough for the write-key flag to be 1.
const uint8_t kManKey[8] = {0, 0, 0, 0, 0, 0, 0, 0x80};
const uint8_t kEight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t kIndicators[6] = {1, 0x81, 0, 1, 0, 0x80};
const uint8_t kDeadBeef[4] = {0xDE, 0xAD, 0xBE, 0xEF};
const uint16_t kImage[3] = {0x1234, 0x5678, 0x9ABC};
const uint8_t k112233[3] = {0x11, 0x22, 0x33};
const uint8_t k1020[2] = {0x10, 0x20};
const uint8_t kSelfTest[4] = {9, 8, 7, 6};
const uint8_t kEraseBytes[24] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
// One byte past the 195-byte payload limit, so any builder given it refuses the frame.
const uint8_t kTooLong[196] = {};
// 196 words, one past the count the image-words builder accepts.
const uint16_t kLongImage[196] = {};

// An all-zero settings record for rows whose frames must not depend on settings.
KivSettings Settings0() { return KivSettings{}; }

// Fills the settings fields whose values show up in the word device's mode-parameters golden row.
KivSettings ModeSettings() {
    KivSettings s{};
    s.PowerFromTarget = 1;
    s.VddLoadAndDischarge = 2;
    s.SelfTestForClockData = 1;
    s.Preferences = 0x4000;
    s.TargetClockDataSpeed = 3;
    s.ClockDataVoltage = 3.3f;
    return s;
}

// 0x20 is the preference that, together with the programmer and device bits, sets the low-voltage
// bit. VddToVpp is an argument because each caller needs a different delay.
KivSettings OptionsSettings(float vddToVpp, uint16_t preferences = 0x20) {
    KivSettings s{};
    s.Preferences = preferences;
    s.VddOff = 30.0f;
    s.VddToVpp = vddToVpp;
    return s;
}

// Each device record below fills only the fields one group of golden rows reads; everything else
// stays zero.
DeviceRecord WordDevice() {
    DeviceRecord d{};
    d.ProgComBeg = 1;
    d.ProgComEnd = 2;
    d.bProgFuAsDm = 1;
    d.bProgDmAsPm = 2;
    d.FlashDmDur = 0x105;
    d.FlashCbDur = 7;
    d.BufferSize = 0x140;
    return d;
}

DeviceRecord Pic18Device() {
    DeviceRecord d{};
    d.bPic18F = 1;
    d.bBulkDurBy4 = 1;
    d.bVppKeySeq = 3;
    d.bNoEepgdCfgs = 1;
    d.bDmAddr2 = 1;
    d.BufferSize = 0x140;
    return d;
}

DeviceRecord KeeLoqDevice() {
    DeviceRecord d{};
    d.KeeProg = 0x8B;
    d.KeeClToDa = 0x12;
    d.KeeDaHigh = 0x34;
    return d;
}

DeviceRecord I2cDevice() {
    DeviceRecord d{};
    d.I2cProg = 0x81;
    d.I2cContByte = 0xA0;
    d.I2cPage = 16;
    return d;
}

// DspType picks the layout that ResolvePic24Layout returns, which decides how image words become
// payload bytes.
DeviceRecord Pic24Device(uint32_t dspType) {
    DeviceRecord d{};
    d.bDsPic = 1;
    d.DspType = dspType;
    return d;
}

DeviceRecord FlagsDevice() {
    DeviceRecord d{};
    d.Bit12 = 1;
    d.Shift18 = 1;
    d.VppBefore = 1;
    d.CycMax = 0x20;
    d.Dur71 = 9;
    d.OverCoef = 3;
    d.FlashProgDur = 0x33;
    return d;
}

DeviceRecord Mode84Device() {
    DeviceRecord d{};
    d.Mode84 = 1;
    d.FlashBulkDur = 500;
    d.CycMax = 0x20;
    d.OverCoef = 3;
    return d;
}

DeviceRecord OptionsDevice() {
    DeviceRecord d{};
    d.Mode84 = 1;
    d.EndForFlash = 1;
    d.bDsPic = 1;
    d.DspType = 4;
    return d;
}

// Parses whitespace-separated hexadecimal tokens; a token that is not hexadecimal makes stoul
// throw.
Bytes Hex(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    std::string item;
    while (in >> item) bytes.push_back(static_cast<uint8_t>(std::stoul(item, nullptr, 16)));
    return bytes;
}

// Upper-case two-digit bytes joined by single spaces with no leading space, which is the exact
// form of the golden strings.
std::string ToHex(const Bytes& bytes) {
    std::string text;
    // Room for a space, two digits and the terminating zero.
    char buffer[4];
    for (uint8_t b : bytes) {
        std::snprintf(buffer, sizeof buffer, text.empty() ? "%02X" : " %02X", b);
        text += buffer;
    }
    return text;
}

// What the link puts on the wire for a frame: bytes 0..N and the checksum.
Bytes Wire(CommandFrame& f) {
    // f[0] is the frame's length byte. The checksum goes right after the last counted byte, so a
    // frame with f[0] of 2 has its checksum at f[3] and sends four bytes.
    const uint8_t n = f[0];
    // Writes into f itself, so a frame passed through Wire keeps its checksum afterwards.
    f[n + 1u] = CalcFrameChecksum(f.bytes, n);
    // n + 2 covers the length byte itself and the checksum.
    return Bytes(f.bytes, f.bytes + n + 2);
}

class CommandFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLiveSettings();
        LiveSettings().DllMode = 0;
        // A copy taken after the reset. Tests change it to steer the frames without touching the
        // live record.
        settings_ = LiveSettings();
        Link() = LinkState{};
        Link().addressByte = 0x01;
        Frames() = FrameBuffers{};
        // No device selected: the frames read the empty record a run
        // without one works with, unless a test gives its own.
        kiv::Run().device = &noDevice_;
        kiv::Run().layout = &noLayout_;
        // The frames read the run's settings, never the ones in force.
        kiv::Run().settings = &settings_;
        // The programmer information and the configuration words are the
        // live ones, as a run shares them.
        kiv_test::PointRunAtSharedRecords();
        LiveProgrammerInfo() = ProgrammerInfo{};
        // Bytes 2 and 3 hold the Vdd and Vpp corrections that the voltages frame reads, so every
        // test starts with none.
        ProgrammerSettingBytes().fill(0);
    }
    // Several tests point frame buffers at arrays local to the test body, so the buffers are
    // cleared before those arrays go out of scope.
    void TearDown() override { Frames() = FrameBuffers{}; }

    KivSettings settings_{};
    // Declared before noLayout_, which is initialised from it. Members are built in declaration
    // order, so swapping the two would resolve a layout from an unbuilt record.
    const DeviceRecord noDevice_{};
    const Pic24Layout noLayout_ = ResolvePic24Layout(noDevice_);
};

struct GoldenRow {
    const char* name;
    std::function<bool(CommandFrame&)> build;
    // The expected byte at kReplyFlagIndex, which is not part of the wire bytes.
    int replyFlag;
    const char* wire;  // nullptr: the builder refuses the frame
};

// A builder that succeeds must match its golden bytes exactly, checksum included, and set its
// reply flag. One that refuses must leave a zero length byte.
TEST_F(CommandFramesTest, EveryBuilderWritesItsGoldenBytes) {
    // The builders take the address byte as an argument, never from the link.
    Link().addressByte = 0xEE;
    const GoldenRow rows[] = {
        {"SetAddress", [](CommandFrame& f) { return BuildSetAddressFrame(f, kTo, 0x123456, kKey, false); }, 0,
         "12 01 01 56 34 12 00 A1 B2 C3 D4 00 00 00 00 00 00 00 00 8B"},
        {"SetAddressFirstBlock", [](CommandFrame& f) { return BuildSetAddressFrame(f, kTo, 0x123456, kKey, true); }, 0,
         "12 01 01 56 34 12 00 A1 B2 C3 D4 01 00 00 00 00 00 00 00 8C"},
        {"WriteWords", [](CommandFrame& f) { return BuildWriteWordsFrame(f, kTo, kWords, 0); }, 0,
         "06 01 02 34 12 FF 3F 88"},
        {"WriteWordsShift18", [](CommandFrame& f) { return BuildWriteWordsFrame(f, kTo, kWords14, 1); }, 0,
         "06 01 02 D3 48 FD FF 1D"},
        {"WriteWordsOddCount", [](CommandFrame& f) { return BuildWriteWordsFrame(f, kTo, kOdd, 0); }, 0,
         "05 01 02 34 12 7F C8"},
        {"WriteWordsTooLong", [](CommandFrame& f) { return BuildWriteWordsFrame(f, kTo, kTooLong, 0); }, 0,
         nullptr},
        {"ReadWords", [](CommandFrame& f) { return BuildReadWordsFrame(f, kTo, 8); }, 1,
         "03 01 03 08 0C"},
        {"SetRamAddress", [](CommandFrame& f) { return BuildSetRamAddressFrame(f, kTo, 0x1234); }, 0,
         "12 01 04 34 12 00 00 00 00 00 00 00 00 00 00 00 00 00 00 4B"},
        {"WriteRam", [](CommandFrame& f) { return BuildWriteRamFrame(f, kTo, kAbc); }, 0,
         "05 01 05 AA BB CC 39"},
        {"ReadRam", [](CommandFrame& f) { return BuildReadRamFrame(f, kTo, 16); }, 1,
         "03 01 06 10 17"},
        {"RamUsage", [](CommandFrame& f) { return BuildRamUsageFrame(f, kTo, 0x11223344, 0x5566, 0x778899AA, 0xBBCC, 0xDD); }, 0,
         "22 01 07 44 33 22 11 66 55 AA 99 88 77 CC BB DD 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 19"},
        {"Shutdown", [](CommandFrame& f) { return BuildShutdownFrame(f, kTo); }, 0,
         "02 01 08 09"},
        {"ShutdownToBox9", [](CommandFrame& f) { return BuildShutdownFrame(f, AddressByte{0x25}); }, 0,
         "02 25 08 2D"},
        {"ModeWordDevice", [](CommandFrame& f) { return BuildModeParametersFrame(f, kTo, WordDevice(), ModeSettings(), false, 0x40, 0, 0); }, 0,
         "12 01 0A 35 00 00 00 00 40 D7 03 54 05 07 00 00 01 00 00 BC"},
        {"ModePic18", [](CommandFrame& f) { return BuildModeParametersFrame(f, kTo, Pic18Device(), Settings0(), true, 0x40, 0, 0); }, 0,
         "12 01 0A 07 00 00 05 00 40 05 00 00 00 00 01 03 01 00 00 61"},
        {"ModeKeeLoqFirstBit", [](CommandFrame& f) { return BuildModeParametersFrame(f, kTo, KeeLoqDevice(), Settings0(), false, 0x77, 0x01, 0); }, 0,
         "12 01 0A 8B 12 34 00 00 77 05 00 00 00 00 00 00 00 00 00 59"},
        {"ModeKeeLoqNoFirstBit", [](CommandFrame& f) { return BuildModeParametersFrame(f, kTo, KeeLoqDevice(), Settings0(), false, 0x77, 0x02, 0); }, 0,
         "12 01 0A 83 12 34 00 00 77 05 00 00 00 00 00 00 00 00 00 51"},
        {"ModeI2c", [](CommandFrame& f) { return BuildModeParametersFrame(f, kTo, I2cDevice(), Settings0(), true, 0x77, 0, 3); }, 0,
         "12 01 0A 00 00 00 81 A6 10 05 00 00 00 00 00 00 00 00 00 48"},
        {"WriteKeyZero", [](CommandFrame& f) { return BuildWriteKeyFrame(f, kTo, kZeroKey); }, 0,
         "0B 01 0B 00 00 00 00 00 00 00 00 00 0C"},
        {"WriteKey", [](CommandFrame& f) { return BuildWriteKeyFrame(f, kTo, kManKey); }, 0,
         "0B 01 0B 00 00 00 00 00 00 00 80 01 8D"},
        {"KeyRequest", [](CommandFrame& f) { return BuildKeyRequestFrame(f, kTo, kEight, 0x5A); }, 1,
         "0B 01 0C 01 02 03 04 05 06 07 08 5A 8B"},
        {"Indicators", [](CommandFrame& f) { return BuildIndicatorsFrame(f, kTo, kIndicators); }, 0,
         "12 01 0D 01 81 00 01 00 80 00 00 00 00 00 00 00 00 00 00 12"},
        {"Identify", [](CommandFrame& f) { return BuildIdentifyFrame(f, kTo, false); }, 1,
         "02 01 21 22"},
        {"IdentifyAssign", [](CommandFrame& f) { return BuildIdentifyFrame(f, kTo, true); }, 1,
         "02 01 0E 0F"},
        {"AssignBox", [](CommandFrame& f) { return BuildAssignBoxAddressFrame(f, kTo, 3); }, 0,
         "12 01 0F 0C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 1C"},
        {"Portable", [](CommandFrame& f) { return BuildPortableSettingsFrame(f, kTo, 2, 0x1234, 1); }, 0,
         "12 01 10 02 34 12 01 00 00 00 00 00 00 00 00 00 00 00 00 5A"},
        {"ReadStatus", [](CommandFrame& f) { return BuildReadStatusFrame(f, kTo, 2, 1, false); }, 1,
         "0A 01 11 02 01 00 00 00 00 00 00 15"},
        {"ReadStatusDontSwitch", [](CommandFrame& f) { return BuildReadStatusFrame(f, kTo, 2, 1, true); }, 1,
         "0A 01 11 FF 01 00 00 00 00 00 00 13"},
        {"SerialNumber", [](CommandFrame& f) { return BuildSerialNumberFrame(f, kTo, 1, 0x401000, 4, kEight, 2); }, 1,
         "22 01 12 01 00 10 40 00 04 01 02 03 04 05 06 07 08 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 8E"},
        {"StandaloneControl", [](CommandFrame& f) { return BuildStandaloneControlFrame(f, kTo, 1, 0); }, 0,
         "0A 01 13 01 00 00 00 00 00 00 00 15"},
        {"ReadStandaloneResult", [](CommandFrame& f) { return BuildReadStandaloneResultFrame(f, kTo, 5); }, 1,
         "0A 01 14 05 00 00 00 00 00 00 00 1A"},
        {"SetLinkSpeed", [](CommandFrame& f) { return BuildSetLinkSpeedFrame(f, kTo, 3, false); }, 0,
         "12 01 16 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 1A"},
        {"SetLinkSpeedStandalone", [](CommandFrame& f) { return BuildSetLinkSpeedFrame(f, kTo, 3, true); }, 0,
         "12 01 17 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 1B"},
        {"PeCommand", [](CommandFrame& f) { return BuildPeCommandFrame(f, kTo, kDeadBeef); }, 1,
         "06 01 1A DE AD BE EF 56"},
        {"SetWordAddress", [](CommandFrame& f) { return BuildSetWordAddressFrame(f, kTo, 0x2000); }, 0,
         "04 01 1F 00 20 40"},
        {"WriteSingleWord", [](CommandFrame& f) { return BuildWriteSingleWordFrame(f, kTo, 0xBEEF); }, 0,
         "04 01 20 EF BE CF"},
        {"ImageWordsLowBytes", [](CommandFrame& f) { return BuildWriteImageWordsFrame(f, kTo, WordDevice(), ResolvePic24Layout(WordDevice()), kImage, 1, 2); }, 0,
         "04 01 20 78 BC 56"},
        {"ImageWordsDspType0", [](CommandFrame& f) { return BuildWriteImageWordsFrame(f, kTo, Pic24Device(0), ResolvePic24Layout(Pic24Device(0)), kImage, 0, 4); }, 0,
         "06 01 20 34 12 78 56 36"},
        {"ImageWordsDspType1", [](CommandFrame& f) { return BuildWriteImageWordsFrame(f, kTo, Pic24Device(1), ResolvePic24Layout(Pic24Device(1)), kImage, 0, 2); }, 0,
         "04 01 20 34 78 CD"},
        {"ImageWordsDspType2", [](CommandFrame& f) { return BuildWriteImageWordsFrame(f, kTo, Pic24Device(2), ResolvePic24Layout(Pic24Device(2)), kImage, 0, 3); }, 0,
         "05 01 20 00 00 00 21"},
        {"ImageWordsTooLong", [](CommandFrame& f) { return BuildWriteImageWordsFrame(f, kTo, WordDevice(), ResolvePic24Layout(WordDevice()), kLongImage, 0, 196); }, 0,
         nullptr},
        {"DeviceFlags", [](CommandFrame& f) { return BuildDeviceFlagsFrame(f, kTo, FlagsDevice(), TargetMemory{}, true, 0); }, 0,
         "07 01 22 1E 20 0A 03 33 A1"},
        {"DeviceFlagsMode84", [](CommandFrame& f) { return BuildDeviceFlagsFrame(f, kTo, Mode84Device(), TargetMemory{}, false, 9); }, 0,
         "07 01 22 01 00 F4 00 09 22"},
        {"SetVoltages", [](CommandFrame& f) { return BuildSetVoltagesFrame(f, kTo, 0x8000, 13.0f, 0.5f, 0, 0); }, 0,
         "05 01 23 80 7E 14 37"},
        {"SetVoltagesCorrected", [](CommandFrame& f) { return BuildSetVoltagesFrame(f, kTo, 0x8000, 13.0f, 2.0f, -29, -49); }, 0,
         "05 01 23 79 7A 02 1A"},
        {"SetVoltagesOutOfRangeCorrections", [](CommandFrame& f) { return BuildSetVoltagesFrame(f, kTo, 0x8000, 13.0f, 1.0f, 30, 55); }, 0,
         "05 01 23 80 7E 01 24"},
        {"WordParameter", [](CommandFrame& f) { return BuildWordParameterFrame(f, kTo, 0x0102); }, 0,
         "04 01 24 02 01 28"},
        {"WriteDataBytes", [](CommandFrame& f) { return BuildWriteDataBytesFrame(f, kTo, k112233); }, 0,
         "05 01 25 11 22 33 8C"},
        {"ReadData", [](CommandFrame& f) { return BuildReadDataFrame(f, kTo); }, 1,
         "02 01 26 27"},
        {"ReadDataCount", [](CommandFrame& f) { return BuildReadDataCountFrame(f, kTo, 0x20); }, 1,
         "03 01 26 20 47"},
        {"Erase", [](CommandFrame& f) { return BuildEraseFrame(f, kTo, 5, kEraseBytes); }, 0,
         "42 01 29 05 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 5C"},
        {"WriteSettingByte", [](CommandFrame& f) { return BuildWriteSettingByteFrame(f, kTo, 2, 0xFE); }, 0,
         "04 01 2B 02 FE 2D"},
        {"ReadSettingByte", [](CommandFrame& f) { return BuildReadSettingByteFrame(f, kTo, 1); }, 1,
         "03 01 2C 01 2E"},
        {"TargetOptions", [](CommandFrame& f) { return BuildTargetOptionsFrame(f, kTo, OptionsDevice(), TargetMemory{}, OptionsSettings(0.5f), true, true, true, kSelfTest); }, 0,
         "12 01 2F 01 00 5E 01 2B 1E 32 04 09 08 07 06 00 00 00 00 2E"},
        {"TargetOptionsPlain", [](CommandFrame& f) { return BuildTargetOptionsFrame(f, kTo, OptionsDevice(), TargetMemory{}, OptionsSettings(2.0f, 0), false, false, false, kSelfTest); }, 0,
         "12 01 2F 01 00 00 00 22 1E 00 04 09 08 07 06 00 00 00 00 93"},
        {"ReadConfig", [](CommandFrame& f) { return BuildReadConfigFrame(f, kTo); }, 1,
         "02 01 30 31"},
        {"ReadConfigCount", [](CommandFrame& f) { return BuildReadConfigCountFrame(f, kTo, 4); }, 1,
         "03 01 30 04 35"},
        {"ReadSingleWord", [](CommandFrame& f) { return BuildReadSingleWordFrame(f, kTo, 7); }, 1,
         "0A 01 31 07 00 00 00 00 00 00 00 39"},
        {"EnterBoot", [](CommandFrame& f) { return BuildEnterBootFrame(f, kTo, 0x42); }, 0,
         "12 01 7F AA 55 42 00 00 00 00 00 00 00 00 00 00 00 00 00 C2"},
        {"LeaveBoot", [](CommandFrame& f) { return BuildLeaveBootFrame(f, kTo, true); }, 0,
         "12 01 80 55 AA 01 00 00 00 00 00 00 00 00 00 00 00 00 00 82"},
        {"BootAddress", [](CommandFrame& f) { return BuildBootAddressFrame(f, kTo, 0x12345); }, 0,
         "06 01 81 45 23 01 00 EB"},
        {"BootWrite", [](CommandFrame& f) { return BuildBootWriteFrame(f, kTo, k1020); }, 0,
         "04 01 82 10 20 B3"},
        {"BootRead", [](CommandFrame& f) { return BuildBootReadFrame(f, kTo, 0x40); }, 1,
         "03 01 83 40 C4"},
    };
    for (const GoldenRow& row : rows) {
        CommandFrame f;
        std::memset(f.bytes, 0xCC, sizeof f.bytes);  // stale bytes of an earlier frame
        if (row.wire == nullptr) {
            // Refusal shows both in the false result and in f[0] being zeroed over the 0xCC fill.
            EXPECT_FALSE(row.build(f)) << row.name;
            EXPECT_EQ(f[0], 0) << row.name;  // nothing the link would send
            continue;
        }
        ASSERT_TRUE(row.build(f)) << row.name;
        // Wire appends the library's checksum, so the whole frame is compared as it would be sent.
        EXPECT_EQ(ToHex(Wire(f)), row.wire) << row.name;
        EXPECT_EQ(f[kReplyFlagIndex], row.replyFlag) << row.name;
        // The checksum agrees with the rule written out apart from the library.
        const Bytes golden = Hex(row.wire);
        EXPECT_EQ(golden.back(),
                  kivlink_test::RuleSum(Bytes(golden.begin() + 1, golden.end() - 1), 0))
            << row.name;
    }
}

// A 195-byte payload gives a length byte of 197, the payload plus address and code. Every builder
// with a variable payload refuses 196.
TEST_F(CommandFramesTest, PayloadsUpTo195BytesFitAndLongerOnesAreRefused) {
    static const uint8_t data[300] = {};
    static const uint16_t image[300] = {};
    const std::function<bool(CommandFrame&, size_t)> builders[] = {
        [](CommandFrame& f, size_t n) { return BuildWriteWordsFrame(f, kTo, std::span(data, n), 0); },
        [](CommandFrame& f, size_t n) { return BuildWriteRamFrame(f, kTo, std::span(data, n)); },
        [](CommandFrame& f, size_t n) { return BuildPeCommandFrame(f, kTo, std::span(data, n)); },
        [](CommandFrame& f, size_t n) { return BuildWriteDataBytesFrame(f, kTo, std::span(data, n)); },
        [](CommandFrame& f, size_t n) { return BuildBootWriteFrame(f, kTo, std::span(data, n)); },
        [](CommandFrame& f, size_t n) { return BuildWriteImageWordsFrame(f, kTo, DeviceRecord{}, ResolvePic24Layout(DeviceRecord{}), image, 0, n); },
    };
    for (size_t i = 0; i < std::size(builders); ++i) {
        CommandFrame f{};
        ASSERT_TRUE(builders[i](f, 195)) << i;
        EXPECT_EQ(f[0], 197) << i;
        // Refilled so that anything the refused build writes can be told apart from the earlier
        // frame.
        std::memset(f.bytes, 0xCC, sizeof f.bytes);
        EXPECT_FALSE(builders[i](f, 196)) << i;
        EXPECT_EQ(f[0], 0) << i;  // nothing the link would send
        EXPECT_EQ(f[kReplyFlagIndex], 0xCC) << i;  // nothing written past the frame either
    }
}

// The wrappers take a signed count, so -1 is tried alongside counts past the 195-byte limit.
TEST_F(CommandFramesTest, WrappersRefuseNegativeAndOverLongCounts) {
    static uint16_t image[300] = {};
    static uint8_t bytes[300] = {};
    // Every source buffer holds 300 bytes, so 196 and 250 are refused by the frame limit alone,
    // not by a buffer running out.
    Frames().pmWrite = {bytes, sizeof bytes};
    Frames().idWrite = {bytes, sizeof bytes};
    Frames().dmWrite = {bytes, sizeof bytes};
    Frames().peCommand = {bytes, sizeof bytes};
    const std::function<bool(int)> wrappers[] = {
        [](int n) { return PutWriteWordsFrame(bytes, n); },
        [](int n) { return PutPmWriteWordsFrame(0, n); },
        [](int n) { return PutIdWriteWordsFrame(0, n); },
        [](int n) { return PutWriteRamFrame(0, n); },
        [](int n) { return PutPeCommandFrame(n); },
        [](int n) { return PutWriteDataBytesFrame(0, n); },
        [](int n) { return PutWriteImageWordsFrame(0, n, image, 300); },
    };
    for (size_t i = 0; i < std::size(wrappers); ++i) {
        ASSERT_TRUE(wrappers[i](195)) << i;
        EXPECT_EQ(Link().commandFrame[0], 197) << i;
        for (int n : {196, 250, -1}) {
            EXPECT_FALSE(wrappers[i](n)) << i << " " << n;
            // A refused wrapper leaves the link's frame with a zero length byte, so the earlier
            // 195-byte frame cannot go out again.
            EXPECT_EQ(Link().commandFrame[0], 0) << i << " " << n;
        }
    }
    // A null source is refused once there are bytes to read; with a count of 0 nothing is read and
    // the frame is built.
    EXPECT_FALSE(PutWriteWordsFrame(nullptr, 2));
    EXPECT_TRUE(PutWriteWordsFrame(nullptr, 0));
}

// Each Put wrapper must give the same frame as its builder called with the link's address byte,
// 0x25.
TEST_F(CommandFramesTest, WrappersBuildForTheLinksProgrammer) {
    Link().addressByte = 0x25;
    constexpr AddressByte box{0x25};
    struct Case {
        const char* name;
        std::function<bool()> put;
        std::function<bool(CommandFrame&)> build;
    };
    const Case cases[] = {
        {"Shutdown", [] { return PutShutdownFrame(); }, [](CommandFrame& f) { return BuildShutdownFrame(f, box); }},
        {"KeyRequest", [] { return PutKeyRequestFrame(kEight, 0x5A); },
         [](CommandFrame& f) { return BuildKeyRequestFrame(f, box, kEight, 0x5A); }},
        {"AssignBox", [] { return PutAssignBoxAddressFrame(9); },
         [](CommandFrame& f) { return BuildAssignBoxAddressFrame(f, box, 9); }},
        {"WriteWords", [] { return PutWriteWordsFrame(kWords, 4); },
         [](CommandFrame& f) { return BuildWriteWordsFrame(f, box, kWords, 0); }},
        {"SerialNumber", [] { return PutSerialNumberFrame(1, 0x401000, 4, kEight, 2); },
         [](CommandFrame& f) { return BuildSerialNumberFrame(f, box, 1, 0x401000, 4, kEight, 2); }},
    };
    for (const Case& c : cases) {
        CommandFrame expected{};
        ASSERT_TRUE(c.build(expected)) << c.name;
        // Stale bytes make any byte the wrapper fails to write show up in the comparison.
        std::memset(Link().commandFrame.bytes, 0xCC, kFrameSize);
        ASSERT_TRUE(c.put()) << c.name;
        // Wire is applied to both frames, so the checksums are compared as well.
        EXPECT_EQ(ToHex(Wire(Link().commandFrame)), ToHex(Wire(expected))) << c.name;
        EXPECT_EQ(Link().commandFrame[kReplyFlagIndex], expected[kReplyFlagIndex]) << c.name;
    }
    // PutSetAddressFrameAll fills the link's prefix frame, not its command frame, and still takes
    // the link's address.
    ASSERT_TRUE(PutSetAddressFrameAll(0x100));
    EXPECT_EQ(Link().prefixFrame[1], 0x25);
    // A serial number left out goes as zeros.
    ASSERT_TRUE(PutSerialNumberFrame(1, 0, 4, nullptr, 0));
    // Bytes 9 to 16 are where the eight serial bytes go, as kEight shows in the SerialNumber
    // golden row.
    EXPECT_EQ(ToHex(Bytes(Link().commandFrame.bytes + 9, Link().commandFrame.bytes + 17)),
              "00 00 00 00 00 00 00 00");
}

// kImage holds three words; a request is refused when the words it would read run past them.
TEST_F(CommandFramesTest, ImageWordsReadingPastTheImageAreRefused) {
    CommandFrame f{};
    EXPECT_FALSE(BuildWriteImageWordsFrame(f, kTo, DeviceRecord{}, ResolvePic24Layout(DeviceRecord{}), kImage, 2, 2));
    // With DspType 0 each word gives two payload bytes, as the golden row makes four bytes of two
    // words. Offset 1 with count 6 would need a fourth word, while count 4 reads only words 1 and
    // 2.
    EXPECT_FALSE(BuildWriteImageWordsFrame(f, kTo, Pic24Device(0), ResolvePic24Layout(Pic24Device(0)), kImage, 1, 6));
    EXPECT_TRUE(BuildWriteImageWordsFrame(f, kTo, Pic24Device(0), ResolvePic24Layout(Pic24Device(0)), kImage, 1, 4));
    // Types without a payload read no image at all.
    EXPECT_TRUE(BuildWriteImageWordsFrame(f, kTo, Pic24Device(7), ResolvePic24Layout(Pic24Device(7)), {}, 0, 4));
}

// The pending flag puts the first-block bit into byte 11 of one set-address frame only, and that
// frame clears the flag.
TEST_F(CommandFramesTest, FirstBlockBitRidesOnlyOnTheFirstSetAddressAfterTheFlag) {
    Frames().firstBlockPending = true;
    ASSERT_TRUE(PutSetAddressFrame(0x100));
    EXPECT_EQ(Link().commandFrame[11], 1);
    EXPECT_FALSE(Frames().firstBlockPending);
    ASSERT_TRUE(PutSetAddressFrame(0x200));
    EXPECT_EQ(Link().commandFrame[11], 0);
}

// The address goes little-endian into bytes 3 to 6, and the device's four key bytes follow at 7 to
// 10.
TEST_F(CommandFramesTest, SetAddressCarriesTheDeviceKeyBytes) {
    DeviceRecord d{};
    d.KeyByte0 = 0x4D;
    d.KeyByte1 = 0x43;
    d.KeyByte2 = 0x48;
    d.KeyByte3 = 0x50;
    kiv::Run().device = &d;
    ASSERT_TRUE(PutSetAddressFrameAll(0x00010203));
    EXPECT_TRUE(Link().prefixArmed);
    EXPECT_EQ(ToHex(Bytes(Link().prefixFrame.bytes + 3, Link().prefixFrame.bytes + 11)),
              "03 02 01 00 4D 43 48 50");
}

// The key comes from the run's settings. Byte 11 is 0 while all eight key bytes are zero and 1
// once any of them is set.
TEST_F(CommandFramesTest, WriteKeyFlagsAnAllZeroKeyWithZero) {
    ASSERT_TRUE(PutWriteKeyFrame());
    EXPECT_EQ(Link().commandFrame[11], 0);
    // One non-zero byte in the middle of the key is enough.
    settings_.ManKey[3] = 0x10;
    ASSERT_TRUE(PutWriteKeyFrame());
    EXPECT_EQ(Link().commandFrame[11], 1);
}

// A setting changed after the run took its copy reaches none of the frames
// that carry settings: the voltages, the target options, the mode
// parameters, the manufacturer's key and the status request.
TEST_F(CommandFramesTest, SettingsChangedInForceDuringARunReachNoFrame) {
    // settings_ is the run's copy; only the live record is changed below.
    settings_.Vpp = 13.0f;
    settings_.VddToVpp = 2.0f;
    // The first 24 bytes, which are enough for every frame tried here.
    const auto frame = [] { return std::vector<uint8_t>(Link().commandFrame.bytes, Link().commandFrame.bytes + 24); };
    const std::function<bool()> puts[] = {
        [] { return PutSetVoltagesFrame(0x8000); },
        [] { return PutTargetOptionsFrame(false, false); },
        [] { return PutModeParametersFrame(false, 0); },
        [] { return PutWriteKeyFrame(); },
        [] { return PutReadStatusFrame(2, 0); },
    };
    for (size_t i = 0; i < std::size(puts); ++i) {
        // Each frame starts from freshly reset live settings, so the changes below are the only
        // difference between the two builds.
        ResetLiveSettings();
        ASSERT_TRUE(puts[i]()) << i;
        const auto before = frame();
        KivSettings& live = LiveSettings();
        live.Vpp = 9.0f;
        live.VddToVpp = 0.5f;
        live.VddOff = 3.0f;
        live.Preferences = 0xFFFF;
        live.PowerFromTarget = 1;
        live.TargetClockDataSpeed = 7;
        live.ManKey[0] = 0x5A;
        live.DontSwitchEnvByPc = 1;
        ASSERT_TRUE(puts[i]()) << i;
        // Identical bytes mean the frame read the run's copy both times.
        EXPECT_EQ(frame(), before) << "frame " << i << " read the settings in force";
    }
}

// With DontSwitchEnvByPc set, the environment byte goes out as 0xFF whatever environment was asked
// for. With it cleared, the environment and the second argument go out as given.
TEST_F(CommandFramesTest, ReadStatusAsksForNoEnvironmentWhenTheSettingSaysSo) {
    for (uint8_t env : {0, 3, 5}) {
        settings_.DontSwitchEnvByPc = 1;
        ASSERT_TRUE(PutReadStatusFrame(env, 0));
        EXPECT_EQ(Link().commandFrame[3], 0xFF);
        settings_.DontSwitchEnvByPc = 0;
        ASSERT_TRUE(PutReadStatusFrame(env, 1));
        EXPECT_EQ(Link().commandFrame[3], env);
        EXPECT_EQ(Link().commandFrame[4], 1);
    }
}

// Vdd corrections count only from -29 to 29 and Vpp corrections only from -49 to 49; outside those
// ranges the byte keeps its uncorrected value. Small in-range values such as -3 and 9 also leave
// it unchanged.
TEST_F(CommandFramesTest, VoltageCorrectionsApplyOnlyWithinTheirRanges) {
    struct Case {
        int8_t vdd;
        int8_t vpp;
        uint8_t byte3;
        uint8_t byte4;
    };
    const Case cases[] = {
        {-30, 0, 0x80, 0x7E}, {30, 0, 0x80, 0x7E},  {-29, 0, 0x79, 0x7E}, {29, 0, 0x87, 0x7E},
        {-3, 0, 0x80, 0x7E},  {0, 55, 0x80, 0x7E},  {0, -50, 0x80, 0x7E}, {0, 49, 0x80, 0x82},
        {0, -49, 0x80, 0x7A}, {0, 9, 0x80, 0x7E},
    };
    // Vpp and the delay are fixed so that only the two correction bytes vary between cases.
    settings_.Vpp = 13.0f;
    settings_.VddToVpp = 2.0f;
    for (const Case& c : cases) {
        // Byte 2 of the programmer's setting bytes is the Vdd correction and byte 3 the Vpp one,
        // both read as signed.
        ProgrammerSettingBytes()[2] = static_cast<uint8_t>(c.vdd);
        ProgrammerSettingBytes()[3] = static_cast<uint8_t>(c.vpp);
        ASSERT_TRUE(PutSetVoltagesFrame(0x8000));
        EXPECT_EQ(Link().commandFrame[3], c.byte3) << int(c.vdd);
        EXPECT_EQ(Link().commandFrame[4], c.byte4) << int(c.vpp);
    }
}

// The same 0.5 setting is written as 20 in the voltages frame and as 50 in the target options,
// while 1.0 gives 1 and 0.
TEST_F(CommandFramesTest, HalfMillisecondDelayGoesOutAs20ThenAs50) {
    settings_.VddToVpp = 0.5f;
    ASSERT_TRUE(PutSetVoltagesFrame(0x8000));
    EXPECT_EQ(Link().commandFrame[5], 20);
    ASSERT_TRUE(PutTargetOptionsFrame(false, false));
    EXPECT_EQ(Link().commandFrame[9], 50);

    settings_.VddToVpp = 1.0f;
    ASSERT_TRUE(PutSetVoltagesFrame(0x8000));
    EXPECT_EQ(Link().commandFrame[5], 1);
    ASSERT_TRUE(PutTargetOptionsFrame(false, false));
    EXPECT_EQ(Link().commandFrame[9], 0);
}

// Bit 0 of byte 7 is set only when all three conditions hold: preference 0x20, the programmer's
// option-type bit 1 and the device's Mode84. Each later case clears one of them.
TEST_F(CommandFramesTest, LowVoltageBitNeedsPreferenceProgrammerAndDevice) {
    DeviceRecord d{};
    kiv::Run().device = &d;
    struct Case {
        uint16_t preferences;
        uint8_t optionTypeBit1;
        uint32_t mode84;
        uint8_t bit;
    };
    for (const Case& c : {Case{0x20, 1, 1, 1}, Case{0, 1, 1, 0}, Case{0x20, 0, 1, 0}, Case{0x20, 1, 0, 0}}) {
        settings_.Preferences = c.preferences;
        LiveProgrammerInfo().optionTypeBit1 = c.optionTypeBit1;
        d.Mode84 = c.mode84;
        ASSERT_TRUE(PutTargetOptionsFrame(false, false));
        EXPECT_EQ(Link().commandFrame[7] & 1, c.bit);
    }
}

// Byte 7 of the target options carries the record's family flags as bits:
// 0x10 PIC18, 0x20 dsPIC/PIC24, 0x40 serial flash, 0x80 PIC32. An
// environment goes into the programmer's own serial flash: 0x40 rides beside
// the device's own bits, and the device flags lose their parity bit, for
// every family alike.
TEST_F(CommandFramesTest, FamilyBitsComeFromTheRecordAndTheProgrammersFlashAddsTheSerialFlashBit) {
    struct Case {
        const char* family;
        uint32_t DeviceRecord::*flag;  // nullptr: no family flag
        uint8_t ownBits;
    };
    const Case cases[] = {
        {"midrange", nullptr, 0x00},
        {"PIC18", &DeviceRecord::bPic18F, 0x10},
        {"dsPIC/PIC24", &DeviceRecord::bDsPic, 0x20},
        {"serial flash", &DeviceRecord::bIntAt45, 0x40},
        {"PIC32", &DeviceRecord::bPosPmCnt, 0x80},
        {"serial EEPROM", &DeviceRecord::I2cProg, 0x00},
        {"encoder", &DeviceRecord::KeeProg, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        DeviceRecord d{};
        d.Shift18 = 1;
        // The serial-EEPROM and encoder flags are set to 0x80, not 1, and still add no family bit.
        if (c.flag == &DeviceRecord::I2cProg || c.flag == &DeviceRecord::KeeProg) d.*c.flag = 0x80;
        else if (c.flag != nullptr) d.*c.flag = 1;
        for (const bool programmerFlash : {false, true}) {
            SCOPED_TRACE(programmerFlash ? "programmer's flash" : "device");
            // The single field chooses the programmer's own flash over the device as the target.
            const TargetMemory target{programmerFlash};
            CommandFrame options{}, flags{};
            ASSERT_TRUE(BuildTargetOptionsFrame(options, kTo, d, target, OptionsSettings(2.0f, 0), false, false,
                                                true, kSelfTest));
            // 0x08 is set in every case with these arguments, and the family bit and the flash bit
            // are ORed on top of it.
            const uint8_t expected = static_cast<uint8_t>(0x08 | c.ownBits | (programmerFlash ? 0x40 : 0x00));
            EXPECT_EQ(options[7], expected);
            ASSERT_TRUE(BuildDeviceFlagsFrame(flags, kTo, d, target, false, 0));
            // The device flags keep bit 0x04 when the device is the target and lose it for the
            // programmer's flash.
            EXPECT_EQ(flags[3] & 0x04, programmerFlash ? 0 : 0x04);
        }
    }
}

// Command 33 is used normally and 14 while addresses are being assigned; both ask for an answer.
TEST_F(CommandFramesTest, IdentifyIsCommand14WhileAddressesAreAssigned) {
    ASSERT_TRUE(PutIdentifyFrame());
    EXPECT_EQ(Link().commandFrame[2], 33);
    Link().addressAssignment = true;
    ASSERT_TRUE(PutIdentifyFrame());
    EXPECT_EQ(Link().commandFrame[2], 14);
    EXPECT_EQ(Link().commandFrame[kReplyFlagIndex], 1);
}

// Config word 1 goes out through EncodeWordParity with the device's Shift18 of 1, low byte in byte
// 3 and high byte in byte 4.
TEST_F(CommandFramesTest, ConfigWordGoesOutThroughTheParityCoder) {
    DeviceRecord d{};
    d.Shift18 = 1;
    kiv::Run().device = &d;
    Frames().outgoingConfigWords[1] = 0x3FFF;
    ASSERT_TRUE(PutConfigWordFrame(1));
    EXPECT_EQ(Link().commandFrame[3] | Link().commandFrame[4] << 8, EncodeWordParity(0x3FFF, 1));
    // Indices run from 0 to 13, so 14 and -1 are refused.
    EXPECT_FALSE(PutConfigWordFrame(14));
    EXPECT_FALSE(PutConfigWordFrame(-1));
}

// With shift 1 the word moves up two bits, and the parity bits fill bits 0 and 1. For 0x0001 that
// gives 0x0004, plus bit 0 for the single one in the even bits and bit 1 for the zero ones in the
// odd bits: 0x0007.
TEST(WordParity, TwoParityBitsBelowTheShiftedWord) {
    struct Case {
        uint16_t word;
        uint16_t coded;
    };
    // bit 0: odd number of ones in the even bits; bit 1: even number in the odd bits.
    for (const Case& c : {Case{0x0000, 0x0002}, Case{0x0001, 0x0007}, Case{0x0002, 0x0008},
                          Case{0x3FFF, 0xFFFD}, Case{0x1234, 0x48D3}}) {
        EXPECT_EQ(EncodeWordParity(c.word, 1), c.coded) << std::hex << c.word;
        // Shift 0 returns the word unchanged.
        EXPECT_EQ(EncodeWordParity(c.word, 0), c.word);
    }
}

// Each pm byte holds its own index, so byte 3 of the frame shows which image byte came first.
TEST_F(CommandFramesTest, WrappersTakingImageOffsetsStayInsideTheImage) {
    uint8_t pm[64] = {};
    for (int i = 0; i < 64; ++i) pm[i] = static_cast<uint8_t>(i);
    Frames().pmWrite = {pm, sizeof pm};
    Frames().dmWrite = {pm, sizeof pm};
    // 60 + 4 ends exactly at the end of the 64-byte image; 62 + 4 would run two bytes past and is
    // refused with a zero length byte.
    EXPECT_TRUE(PutPmWriteWordsFrame(60, 4));
    EXPECT_EQ(Link().commandFrame[3], 60);
    EXPECT_FALSE(PutPmWriteWordsFrame(62, 4));
    EXPECT_EQ(Link().commandFrame[0], 0);
    EXPECT_FALSE(PutIdWriteWordsFrame(0, 2));  // no ID image
    // 64 bytes from offset 0 fit the data image; from offset 1 they do not.
    EXPECT_TRUE(PutWriteDataBytesFrame(0, 64));
    EXPECT_FALSE(PutWriteDataBytesFrame(1, 64));
    // The RAM source is checked against 256 bytes: 61 + 195 is 256 and fits, while 62 + 195 is 257
    // and is refused.
    EXPECT_TRUE(PutWriteRamFrame(61, 195));
    EXPECT_FALSE(PutWriteRamFrame(62, 195));
    EXPECT_FALSE(PutPeCommandFrame(4));  // no PE command buffer
}

// reply[0] is the count of reply bytes that follow. The copy routines check both their source and
// their destination.
TEST_F(CommandFramesTest, CopyRoutinesMoveOnlyWhatFitsBothSides) {
    uint8_t pmRead[8] = {};
    uint8_t pmWrite[8] = {};
    Frames().pmRead = {pmRead, sizeof pmRead};
    Frames().pmWrite = {pmWrite, sizeof pmWrite};
    Link().reply[0] = 6;
    for (int i = 1; i <= 6; ++i) Link().reply[i] = static_cast<uint8_t>(0xA0 + i);

    EXPECT_TRUE(StoreReplyInPmRead(2, 6));
    EXPECT_EQ(ToHex(Bytes(pmRead, pmRead + 8)), "00 00 A1 A2 A3 A4 A5 A6");
    // Offset 6 leaves room for two of the six bytes. Those two are still written, as the next line
    // shows, but the result is false.
    EXPECT_FALSE(StoreReplyInPmRead(6, 6));  // two fit, the rest is refused
    EXPECT_EQ(ToHex(Bytes(pmRead, pmRead + 8)), "00 00 A1 A2 A3 A4 A1 A2");
    // Offset 100 is past the 8-byte buffer.
    EXPECT_FALSE(StoreReplyInPmRead(100, 1));

    // Copies pmRead[4..7] to the same place in the program image.
    EXPECT_TRUE(CopyPmReadToImage(4, 4));
    EXPECT_EQ(ToHex(Bytes(pmWrite, pmWrite + 8)), "00 00 00 00 A3 A4 A1 A2");
    // The send buffer takes its bytes from the program image, so its first byte is pmWrite[4]; 4 +
    // 5 would read past its 8 bytes.
    EXPECT_TRUE(CopyPmToSendBuffer(4, 4));
    EXPECT_EQ(Frames().outgoingBytes[0], 0xA3);
    EXPECT_FALSE(CopyPmToSendBuffer(4, 5));

    // The RAM read buffer holds 256 bytes: offset 250 with 6 bytes ends at index 255, while offset
    // 251 would need index 256.
    EXPECT_TRUE(StoreReplyInRamReadBuffer(250, 6));
    EXPECT_EQ(kiv::Run().results.ramRead[255], 0xA6);
    EXPECT_FALSE(StoreReplyInRamReadBuffer(251, 6));
    EXPECT_FALSE(StoreReplyInDmRead(0, 1));  // no data-memory image
}

// Without b18Jof18F each reply byte becomes one config word; with it set to 2, bytes pair up low
// byte first.
TEST_F(CommandFramesTest, ConfigWordsFromReplyByteWiseOrInSixteenBitMode) {
    DeviceRecord d{};
    kiv::Run().device = &d;
    Link().reply[0] = 4;
    Link().reply[1] = 0x11;
    Link().reply[2] = 0x22;
    Link().reply[3] = 0x33;
    Link().reply[4] = 0x44;
    StoreReplyConfigWords(4);
    EXPECT_EQ(Frames().configWords[0], 0x11);
    EXPECT_EQ(Frames().configWords[3], 0x44);
    d.b18Jof18F = 2;
    StoreReplyConfigWords(4);
    EXPECT_EQ(Frames().configWords[0], 0x2211);
    EXPECT_EQ(Frames().configWords[1], 0x4433);

    LoadConfigWordsToSend();
    // In 16-bit mode, 4 bytes come from two words, low byte first. Back in 8-bit mode each word
    // gives only its low byte, so 2 bytes come from words 0 and 1.
    PutConfigWordsToSend(4);
    EXPECT_EQ(ToHex(Bytes(Frames().outgoingBytes, Frames().outgoingBytes + 4)), "11 22 33 44");
    d.b18Jof18F = 0;
    PutConfigWordsToSend(2);
    EXPECT_EQ(ToHex(Bytes(Frames().outgoingBytes, Frames().outgoingBytes + 2)), "11 33");
    // Even in 8-bit mode this sends both bytes of a word, so 2 bytes are word 0's.
    PutConfigPairsToSend(2);
    EXPECT_EQ(ToHex(Bytes(Frames().outgoingBytes, Frames().outgoingBytes + 2)), "11 22");
    // The two bytes of word 1.
    PutConfigWordBytes(1);
    EXPECT_EQ(ToHex(Bytes(Frames().outgoingBytes, Frames().outgoingBytes + 2)), "33 44");

    // More bytes than fourteen words hold: the rest is not written anywhere.
    StoreReplyConfigBytes(190);
    StoreReplyConfigPairs(190);
    PutConfigBytesToSend(1000);
}

// Each three-byte group after the reply's first data byte gives one word from its first two bytes,
// low byte first. FuQuan sets how many words are read.
TEST_F(CommandFramesTest, ConfigTriplesCutToEightBitsForDspType8) {
    DeviceRecord d{};
    d.FuQuan = 2;
    Pic24Layout layout = ResolvePic24Layout(d);
    kiv::Run().device = &d;
    kiv::Run().layout = &layout;
    const uint8_t reply[] = {7, 0xFF, 0x34, 0x12, 0x00, 0x78, 0x56, 0x00};
    std::memcpy(Link().reply, reply, sizeof reply);
    StoreReplyConfigTriples(1);
    EXPECT_EQ(Frames().configWords[0], 0x1234);
    EXPECT_EQ(Frames().configWords[1], 0x5678);
    d.DspType = 8;
    // Run().layout points at this local, so reassigning it is enough for the next call to see
    // DspType 8, which keeps only 0x34 of 0x1234.
    layout = ResolvePic24Layout(d);
    StoreReplyConfigTriples(1);
    EXPECT_EQ(Frames().configWords[0], 0x34);
    d.FuQuan = 200;  // more words than the buffer holds
    StoreReplyConfigTriples(190);
}

// LoadFirstConfigWords copies FuQuan words and leaves the next one zero. The bit-7 test looks at
// bit 15 of word 0: 0x7F11 has it clear and gives 1, while 0x8000 has it set and gives 0.
TEST_F(CommandFramesTest, FirstConfigWordsAndTheBit7Test) {
    DeviceRecord d{};
    d.FuQuan = 1;
    kiv::Run().device = &d;
    SetConfigWord(0, 0x7F11);
    SetConfigWord(1, 0x2222);
    SetConfigWord(14, 0xFFFF);  // outside: ignored
    LoadFirstConfigWords();
    EXPECT_EQ(Frames().outgoingConfigWords[0], 0x7F11);
    EXPECT_EQ(Frames().outgoingConfigWords[1], 0);
    d.FuQuan = 2;
    LoadFirstConfigWords();
    EXPECT_EQ(Frames().outgoingConfigWords[1], 0x2222);
    EXPECT_EQ(TestConfigByte1Bit7Clear(), 1);
    SetConfigWord(0, 0x8000);
    EXPECT_EQ(TestConfigByte1Bit7Clear(), 0);
}

// With DmSize and IdSize zero nothing is copied; once they are set, copies are clipped to the
// images.
TEST_F(CommandFramesTest, DataAndIdImagesAreCopiedOnlyWhenTheDeviceHasThem) {
    DeviceRecord d{};
    kiv::Run().device = &d;
    uint8_t dmRead[4] = {1, 2, 3, 4}, dmWrite[4] = {};
    uint8_t idRead[4] = {5, 6, 7, 8}, idWrite[4] = {};
    Frames().dmRead = {dmRead, 4};
    Frames().dmWrite = {dmWrite, 4};
    Frames().idRead = {idRead, 4};
    Frames().idWrite = {idWrite, 4};
    CopyDmReadToImage(0, 4);
    CopyIdReadToImage();
    EXPECT_EQ(dmWrite[0], 0);
    EXPECT_EQ(idWrite[0], 0);
    d.DmSize = 4;
    d.IdSize = 4;
    // Offset 1 with count 8 copies only bytes 1 to 3, and byte 0 stays zero.
    CopyDmReadToImage(1, 8);
    CopyIdReadToImage();
    EXPECT_EQ(ToHex(Bytes(dmWrite, dmWrite + 4)), "00 02 03 04");
    EXPECT_EQ(ToHex(Bytes(idWrite, idWrite + 4)), "05 06 07 08");
    SetDmReadByte(3, 0x99);
    SetDmReadByte(4, 0x99);  // outside: ignored
    EXPECT_EQ(dmRead[3], 0x99);
}

}  // namespace

namespace {

// The result compares config word 1 with the first setting of the fuse built below, inside both
// that fuse's mask and CsMaskFu.
TEST_F(CommandFramesTest, CodeProtectionReadsTheCpFuseWord) {
    DeviceRecord d{};
    d.CsMaskFu = 0x3FFF;
    kiv::Run().device = &d;
    EXPECT_EQ(IsCodeProtected(), 0);  // no fuse set at all

    FuseSetRecord* set = CreateFuseSet();
    ASSERT_NE(set, nullptr);
    auto* cp = new FuseDescriptor{};
    cp->word = 1;
    cp->nameRow = 4;  // "CP:"
    cp->settingCount = 2;
    cp->settingValues[0] = 0xFFCF;  // the first setting: both bits clear
    cp->settingValues[1] = 0xFFFF & ~0x30;
    cp->mask = 0x0030;
    ASSERT_NE(ListAppend(set->fuses, cp), nullptr);
    d.FuseSet = set;

    struct Case {
        uint16_t word1;
        uint32_t csMask;
        int expected;
    };
    // Non-zero when the word differs from the first setting inside both masks.
    for (const Case& c : {Case{0x3FCF, 0x3FFF, 0}, Case{0x3FFF, 0x3FFF, 1}, Case{0x3FDF, 0x3FFF, 1},
                          Case{0x3FFF, 0x3F0F, 0}}) {
        // 0x3FCF & 0x30 is 0, the same as in the first setting, so the result is 0. 0x3FFF gives
        // 0x30 and 0x3FDF gives 0x10, both different, so 1. With CsMaskFu 0x3F0F the bits 0x30
        // fall outside it, nothing is compared, and the result is 0.
        SetConfigWord(1, c.word1);
        d.CsMaskFu = c.csMask;
        EXPECT_EQ(IsCodeProtected(), c.expected) << std::hex << c.word1;
    }
    // Word 20 lies outside the config words, so the fuse is ignored and the result is 0.
    cp->word = 20;  // a word the buffer does not hold
    EXPECT_EQ(IsCodeProtected(), 0);
    FreeFuseSet(set);
}

}  // namespace
