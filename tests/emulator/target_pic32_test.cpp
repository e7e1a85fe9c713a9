// The 32-bit target on its own: the parts generated from the device facts,
// the physical address map of its memories, the executive's download, status
// and CRC answers, and code protection.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "target_memory.h"

namespace kivemu_test {
namespace {

using kivemu::Memory;
using kivemu::TargetMemory;

// A name the model table lacks records a non-fatal failure, but a target is still built from the
// default model, so the rest of the test runs instead of crashing.
TargetMemory Fresh(const char* name) {
    const kivemu::DeviceModel* m = kivemu::FindDeviceModel(name);
    EXPECT_NE(m, nullptr) << name;
    return TargetMemory(m != nullptr ? *m : kivemu::DefaultDeviceModel());
}

void SetAddress(TargetMemory& t, uint32_t address) { t.SetByteAddress(address); }

// The parameters are taken by value so a test can pass a braced list inline; their bytes and count
// go straight to ExecutiveRequest.
std::vector<uint8_t> Request(TargetMemory& t, uint8_t sub, std::vector<uint8_t> params = {}) {
    return t.ExecutiveRequest(sub, params.data(), params.size());
}

TEST(Pic32Target, PartsCarryTheirFlashBootAndConfigurationPlaces) {
    struct Case {
        const char* name;
        uint32_t flash, boot, config, cp;
    };
    // The config and code-protect places are offsets into the boot flash: 0x0BF0 on the first part
    // is written below at byte address 0x1FC00000 + 0x0BF0 = 0x1FC00BF0.
    for (const Case& c : {Case{"PIC32MX250F128B", 131072, 3072, 0x0BF0, 0x0BFC},
                          Case{"PIC32MX795F512L", 524288, 12288, 0x2FF0, 0x2FFC}}) {
        SCOPED_TRACE(c.name);
        const TargetMemory t = Fresh(c.name);
        ASSERT_NE(t.Pic32(), nullptr);
        EXPECT_EQ(t.Pic32()->Model().flashBytes, c.flash);
        EXPECT_EQ(t.Pic32()->Model().bootBytes, c.boot);
        EXPECT_EQ(t.Pic32()->Model().configOffset, c.config);
        EXPECT_EQ(t.Pic32()->Model().cpOffset, c.cp);
        // Program memory is counted in 32-bit words over flash and boot together, for example
        // (131072 + 3072) / 4 = 33536 words.
        EXPECT_EQ(t.Size(Memory::Program), (c.flash + c.boot) / 4);
        EXPECT_FALSE(t.CodeProtected());
    }
}

TEST(Pic32Target, WordsLandAtTheirPhysicalAddressesAndTheDumpHasThem) {
    TargetMemory t = Fresh("PIC32MX250F128B");
    const std::vector<uint8_t> words = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    SetAddress(t, 0x1D000010);
    t.WriteWords(words.data(), words.size(), false);
    SetAddress(t, 0x1FC00BF0);
    t.WriteWords(words.data(), 4, false);
    const auto image = t.Image();
    EXPECT_EQ(image.at(0x1D000010), 0x01);
    EXPECT_EQ(image.at(0x1D000017), 0x08);
    // The byte just past the eight written ones reads 0xFF, the erased value.
    EXPECT_EQ(image.at(0x1D000018), 0xFF);
    EXPECT_EQ(image.at(0x1FC00BF3), 0x04);
    // The boot flash of 3072 bytes ends just before 0x1FC00000 + 0xC00 = 0x1FC00C00, so that
    // address has no entry in the image.
    EXPECT_EQ(image.count(0x1FC00C00), 0u) << "nothing behind the boot flash";
    uint16_t config = 0;
    EXPECT_TRUE(t.Peek(Memory::Config, 0, &config));
    // The first four bytes written at the configuration offset come back as configuration word 0,
    // low byte first: 0x01 then 0x02 gives 0x0201.
    EXPECT_EQ(config, 0x0201);
    SetAddress(t, 0x1D000010);
    EXPECT_EQ(t.ReadWords(8, false), words);
    const std::string hex = t.HexText();
    // One extended linear address record is expected for each region, with upper halves 0x1D00 and
    // 0x1FC0.
    EXPECT_NE(hex.find(":020000041D00DD"), std::string::npos);
    EXPECT_NE(hex.find(":020000041FC01B"), std::string::npos);
}

TEST(Pic32Target, ExecutiveAnswersOnlyAfterItsDownloadAndSumsTheFlash) {
    TargetMemory t = Fresh("PIC32MX250F128B");
    // Byte 1 of the request 5 reply reads 1 before requests 3 and 4 have bracketed the write of 64
    // bytes at byte address 2304, and 0 after.
    EXPECT_EQ(Request(t, 5)[1], 1) << "no executive yet";
    Request(t, 3);
    SetAddress(t, 2304);
    const std::vector<uint8_t> code(64, 0x5A);
    t.WriteWords(code.data(), code.size(), false);
    Request(t, 4);
    EXPECT_EQ(Request(t, 5)[1], 0);
    // The CRC-16 (0x1021, from 0xFFFF) of "123456789" is 0x29B1.
    const std::string text = "123456789";
    SetAddress(t, 0x1D000100);
    t.WriteWords(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
    EXPECT_EQ(Request(t, 6)[0], 0);
    // The parameters hold the start address little-endian (00 01 00 1D is 0x1D000100) followed by
    // the length 9 as two bytes, covering exactly the nine text bytes written above.
    EXPECT_EQ(Request(t, 7, {0x00, 0x01, 0x00, 0x1D, 9, 0})[0], 0);
    // The reply is 33 bytes: status in byte 0 and the CRC in bytes 2 and 3, low byte first.
    const auto reply = Request(t, 8);
    ASSERT_EQ(reply.size(), 33u);
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(reply[2] | (reply[3] << 8), 0x29B1);
    EXPECT_EQ(Request(t, 99)[0], 0xFF) << "not a request of this executive";
}

TEST(Pic32Target, ClearedCodeProtectBitHidesTheFlashUntilAnErase) {
    TargetMemory t = Fresh("PIC32MX250F128B");
    const std::vector<uint8_t> word = {0x11, 0x22, 0x33, 0x44};
    SetAddress(t, 0x1D000000);
    t.WriteWords(word.data(), word.size(), false);
    // The word is stored low byte first, so 0xEF is the top byte; 0xEFFFFFFF has bit 28 clear.
    const std::vector<uint8_t> devcfg0 = {0xFF, 0xFF, 0xFF, 0xEF};  // CP (bit 28) clear
    // 0x1FC00BFC is the boot base plus this part's cpOffset of 0x0BFC.
    SetAddress(t, 0x1FC00BFC);
    t.WriteWords(devcfg0.data(), devcfg0.size(), false);
    EXPECT_TRUE(t.CodeProtected());
    EXPECT_EQ(Request(t, 2)[1], 1);
    SetAddress(t, 0x1D000000);
    // While protected, the flash reads back as zeros rather than the word written.
    EXPECT_EQ(t.ReadWords(4, false), (std::vector<uint8_t>{0, 0, 0, 0}));
    t.BulkErase();
    EXPECT_FALSE(t.CodeProtected());
    EXPECT_EQ(Request(t, 2)[1], 0);
}

}  // namespace
}  // namespace kivemu_test
