// The emulator's device table: generated from the public device facts, and
// the facts it carries for the devices the tests lean on.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "../../tools/emudev/model_generator.h"
#include "device_models.h"

namespace kivemu_test {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DeviceModels, CommittedTableIsWhatEmudevMakesOfTheFacts) {
    const std::string devices = std::string(KIV_SHARED_DIR) + "/data/devices";
    if (!std::ifstream(devices + "/gputils-properties.txt").good()) {
        GTEST_SKIP() << "no device facts at " << devices;
    }
    const std::string committed = ReadFile(std::string(KIV_SOURCE_DIR) + "/emulator/device_models.cpp");
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(committed == emudev::GenerateDeviceModels(devices))
        << "emulator/device_models.cpp is stale: run emudev " << devices << " emulator/device_models.cpp";
}

TEST(DeviceModels, HasOneRowPerNameInNameOrder) {
    ASSERT_GT(kivemu::kDeviceModelCount, 100u);
    std::set<std::string> names;
    for (size_t i = 0; i < kivemu::kDeviceModelCount; ++i) {
        const kivemu::DeviceModel& m = kivemu::kDeviceModels[i];
        EXPECT_TRUE(names.insert(m.name).second) << m.name;
        if (i > 0) {
            EXPECT_LT(std::string(kivemu::kDeviceModels[i - 1].name), std::string(m.name));
        }
        EXPECT_GT(m.pmWords, 0u) << m.name;
        EXPECT_LE(m.configWords, 2u) << m.name;
    }
}

struct FactCase {
    const char* name;
    int coreBits;
    uint32_t pmWords;
    uint32_t idAddress;
    uint32_t configAddress;
    uint32_t configWords;
    uint32_t eepromAddress;
    uint32_t eepromBytes;
    uint32_t deviceIdAddress;
    uint16_t deviceId;
    bool oscCal;
};

class DeviceModelFacts : public ::testing::TestWithParam<FactCase> {};

TEST_P(DeviceModelFacts, MatchThePublicFacts) {
    const FactCase& c = GetParam();
    const kivemu::DeviceModel* m = kivemu::FindDeviceModel(c.name);
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(m->coreBits, c.coreBits);
    EXPECT_EQ(m->pmWords, c.pmWords);
    EXPECT_EQ(m->idAddress, c.idAddress);
    EXPECT_EQ(m->configAddress, c.configAddress);
    EXPECT_EQ(m->configWords, c.configWords);
    EXPECT_EQ(m->eepromAddress, c.eepromAddress);
    EXPECT_EQ(m->eepromBytes, c.eepromBytes);
    EXPECT_EQ(m->deviceIdAddress, c.deviceIdAddress);
    EXPECT_EQ(m->deviceId, c.deviceId);
    EXPECT_EQ(m->HasOscCal(), c.oscCal);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceModelFacts,
    ::testing::Values(FactCase{"PIC16F877A", 14, 8192, 0x2000, 0x2007, 1, 0x2100, 256, 0x2006, 0x0E20, false},
                      FactCase{"PIC10F200", 12, 256, 0x100, 0xFFF, 1, 0, 0, 0, 0, true},
                      FactCase{"PIC12F629", 14, 1024, 0x2000, 0x2007, 1, 0x2100, 128, 0x2006, 0x0F80, true},
                      FactCase{"PIC16F1827", 14, 4096, 0x8000, 0x8007, 2, 0xF000, 256, 0x8006, 0x27A0, false},
                      FactCase{"HCS301", 16, 12, 0, 0, 0, 0, 0, 0, 0, false}));

TEST(DeviceModels, AreFoundByNameWhateverTheLetterCase) {
    EXPECT_NE(kivemu::FindDeviceModel("pic16f877a"), nullptr);
    EXPECT_EQ(kivemu::FindDeviceModel("PIC16F877"), kivemu::FindDeviceModel("pic16F877"));
    EXPECT_EQ(kivemu::FindDeviceModel(""), nullptr);
    ASSERT_NE(kivemu::FindDeviceModel("pic18f4550"), nullptr);
    EXPECT_EQ(kivemu::FindDeviceModel("pic18f4550")->family, kivemu::Family::Pic18);
    ASSERT_NE(kivemu::FindDeviceModel("24lc256"), nullptr);
    EXPECT_EQ(kivemu::FindDeviceModel("24lc256")->family, kivemu::Family::I2c);
    EXPECT_EQ(std::string(kivemu::DefaultDeviceModel().name), "PIC16F877A");
}

TEST(DeviceModels, CarryTheCodeProtectionFieldOfTheConfigurationWord) {
    const kivemu::DeviceModel* m = kivemu::FindDeviceModel("PIC16F877A");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cpWord, 0);
    EXPECT_EQ(m->cpMask, 0x2000);
    EXPECT_EQ(m->cpOff, 0x2000);
    EXPECT_EQ(m->cpdMask, 0x0100);
    const kivemu::DeviceModel* b = kivemu::FindDeviceModel("PIC10F200");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->cpMask, 0x0008);
    EXPECT_EQ(b->cpdWord, -1);
}

}  // namespace
}  // namespace kivemu_test
