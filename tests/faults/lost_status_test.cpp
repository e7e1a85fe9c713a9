// The status byte of a write frame lost on the line after its acknowledge,
// for a part of every family: the programmer wrote the block, the PC waits
// out the long wait given after an acknowledge (15 s), and sends the frame
// again behind the address frame that sets the pointer back to where the
// block began, so that the block is written over with the same words and not
// one block on; the run goes on and ends 0 with the part a run without the
// fault leaves. Every family's writes stand behind such an address (a write
// with none would not be sent twice: tests/link/command_effects_test.cpp).
// The runs count the wait on a clock that moves only when the library
// sleeps, so no test waits for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fault_runs.h"
#include "kiv_api.h"
#include "platform/clock.h"
#include "test_folder.h"

namespace {

using kivtest::FaultDevice;
using kivtest::ImageLayout;
using kivtest::Operation;

constexpr int kWriteWords = 2;
constexpr int kSetAddress = 1;
constexpr int kSetWordAddress = 31;
constexpr uint16_t kCheckCalibration = 0x100;  // preference: refuse a part without its calibration word
constexpr const char* kEncoderConfig = "FixedSeed = 1\nFixedDiscriminationBits = 1\nExtendedSerialNumber = 0\n";

struct Row {
    const char* family;
    FaultDevice device;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.device.name; }

const Row kRows[] = {
    {"baseline", {"PIC12F509", 205, ImageLayout::Fixture, "families/pic12f509.asm"}},
    {"midrange", kivtest::kPic16F877A},
    {"enhanced midrange", {"PIC16F1827", 285, ImageLayout::Fixture, "families/pic16f1827.asm"}},
    {"PIC18", kivtest::kPic18F452},
    {"PIC18 J", {"PIC18F46J50", 517, ImageLayout::Fixture, "families/pic18f46j50.asm"}},
    {"dsPIC30F", kivtest::kDsPic30F2010},
    {"dsPIC33F", kivtest::kDsPic33FJ128GP802},
    {"PIC24FJ", {"PIC24FJ64GA002", 745, ImageLayout::Fixture, "conformance/pic24fj64ga002.hex"}},
    {"dsPIC33E", {"dsPIC33EP64MC502", 872, ImageLayout::Fixture, "conformance/dspic33ep64mc202.hex"}},
    {"PIC32MX", kivtest::kPic32MX250F128B},
    {"serial EEPROM", kivtest::k24LC256},
    {"serial flash", kivtest::kAt45Db081},
    {"encoder", {"HCS301", 1081, ImageLayout::Fixture, "conformance/hcs301.hex", kEncoderConfig}},
};

// The 1-based numbers of the frames of a command in the last run's log.
std::vector<uint64_t> FramesOf(const std::vector<int>& commands, int command) {
    std::vector<uint64_t> frames;
    for (size_t i = 0; i < commands.size(); ++i)
        if (commands[i] == command) frames.push_back(i + 1);
    return frames;
}

int32_t KIV_CALL AcceptEveryBox(const char*, const char*, uint32_t) { return 1; }

// A programmer that holds a manufacturer's key, as one given it earlier
// (command 11: the key and its "set" byte), for the encoder's key words.
void StoreManufacturerKey(kivemu::Emulator& emu) {
    std::vector<uint8_t> frame = {0x0B, 0x01, 0x0B, 0x21, 0x43, 0x65, 0x87, 0x12, 0x34, 0x56, 0x78, 1};
    unsigned sum = 0;
    for (size_t i = 1; i < frame.size(); ++i) {
        sum += frame[i];
        if (sum > 0xFF) sum = (sum & 0xFF) + 1;  // the carry goes round
    }
    frame.push_back(static_cast<uint8_t>(sum));
    ASSERT_EQ(emu.Serve(frame, 115200).bytes, (std::vector<uint8_t>{0x55, 0x11}));
}

kivemu::FaultRule LostStatusAt(uint64_t frame) {
    kivemu::FaultRule rule;
    rule.kind = kivemu::FaultKind::Drop;
    rule.side = kivemu::FaultSide::Answer;
    rule.trigger = kivemu::FaultTrigger::Frame;
    rule.at = frame;
    rule.index = 1;  // the byte after the acknowledge
    return rule;
}

class LostStatusOfAWrite : public kivtest::FolderTest, public ::testing::WithParamInterface<Row> {};

TEST_P(LostStatusOfAWrite, IsSentAgainBehindItsAddressOrFailsNamingTheFrame) {
    const Row& row = GetParam();
    kivtest::FaultRuns runs(dir_, 45, row.device);
    ASSERT_EQ(runs.StartError(), "");
    KivInstallCBMessageBox(AcceptEveryBox);
    // Each run starts from a bulk-erased part, which has lost its calibration
    // word: a baseline part is not to be refused for that.
    KivSetPreferences(static_cast<uint16_t>(KivGetPreferences() & ~kCheckCalibration));
    runs.Emulator().SetLogLimit(1u << 22);  // every frame of the longest run, so that frame numbers hold
    if (row.device.config == kEncoderConfig) StoreManufacturerKey(runs.Emulator());
    // The first run after the port opened learns what the programmer
    // answers; the second is the one each fault run repeats frame by frame.
    ASSERT_EQ(runs.Run(Operation::Program).result, 0) << KivGetLastMessage();
    const kivtest::RunResult clean = runs.Run(Operation::Program);
    ASSERT_EQ(clean.result, 0) << KivGetLastMessage();
    // What a run without the fault leaves in the part (a file the toolchains
    // wrote may set bits the part does not keep; an encoder's key words come
    // from the programmer).
    const kivtest::Image programmed = runs.Emulator().DumpImage();
    const std::vector<uint64_t> writes = FramesOf(runs.LastCommands(), kWriteWords);
    ASSERT_FALSE(writes.empty()) << row.device.name << " sends no write frame";
    // The first write frame of each run of them (program memory, ID
    // locations, configuration, a calibration word put back ...) and one from
    // the middle of all.
    std::vector<uint64_t> places;
    for (size_t i = 0; i < writes.size(); ++i)
        if (i == 0 || writes[i - 1] + 1 != writes[i] || i == writes.size() / 2) places.push_back(writes[i]);
    for (const uint64_t frame : places) {
        const uint64_t started = kiv::CurrentClock().NowMs();
        const kivtest::RunResult r = runs.Run(Operation::Program, {LostStatusAt(frame)});
        const double seconds = static_cast<double>(kiv::CurrentClock().NowMs() - started) / 1000.0;
        const std::string message = KivGetLastMessage();
        const std::vector<int> heard = runs.LastCommands();
        // What the programmer heard after the frame whose status was lost.
        ASSERT_GE(heard.size(), frame);
        EXPECT_EQ(heard[frame - 1], kWriteWords);
        std::string after;
        for (size_t i = frame; i < heard.size() && i < frame + 2; ++i) after += std::to_string(heard[i]) + " ";
        std::printf("%-18s %-18s frame %6llu: %d after %5.1f s (clock), then %s| %s\n", row.family,
                    row.device.name, static_cast<unsigned long long>(frame), r.result, seconds, after.c_str(),
                    r.result == 0 ? "" : message.c_str());
        EXPECT_EQ(r.result, 0) << message;
        EXPECT_TRUE(runs.Emulator().DumpImage() == programmed) << "the part differs from a run without the fault";
        // The frame went again, behind the address frame of its block.
        ASSERT_GE(heard.size(), frame + 2);
        EXPECT_TRUE(heard[frame] == kSetAddress || heard[frame] == kSetWordAddress) << after;
        EXPECT_EQ(heard[frame + 1], kWriteWords) << after;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, LostStatusOfAWrite, ::testing::ValuesIn(kRows), [](const auto& info) {
    std::string name = info.param.device.name;
    for (char& c : name)
        if (c == '_') c = 'x';
    return name;
});

}  // namespace
