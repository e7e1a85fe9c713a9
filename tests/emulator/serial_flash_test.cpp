// The emulated serial flash (page writes through the buffer, continuous
// reads) and the programmer's environment store with its checks.
#include <gtest/gtest.h>

#include <vector>

#include "environment_store.h"
#include "target_memory.h"
#include "target_serial_flash.h"

namespace {

using kivemu::SerialFlashTarget;

// Starting at 250, bytes 0x40..0x45 fill 250..255, and the other 14 wrap to 0..13 of the same
// page, starting with 0x46. A read does not wrap inside a page: from 254 it runs into 256, which
// is still erased (0xFF). From 1022 it passes the end of the 1024 bytes and goes on at 0.
TEST(SerialFlash, AWriteWrapsWithinItsPageAndAReadRunsOnAcrossPages) {
    SerialFlashTarget flash(1024, 256);
    std::vector<uint8_t> data(20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x40 + i);
    flash.SetPointer(250);
    flash.WriteBytes(data.data(), data.size());
    // Six bytes to the page's end, the rest from the page's start.
    uint8_t b = 0;
    ASSERT_TRUE(flash.Peek(255, &b));
    EXPECT_EQ(b, 0x45);
    ASSERT_TRUE(flash.Peek(0, &b));
    EXPECT_EQ(b, 0x46);
    ASSERT_TRUE(flash.Peek(256, &b));
    EXPECT_EQ(b, 0xFF);  // the next page is untouched

    flash.SetPointer(254);
    EXPECT_EQ(flash.ReadBytes(4), (std::vector<uint8_t>{0x44, 0x45, 0xFF, 0xFF}));
    flash.SetPointer(1022);
    EXPECT_EQ(flash.ReadBytes(3), (std::vector<uint8_t>{0xFF, 0xFF, 0x46}));  // rolls over at the end
}

// 128 bytes from 128 end exactly at the page's end, and the pointer moves on to 256 rather than
// wrapping back to 128. The second write fills 256..383, and the image holds the 256 written
// bytes.
TEST(SerialFlash, AFullPageWriteLeavesThePointerAtTheNextPage) {
    SerialFlashTarget flash(1024, 256);
    std::vector<uint8_t> block(128, 0x11);
    flash.SetPointer(128);
    flash.WriteBytes(block.data(), block.size());
    EXPECT_EQ(flash.Pointer(), 256u);
    flash.WriteBytes(block.data(), block.size());
    EXPECT_EQ(flash.Pointer(), 384u);
    EXPECT_EQ(flash.Image().size(), 256u);  // only what is not erased
}

// The model's program memory is 0x100000 bytes and it has no data memory. The image lists only
// poked bytes, and a bulk erase empties it.
TEST(SerialFlash, TheSerialFlashDevicesAreInTheEmulatorsTable) {
    const kivemu::DeviceModel* m = kivemu::FindDeviceModel("int_at45db081");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->family, kivemu::Family::SerialFlash);
    kivemu::TargetMemory target(*m);
    EXPECT_EQ(target.Size(kivemu::Memory::Program), 0x100000u);
    EXPECT_EQ(target.Size(kivemu::Memory::Data), 0u);
    ASSERT_TRUE(target.Poke(kivemu::Memory::Program, 0x12345, 0xA5));
    EXPECT_EQ(target.Image(), (std::map<uint32_t, uint8_t>{{0x12345, 0xA5}}));
    target.BulkErase();
    EXPECT_TRUE(target.Image().empty());
    EXPECT_EQ(kivemu::FindDeviceModel("INT_AT45DB081_4M")->pmWords, 0x400000u);
}

// Bytes 0..1 hold version 1,1 and bytes 6..9 the size, little-endian: for 3072 they are 00 0C 00
// 00. Bytes 253..254 mark the device block, and a pattern fills everything from 1024 on. A 16-bit
// sum of every byte except 2..5 goes into 2..3.
std::vector<uint8_t> Environment(uint32_t size) {
    std::vector<uint8_t> e(size, 0);
    e[0] = 1;
    e[1] = 1;
    for (int i = 0; i < 4; ++i) e[6 + i] = static_cast<uint8_t>(size >> (8 * i));
    e[253] = 1;
    e[254] = 1;
    for (uint32_t i = 1024; i < size; ++i) e[i] = static_cast<uint8_t>(i * 3);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < size; ++i)
        if (i < 2 || i >= 6) sum += e[i];
    e[2] = static_cast<uint8_t>(sum);
    e[3] = static_cast<uint8_t>(sum >> 8);
    return e;
}

// Each change is made after the sum was computed. An ordinary byte or a device-block byte gives
// state 2 and result 37. Setting byte 9 to 0x7F makes the size 0x7F000C00, and a version of 3 is
// unknown; both of these give result 33. A good environment gives state 3 and result 0.
TEST(EnvironmentStore, TheProgrammerChecksWhatItHolds) {
    struct Case {
        const char* what;
        size_t at;  // byte changed after storing, or none
        uint8_t value;
        uint8_t state;
        uint16_t result;
    };
    const size_t kNone = ~size_t{0};
    const Case cases[] = {
        {"a good environment", kNone, 0, 3, 0},
        {"a changed byte", 2000, 0x77, 2, 37},
        {"a changed device-block byte", 254, 2, 2, 37},
        {"a size beyond the flash", 9, 0x7F, 2, 33},
        {"an unknown version", 0, 3, 2, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivemu::EnvironmentStore store;
        std::vector<uint8_t> env = Environment(3072);
        if (c.at != kNone) env[c.at] = c.value;
        store.Flash().SetPointer(kivemu::kEnvironmentSlotBytes * 2);
        // The environment is written to slot 2 in 128-byte blocks; 3072 is 24 of them.
        for (size_t i = 0; i < env.size(); i += 128) store.Flash().WriteBytes(env.data() + i, 128);
        const kivemu::EnvironmentCheck check = store.Check(2);
        EXPECT_EQ(check.state, c.state);
        EXPECT_EQ(check.result, c.result);
        EXPECT_EQ(store.Check(0).result, 33);  // nothing in slot 0
    }
}

// A 512 KB PIC32's environment is larger than a slot: it is kept whole,
// running on into the next slot.
TEST(EnvironmentStore, AnEnvironmentLargerThanASlotIsKeptWhole) {
    // Written from slot 0, the environment runs into slot 1, and Check(0) and Environment(0) still
    // read it whole.
    kivemu::EnvironmentStore store;
    const std::vector<uint8_t> env = Environment(kivemu::kEnvironmentSlotBytes + 0x4C00);
    store.Flash().SetPointer(0);
    for (size_t i = 0; i < env.size(); i += 128) store.Flash().WriteBytes(env.data() + i, 128);
    const kivemu::EnvironmentCheck check = store.Check(0);
    EXPECT_EQ(check.state, 3);
    EXPECT_EQ(check.result, 0);
    EXPECT_EQ(store.Environment(0), env);
}

}  // namespace
