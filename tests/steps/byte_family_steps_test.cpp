// The memory steps of the PIC18 family and the I2C serial EEPROMs against the
// emulated target: the frames they send, in order, and what the target holds
// afterwards; and the block rules that keep a block inside a page and a frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/builtin/builtin.h"
#include "device/current_device.h"
#include "emulator_fixture.h"
#include "engine/selection.h"
#include "frames/command_frames.h"
#include "link/link.h"
#include "link/programmer_info.h"
#include "platform/library_state.h"
#include "steps/general_steps.h"
#include "steps/pic18_steps.h"
#include "steps/serial_eeprom_steps.h"
#include "steps/step_dispatcher.h"
#include "steps/step_helpers.h"
#include "steps/step_types.h"

namespace steps_test {
namespace {

// Device numbers passed to UseDevice along with the part's name; the test names pair each with its
// part.
constexpr uint32_t kPic18F452 = 445;
constexpr uint32_t kPic18F45J10 = 512;
constexpr uint32_t k24LC16B = 1132;
constexpr uint32_t k24LC256 = 1135;

// Each test gets the emulator fixture's set-up first, and then the built-in device database is
// registered on top of it.
class ByteFamilyStepsTest : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        kiv::RegisterBuiltinDatabase();
    }

    // The range is inclusive. For example, 0x0F0..0x10F covers 32 bytes, and the tests check both
    // of those ends and the erased bytes just outside them.
    void SetPmRange(uint32_t start, uint32_t end) { kiv::GeneralSteps().ranges.pm = {start, end}; }

    std::vector<uint16_t> Run(uint16_t code) { return RunSteps(code, 5000); }

    // Fills the image with (address * 7 + 3) cut to a byte, so neighbouring bytes differ and a
    // byte written to the wrong place shows up. For example, 0x100 gives 0x703, which stores as
    // 0x03. Filling stops at the end of the image.
    void FillPm(uint32_t from, uint32_t count) {
        auto& pm = kiv::Images().pm;
        for (uint32_t i = 0; i < count && from + i < pm.size(); ++i)
            pm[from + i] = static_cast<uint8_t>((from + i) * 7 + 3);
    }

    // A failed Peek is recorded as a non-fatal failure, and the byte then reads as 0. Only the low
    // byte of the peeked cell is returned.
    uint8_t TargetByte(kivemu::Memory m, uint32_t index) {
        uint16_t v = 0;
        EXPECT_TRUE(emu_->Peek(m, index, &v));
        return static_cast<uint8_t>(v);
    }
};

// ---- Serial EEPROM ------------------------------------------------------------

TEST_F(ByteFamilyStepsTest, I2cRangeAcrossA256ByteBlockGoesInPagesWithTheControlByteBeforeTheBlockAt0x100) {
    UseDevice(k24LC16B, "24LC16B", 64);
    // The pattern straddles the 256-byte block boundary at 0x100, where the part needs a new
    // control byte.
    FillPm(0xF0, 0x20);
    SetPmRange(0x0F0, 0x10F);
    Run(148);
    // Address, control byte of block 0, the 16-byte page 0x0F0, control byte
    // of block 1, the page 0x100, shutdown.
    ASSERT_EQ(CommandsToProgrammer(), (std::vector<int>{1, 10, 2, 10, 2, 8}));
    // Frame layout as these tests read it: byte 0 is the payload length plus 2, byte 2 is the
    // command, and the payload starts at byte 3.
    const auto frames = FramesToProgrammer();
    for (size_t i : {2u, 4u}) EXPECT_EQ(frames[i][0], 16 + 2) << "frame " << i;
    EXPECT_EQ(frames[1][7] & 0x0E, 0x00);  // mode parameters byte 7: block bits of 0x0F0
    EXPECT_EQ(frames[3][7] & 0x0E, 0x02);  // and of 0x100
    // Every byte of the range reached the target. The bytes just outside the range stay erased at
    // 0xFF.
    for (uint32_t a = 0xF0; a <= 0x10F; ++a)
        EXPECT_EQ(TargetByte(kivemu::Memory::Program, a), kiv::Images().pm[a]) << std::hex << a;
    EXPECT_EQ(TargetByte(kivemu::Memory::Program, 0xEF), 0xFF);
    EXPECT_EQ(TargetByte(kivemu::Memory::Program, 0x110), 0xFF);
}

TEST_F(ByteFamilyStepsTest, I2cReadComparesEveryByteAndCutsAt256Bytes) {
    UseDevice(k24LC16B, "24LC16B", 64);
    FillPm(0, 0x800);
    SetPmRange(0, 0x7FF);
    Run(148);
    // Verify mode makes read step 149 count bytes that differ from the image instead of storing
    // them.
    kiv::StepHelpers().compareMode = kiv::kCompareVerify;
    kiv::ClearErrorCounters();
    // Clearing the log leaves FramesToProgrammer with only the read run's frames.
    emu_->ClearLog();
    Run(149);
    EXPECT_EQ(kiv::Errors().pmErrors, 0u);
    // One control byte per 256-byte block, no read across one.
    int controls = 0;
    // Adds up read lengths (payload byte 3) from offset 0. Each read must end inside its 256-byte
    // block, so a read starting at 0xF0 carries at most 16 bytes.
    uint32_t address = 0;
    for (const auto& f : FramesToProgrammer()) {
        if (f[2] == 10) ++controls;
        if (f[2] == 3) {
            EXPECT_LE(address % 256 + f[3], 256u);
            address += f[3];
        }
    }
    // 0x800 bytes make 8 blocks of 256 bytes, with one control byte each.
    EXPECT_EQ(controls, 8);
    // Changes the target at 0x345 after the clean verify. The next verify must report exactly that
    // one address.
    ASSERT_TRUE(emu_->CorruptWord(kivemu::Memory::Program, 0x345, 0x10));
    kiv::ClearErrorCounters();
    Run(149);
    EXPECT_EQ(kiv::Errors().pmErrors, 1u);
    EXPECT_EQ(kiv::Errors().pmList[0], 0x345u);
}

// On this larger part one control byte covers the whole 0x400-byte range. The writes go in 0x400 /
// 64 = 16 page frames.
TEST_F(ByteFamilyStepsTest, I2cLargeArrayNeverResendsTheControlByte) {
    UseDevice(k24LC256, "24LC256", 128);
    FillPm(0, 0x400);
    SetPmRange(0, 0x3FF);
    Run(148);
    const auto commands = CommandsToProgrammer();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 10), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 2), 0x400 / 64);  // 64-byte pages
}

// The part wraps a write at its page: a block that crossed a page would
// overwrite the page's start, which is what the block rule avoids.
TEST_F(ByteFamilyStepsTest, EmulatedEepromWrapsAWriteAtItsPageLikeARealPart) {
    // This test drives the emulator with raw frames, bypassing the steps.
    ASSERT_TRUE(emu_->SetDevice("24LC16B"));
    // Byte 0 counts the bytes after it, and byte 3 sets the address to 0x0C. The write frame that
    // follows carries eight data bytes (1..8) after its command 2, which gives a length of 8 + 2.
    const std::vector<uint8_t> frameAddress{18, 1, 1, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> write{10, 1, 2, 1, 2, 3, 4, 5, 6, 7, 8};
    auto send = [&](std::vector<uint8_t> f) {
        // The checksum of address mode 0: a sum with end-around carry.
        uint16_t sum = 0;
        // Sums bytes 1..f[0]. Whenever the sum passes 0xFF, the carry is dropped and 1 is added,
        // so 0xF0 + 0x20 = 0x110 becomes 0x11. The result is appended as the last byte.
        for (size_t i = 1; i <= f[0]; ++i) {
            sum = static_cast<uint16_t>(sum + f[i]);
            if (sum > 0xFF) sum = static_cast<uint16_t>((sum & 0xFF) + 1);
        }
        f.push_back(static_cast<uint8_t>(sum));
        emu_->Serve(f, 115200);
    };
    send(frameAddress);
    send(write);
    // 0x0C..0x0F, then 0x00..0x03 of the same page.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(TargetByte(kivemu::Memory::Program, 0x0C + i), i + 1);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(TargetByte(kivemu::Memory::Program, i), i + 5);
    // 0x10 starts the next 16-byte page, so the wrapped write must leave it erased.
    EXPECT_EQ(TargetByte(kivemu::Memory::Program, 0x10), 0xFF);
}

// The expected I2cWriteRoom result for a given address, block size and page size.
struct RoomCase {
    uint32_t address, size, page, room;
};

// The cases pin the room as the bytes from the address up to the next multiple of the block size,
// cut at the next page boundary. Page 0 sets no page limit. For example, {0x28, 40, 64}: the block
// ends at 80, the page ends at 64, so the room is 24.
TEST(I2cWriteRoom, EndsOnTheBlockSizeAndNeverCrossesAPage) {
    const RoomCase cases[] = {
        {0x00, 16, 16, 16}, {0xF0, 16, 16, 16}, {0xF8, 16, 16, 8},
        {0x00, 40, 64, 40}, {0x28, 40, 64, 24},  // 40-byte blocks would cross 64
        {0x30, 64, 0, 16},
    };
    for (const RoomCase& c : cases) {
        EXPECT_EQ(kiv::I2cWriteRoom(c.address, c.size, c.page), c.room) << std::hex << c.address << " " << c.size;
    }
}

// ---- PIC18 ----------------------------------------------------------------------------

struct BlockCase {
    // Buffer size, page size, and the block size Pic18ProgramBlockSize should choose from them.
    uint16_t buffer;
    uint32_t page;
    uint16_t block;
};

// The cases show the chosen size in each situation. It is a whole number of pages when pages
// divide the buffer. It is one page when a page fits the buffer but does not divide it. It is a
// divisor of the page when the page is larger than the buffer. It is always capped by the frame
// payload.
TEST(Pic18ProgramBlockSize, IsWholeWordsWithinAFrameAndNeverCrossesAPage) {
    const BlockCase cases[] = {
        {64, 8, 64},     // whole pages
        {64, 48, 48},    // the page does not divide the buffer: one page
        {32, 64, 32},    // a page larger than the buffer: a divisor of it
        {48, 64, 32},
        {255, 1024, 128},  // never more than a frame carries
        {255, 0, 194},
        {33, 8, 32},
    };
    for (const BlockCase& c : cases) {
        const uint16_t b = kiv::Pic18ProgramBlockSize(c.buffer, c.page);
        EXPECT_EQ(b, c.block) << c.buffer << " / " << c.page;
        EXPECT_EQ(b % 2, 0);
        EXPECT_LE(b, kiv::kMaxPayload);
    }
}

TEST_F(ByteFamilyStepsTest, Pic18ConfigurationGoesOutWithWrtcSetThenConfig6HAsTheImageHasIt) {
    UseDevice(kPic18F452, "PIC18F452", 32);
    uint16_t* words = kiv::ConfigWords();
    // All 14 configuration bytes start erased at 0xFF.
    for (int i = 0; i < 14; ++i) words[i] = 0xFF;
    words[11] = 0xC0;  // WRTC on: the configuration write-protected
    words[1] = 0x22;
    Run(221);
    // Two address-and-write pairs go out. The first writes all 14 bytes; the second is a two-byte
    // frame whose second byte is the image's 0xC0.
    EXPECT_EQ(CommandsToProgrammer(), (std::vector<int>{1, 32, 1, 32}));
    const auto frames = FramesToProgrammer();
    EXPECT_EQ(frames[1][0], 14 + 2);
    // 0xE0 is the image's 0xC0 with bit 0x20 added, so the first pass writes with protection off.
    EXPECT_EQ(frames[1][3 + 11], 0xE0) << "CONFIG6H first with WRTC set";
    EXPECT_EQ(frames[3][0], 2 + 2);
    EXPECT_EQ(frames[3][4], 0xC0) << "then as the image has it";
    EXPECT_EQ(words[11], 0xC0) << "the image is not changed";
    EXPECT_EQ(TargetByte(kivemu::Memory::Config, 1), 0x22) << "written while unprotected";
    EXPECT_EQ(TargetByte(kivemu::Memory::Config, 11), 0xC0);
    // Now protected: only a bulk erase lifts it, so a second write changes nothing.
    words[1] = 0x23;
    // The write changes image byte 1 to 0x23, but the protected target keeps 0x22.
    Run(221);
    EXPECT_EQ(TargetByte(kivemu::Memory::Config, 1), 0x22) << "the part kept its protected configuration";
}

TEST_F(ByteFamilyStepsTest, Pic18ReadOfTheConfigurationComparesTheLowBytes) {
    UseDevice(kPic18F452, "PIC18F452", 32);
    uint16_t* words = kiv::ConfigWords();
    for (int i = 0; i < 14; ++i) words[i] = 0xFF;
    words[1] = 0x22;
    Run(221);
    kiv::StepHelpers().compareMode = kiv::kCompareVerify;
    kiv::ClearErrorCounters();
    Run(222);
    // A clean verify finds no error. Changing image byte 1 then gives exactly one error, listed at
    // index 1.
    EXPECT_EQ(kiv::Errors().cwErrors, 0u);
    words[1] = 0x21;
    kiv::ClearErrorCounters();
    Run(222);
    EXPECT_EQ(kiv::Errors().cwErrors, 1u);
    EXPECT_EQ(kiv::Errors().cwList[0], 1u);
}

TEST_F(ByteFamilyStepsTest, Pic18ProgramMemoryBlocksAreAlignedWholeWords) {
    UseDevice(kPic18F452, "PIC18F452", 32);
    FillPm(0x06, 0x40);
    // The end 0x44 names the last word, so bytes through 0x45 go out: 0x40 bytes starting mid-page
    // at 0x06.
    SetPmRange(0x06, 0x44);
    Run(151);
    uint32_t address = 0x06;
    for (const auto& f : FramesToProgrammer()) {
        if (f[2] != 2) continue;
        const uint32_t length = f[0] - 2u;
        EXPECT_EQ(length % 2, 0u);
        // Each write stays inside its 32-byte page, so the first frame from 0x06 carries at most
        // 26 bytes.
        EXPECT_LE(address % 32 + length, 32u) << std::hex << address;
        address += length;
    }
    EXPECT_EQ(address, 0x46u);
    for (uint32_t a = 0x06; a < 0x46; ++a)
        EXPECT_EQ(TargetByte(kivemu::Memory::Program, a), kiv::Images().pm[a]) << std::hex << a;
}

TEST_F(ByteFamilyStepsTest, FlashConfigurationPageGoesInBufferBlocksWithTheConfigurationLast) {
    UseDevice(kPic18F45J10, "PIC18F45J10", 64);
    const kiv::DeviceRecord& d = kiv::CurrentDevice();
    const uint32_t page = kiv::Pic18PageSize(d);
    // Places a one-page window that ends 8 bytes past PmSize. The window's program bytes run from
    // start to PmSize.
    const uint32_t start = d.PmSize + 8 - page;
    FillPm(start, d.PmSize - start);
    uint16_t* words = kiv::ConfigWords();
    // Distinct configuration values 0xA0..0xA7 make a swapped or missing word show.
    for (int i = 0; i < 8; ++i) words[i] = static_cast<uint16_t>(0xA0 + i);
    // A 24-byte buffer is smaller than the page, so the page must go in several write frames.
    kiv::LiveProgrammerInfo().bufferSize = 24;  // smaller than the page: several blocks
    Run(224);
    const auto frames = FramesToProgrammer();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0][2], 1);
    // The first frame is an address command; bytes 3 and 4 carry the low and high bytes of start.
    EXPECT_EQ(frames[0][3] | frames[0][4] << 8, static_cast<int>(start));
    uint32_t sent = 0;
    for (const auto& f : frames) {
        if (f[2] != 2) continue;
        // A length byte of at most 197 means a payload of at most 195 bytes, in whole words.
        EXPECT_LE(f[0], 197);
        EXPECT_EQ((f[0] - 2) % 2, 0);
        sent += f[0] - 2u;
    }
    // Taken together, the write frames carry exactly one page.
    EXPECT_EQ(sent, page);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(TargetByte(kivemu::Memory::Config, i), 0xA0 + i);
    for (uint32_t a = start; a < d.PmSize; ++a)
        EXPECT_EQ(TargetByte(kivemu::Memory::Program, a), kiv::Images().pm[a]) << std::hex << a;
}

TEST_F(ByteFamilyStepsTest, Pic18ProgramMemoryOfAFlashConfigurationPartLeavesTheLastPage) {
    UseDevice(kPic18F45J10, "PIC18F45J10", 64);
    const kiv::DeviceRecord& d = kiv::CurrentDevice();
    // The range ends at the last word before PmSize, yet step 151 must stop short of the final
    // page.
    SetPmRange(0, d.PmSize - 2);
    FillPm(0, d.PmSize);
    Run(151);
    EXPECT_EQ(TargetByte(kivemu::Memory::Program, d.PmSize + 8 - kiv::Pic18PageSize(d) - 1),
              kiv::Images().pm[d.PmSize + 8 - kiv::Pic18PageSize(d) - 1]);
    EXPECT_EQ(TargetByte(kivemu::Memory::Program, d.PmSize + 8 - kiv::Pic18PageSize(d)), 0xFF)
        << "the last page is step 224's";
}

// The values placed in readConfig[8] and readConfig[9], and whether step 11 should find the part
// protected.
struct ProtectCase {
    const char* name;
    uint32_t device;
    uint16_t byte8, byte9;
    bool protectedPart;
};

TEST_F(ByteFamilyStepsTest, CodeProtectionTestReadsConfig5LAnd5HUnderTheirMasks) {
    UseDevice(kPic18F452, "PIC18F452", 32);
    const ProtectCase cases[] = {
        {"Erased", kPic18F452, 0xFF, 0xFF, false},
        {"UnimplementedBitsIgnored", kPic18F452, 0xF0 | 0x0F, 0x3F | 0xC0, false},
        {"Cp0On", kPic18F452, 0x0E, 0xFF, true},
        {"CpdOn", kPic18F452, 0xFF, 0x40, true},
    };
    for (const ProtectCase& c : cases) {
        SCOPED_TRACE(c.name);
        kiv::Pic18Steps().readConfig[8] = c.byte8;
        kiv::Pic18Steps().readConfig[9] = c.byte9;
        // configRead = 1 marks the bytes as read in this run, so step 11 judges them.
        kiv::StepHelpers().configRead = 1;
        // Step 11 finishes at once from the stored bytes. It sets both the condition flag and
        // codeProtected.
        EXPECT_EQ(kiv::RunStep(11), kiv::kStepDone);
        EXPECT_EQ(kiv::ConditionFlag(), c.protectedPart ? 1 : 0);
        EXPECT_EQ(kiv::StepHelpers().codeProtected, c.protectedPart ? 1 : 0);
    }
    // Bytes this run never read (the configuration left out of the run) say
    // nothing about protection, whatever an earlier run left in them.
    kiv::Pic18Steps().readConfig[8] = 0x00;
    kiv::StepHelpers().configRead = 0;
    EXPECT_EQ(kiv::RunStep(11), kiv::kStepDone);
    EXPECT_EQ(kiv::ConditionFlag(), 0);
    EXPECT_EQ(kiv::StepHelpers().codeProtected, 0);
}

TEST_F(ByteFamilyStepsTest, RowEraseRangeMustBeWholeRowsOfBytes) {
    UseDevice(kPic18F452, "PIC18F452", 32);
    // With 64-byte rows, 0..62 is one whole row, because 62 names the row's last word. A range cut
    // short at either end returns 80, and a part with no row size returns 54.
    kiv::Device().record.tlRowEraseSize = 64;
    EXPECT_EQ(kiv::CheckRowEraseRangePic18(0, 62), 0);
    EXPECT_EQ(kiv::CheckRowEraseRangePic18(0, 60), 80);
    EXPECT_EQ(kiv::CheckRowEraseRangePic18(2, 62), 80);
    kiv::Device().record.tlRowEraseSize = 0;
    EXPECT_EQ(kiv::CheckRowEraseRangePic18(0, 62), 54);
}

}  // namespace
}  // namespace steps_test
