// What the tables indexed by family give for one device of every family (and
// the PIC18 J parts' flash-configuration variant): the scripts of program,
// read, verify and blank check, the serialization dialog's classes, the
// steps' walks and the descriptor's facts that the steps, frames, files and
// exports ask in place of the family. The expected values are what each of
// those places chose by the family before the tables held it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/database_parser.h"
#include "device/family.h"
#include "device/fuse_set.h"
#include "engine/family_table.h"
#include "engine/scripts.h"
#include "steps/family_steps.h"

namespace {

using kiv::DeviceRecord;
using kiv::ExecutiveSet;
using kiv::ModeBytes;
using Dialog = kiv::SerialDialogClass;
using SingleWordRead = kiv::StepResult (*)(uint8_t, uint32_t, uint16_t*);
using Walk = const kiv::BlockWalk& (*)(bool);

struct Row {
    const char* device;
    uint32_t number;  // in the built-in table
    const char* scripts;  // the family part of the scripts' names: "program <scripts>" ...
    const char* readScripts;  // of read, verify and blank check, where they differ
    Dialog defaults, check, extCheck;
    SingleWordRead singleWordRead;
    Walk walk;
    bool makesKeys;
    bool typedLayout;
    const char* singleVddRule;
    ModeBytes modeBytes;
    ExecutiveSet executives;
    bool keeLoq;  // the encoder's commands, and a key in the image
    bool idLookedAt;
    uint8_t unusedIdHigh;  // the odd byte of an unused ID word, where the ID is looked at
    bool enhancedAlways;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.device; }

constexpr const char* kKeeloqRule = "VddMax must be equal to VddMin for Keeloq devices";
constexpr const char* kI2cRule = "VddMax must be equal to VddMin for I2C devices";

const Row kRows[] = {
    {"PIC16F877A", 392, "midrange", "midrange", Dialog::Other, Dialog::Other, Dialog::Other,
     kiv::SingleWordReadWordAddressed, kiv::MidrangePmWalk, false, false, nullptr, ModeBytes::Core,
     ExecutiveSet::SixteenBit, false, true, 0x3F, false},
    {"PIC12F509", 205, "midrange", "midrange", Dialog::Other, Dialog::Other, Dialog::Other,
     kiv::SingleWordReadWordAddressed, kiv::MidrangePmWalk, false, false, nullptr, ModeBytes::Core,
     ExecutiveSet::SixteenBit, false, true, 0x0F, false},
    // Programmed its own way; read, verified and checked as the cores are.
    {"HCS301", 1081, "encoder", "midrange", Dialog::Encoder, Dialog::Other, Dialog::Encoder,
     kiv::SingleWordReadRefused, kiv::EncoderPmWalk, true, false, kKeeloqRule, ModeBytes::KeeLoq,
     ExecutiveSet::SixteenBit, true, false, 0, false},
    {"PIC18F452", 445, "PIC18", "PIC18", Dialog::WordPic18, Dialog::WordPic18, Dialog::WordPic18,
     kiv::SingleWordReadPic18, kiv::MidrangePmWalk, false, false, nullptr, ModeBytes::Core, ExecutiveSet::SixteenBit,
     false, true, 0xFF, false},
    {"PIC18F46J50", 517, "PIC18 flash configuration", "PIC18 flash configuration", Dialog::WordPic18,
     Dialog::WordPic18, Dialog::WordPic18, kiv::SingleWordReadPic18, kiv::MidrangePmWalk, false, false, nullptr,
     ModeBytes::Core, ExecutiveSet::SixteenBit, false, true, 0xFF, false},
    {"dsPIC33FJ128GP802", 887, "PIC24/dsPIC", "PIC24/dsPIC", Dialog::Pic24, Dialog::Pic24, Dialog::Pic24,
     kiv::SingleWordReadPic24, kiv::MidrangePmWalk, false, true, nullptr, ModeBytes::Core, ExecutiveSet::SixteenBit,
     false, true, 0xFF, false},
    {"PIC32MX250F128B", 991, "PIC32", "PIC32", Dialog::Pic32, Dialog::Pic32, Dialog::Pic32, kiv::SingleWordReadRefused,
     kiv::MidrangePmWalk, false, false, nullptr, ModeBytes::Core, ExecutiveSet::Pic32, false, false, 0, true},
    {"24LC256", 1135, "serial EEPROM", "serial EEPROM", Dialog::ByteAddressed, Dialog::ByteAddressed,
     Dialog::ByteAddressed, kiv::SingleWordReadRefused, kiv::MidrangePmWalk, false, false, kI2cRule,
     ModeBytes::I2cPart, ExecutiveSet::SixteenBit, false, false, 0, false},
    // The getters count the serial flash with the word-addressed cores.
    {"INT_AT45DB081", 1166, "serial flash", "serial flash", Dialog::Other, Dialog::ByteAddressed,
     Dialog::ByteAddressed, kiv::SingleWordReadWordAddressed, kiv::MidrangePmWalk, false, false, nullptr,
     ModeBytes::Core, ExecutiveSet::SixteenBit, false, false, 0, false},
};

std::span<const uint16_t> NamedScript(const std::string& name) {
    for (const kiv::ScriptEntry& s : kiv::AllScripts()) {
        if (name == s.name) return s.codes;
    }
    ADD_FAILURE() << "no script named " << name;
    return {};
}

class FamilyTables : public testing::TestWithParam<Row> {
protected:
    DeviceRecord Record() {
        DeviceRecord r{};
        EXPECT_EQ(kiv::DeliverDeviceByNumber(GetParam().number, &r), 0);
        kiv::FreeFuseSet(r.FuseSet);
        r.FuseSet = nullptr;
        EXPECT_STREQ(r.Name, GetParam().device);
        return r;
    }
};

TEST_P(FamilyTables, GiveTheScriptsDialogClassesWalksAndFactsTheFamilyHad) {
    const Row& row = GetParam();
    const DeviceRecord d = Record();

    const char* operations[] = {"program ", "read ", "verify ", "blank check "};
    for (int op = 0; op < 4; ++op) {
        const std::string name = std::string(operations[op]) + (op == 0 ? row.scripts : row.readScripts);
        const auto expected = NamedScript(name);
        const auto chosen = kiv::GetOperationScript(op, d);
        EXPECT_EQ(chosen.data(), expected.data()) << name;
        EXPECT_EQ(chosen.size(), expected.size()) << name;
    }

    const kiv::FamilyProcedures& procedures = kiv::FamilyProceduresOf(d);
    EXPECT_EQ(procedures.dialogDefaults, row.defaults);
    EXPECT_EQ(procedures.dialogCheck, row.check);
    EXPECT_EQ(procedures.extDialogCheck, row.extCheck);

    const kiv::FamilySteps& steps = kiv::FamilyStepsOf(d);
    EXPECT_EQ(steps.singleWordRead, row.singleWordRead);
    EXPECT_EQ(&steps.wordPmWalk(false), &row.walk(false));
    EXPECT_EQ(&steps.wordPmWalk(true), &row.walk(true));
    EXPECT_EQ(steps.makesKeys, row.makesKeys);

    const kiv::FamilyDescriptor& f = kiv::FamilyOf(d);
    EXPECT_EQ(f.typedLayout, row.typedLayout);
    if (row.singleVddRule == nullptr) EXPECT_EQ(f.singleVddRule, nullptr);
    else EXPECT_STREQ(f.singleVddRule, row.singleVddRule);
    EXPECT_EQ(f.modeBytes, row.modeBytes);
    EXPECT_EQ(f.executives, row.executives);
    EXPECT_EQ(f.keeLoqCommands, row.keeLoq);
    EXPECT_EQ(f.imageHoldsKey, row.keeLoq);
    uint8_t blank[2] = {0xFF, 0xFF};
    EXPECT_EQ(f.unusedIdBytes(d, blank), row.idLookedAt);
    if (row.idLookedAt) {
        EXPECT_EQ(blank[0], 0xFF);
        EXPECT_EQ(blank[1], row.unusedIdHigh);
    }
    EXPECT_EQ(f.enhancedIcsp(d) == kiv::EnhancedIcsp::Always, row.enhancedAlways);
    // Only the midrange cores keep calibration words, where their record says so.
    EXPECT_EQ(f.keepsCalibration(d), f.id == kiv::Family::Midrange && (d.SpacePreserve & 0x01) != 0);
}

INSTANTIATE_TEST_SUITE_P(OneDeviceOfEveryFamily, FamilyTables, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                             std::string name;
                             for (const char* c = info.param.device; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

}  // namespace
