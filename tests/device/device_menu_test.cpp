/*
 * Tests the device menu installed by SetDeviceMenu: GetMenuItem copies the entry at an index and
 * returns 1, or returns 0 and leaves the output alone for an index outside the table or a null
 * output; FindDeviceIdByName matches device names exactly apart from case and never matches
 * headings. Each test installs the fixture and TearDown clears it.
 */
#include "device/device_menu.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv {
namespace {

// Headings carry id 0; devices carry their numbers.
const DeviceMenuEntry kFixture[] = {
    {0, "PIC12C MCU (OTP)", kMenuHeading},
    {115, "PIC12C508", kMenuDevice},
    {155, "PIC12C508A", kMenuDevice},
    {116, "PIC12C509", kMenuDevice},
    {0, "PIC16F MCU (Flash)", kMenuHeading},
    {392, "PIC16F877A", kMenuDevice},
    {387, "PIC16F873A(LVP)", kMenuDevice},
    {0, "24xxx (I2C)", kMenuHeading},
    {1000, "24(AA,C,LC)00", kMenuDevice},
};
constexpr int kFixtureCount = sizeof kFixture / sizeof kFixture[0];

class DeviceMenu : public ::testing::Test {
protected:
    void SetUp() override { SetDeviceMenu(kFixture, kFixtureCount); }
    void TearDown() override { SetDeviceMenu(nullptr, 0); }
};

TEST_F(DeviceMenu, ServesEveryEntryAndRefusesIndexesOutside) {
    DeviceMenuEntry entry{};
    ASSERT_EQ(GetMenuItem(0, &entry), 1);
    EXPECT_EQ(entry.id, 0u);
    EXPECT_STREQ(entry.name, "PIC12C MCU (OTP)");
    EXPECT_EQ(entry.kind, kMenuHeading);
    ASSERT_EQ(GetMenuItem(kFixtureCount - 1, &entry), 1);
    EXPECT_EQ(entry.id, 1000u);
    EXPECT_EQ(entry.kind, kMenuDevice);

    DeviceMenuEntry untouched{7, "x", 9};
    // Each out-of-range index, including INT32_MIN, must return 0 and leave the prefilled id at 7.
    for (int32_t index : {kFixtureCount, -1, INT32_MIN}) {
        EXPECT_EQ(GetMenuItem(index, &untouched), 0) << index;
        EXPECT_EQ(untouched.id, 7u);
    }
    EXPECT_EQ(GetMenuItem(0, nullptr), 0);
}

TEST_F(DeviceMenu, FindsDeviceNamesIgnoringCase) {
    struct Case {
        const char* name;
        int32_t id;
    } cases[] = {
        {"PIC12C508", 115},      {"pic12c508", 115},      {"Pic12C508a", 155},
        {"PIC12C509", 116},      {"PIC16F873A(LVP)", 387}, {"pic16f877a", 392},
        {"24(aa,c,lc)00", 1000}, {"PIC16F873A_LVP", -1},  {"PIC12C MCU (OTP)", -1},
        {"", -1},                {"ZZZ", -1},             {"A", -1},
    };
    // Matching is exact apart from case: "PIC16F873A_LVP" does not match "PIC16F873A(LVP)", a
    // heading name gives -1, and so do an empty name and names not in the menu.
    for (const Case& c : cases) EXPECT_EQ(FindDeviceIdByName(c.name), c.id) << c.name;
    EXPECT_EQ(FindDeviceIdByName(nullptr), -1);
}

TEST_F(DeviceMenu, AnEmptyMenuServesNothing) {
    SetDeviceMenu(nullptr, 0);
    DeviceMenuEntry entry{};
    EXPECT_EQ(DeviceMenuCount(), 0u);
    EXPECT_EQ(GetMenuItem(0, &entry), 0);
    EXPECT_EQ(FindDeviceIdByName("PIC12C508"), -1);
}

// Every index tried, including -1, gives device 0.
TEST(InitiallyDisabledDevices, AreOneEntryNoDevice) {
    EXPECT_EQ(GetInitiallyDisabledDevice(0), 0u);
    EXPECT_EQ(GetInitiallyDisabledDevice(1), 0u);
    EXPECT_EQ(GetInitiallyDisabledDevice(-1), 0u);
}

}  // namespace
}  // namespace kiv
