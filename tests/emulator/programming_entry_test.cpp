// Programming-mode entry at the levels of the set-voltages frame (command
// 35), judged by each part's own facts: a high-voltage part held below its
// programming voltage or above the top of its range stays out, a key-entry part takes MCLR at supply level
// only, a serial EEPROM needs its supply and nothing on VPP. A part left out
// ignores writes and reads back zeros; a serial EEPROM does not acknowledge.
#include <gtest/gtest.h>

#include "emulator_fixture.h"
#include "programming_entry.h"

namespace kivemu_test {
namespace {

using kivemu::TargetMode;

// Command 35 bytes for a level: the PC sends the high byte of volts x 6553.6
// (supply) and volts x 2481.23 (VPP).
uint8_t VddByte(double volts) { return static_cast<uint8_t>(static_cast<unsigned>(volts * 6553.6) >> 8); }
uint8_t VppByte(double volts) { return static_cast<uint8_t>(static_cast<unsigned>(volts * 2481.230769230769) >> 8); }

std::vector<uint8_t> Voltages(double vdd, double vpp) {
    return Frame(kAddr0, 35, {VddByte(vdd), vpp > 0 ? VppByte(vpp) : uint8_t{0}, 20});
}

// Target options (N = 18); byte 7 bit 0 asks for low-voltage entry.
std::vector<uint8_t> TargetOptions(bool lowVoltage) {
    std::vector<uint8_t> payload(16, 0);
    payload[0] = 1;
    payload[4] = lowVoltage ? 0x01 : 0x00;
    return Frame(kAddr0, 47, payload);
}

class ProgrammingEntry : public EmulatorTest {
protected:
    void SetUp() override { StartServed(kivemu::Options::ForProfile(kivemu::Profile::Kiv2)); }
};

TEST_F(ProgrammingEntry, EachFamilyEntersAtItsOwnLevelsOnly) {
    struct Row {
        const char* device;
        double vdd, vpp;
        bool lowVoltage;
        bool enters;
    };
    const Row rows[] = {
        // Midrange: VPP 10..13.5 V (piklab), supply 2.2..5.5 V; it has a low-voltage entry.
        {"PIC16F877A", 3.0, 3.0, false, false},   // the settings' defaults
        {"PIC16F877A", 5.0, 13.0, false, true},
        {"PIC16F877A", 5.0, 9.0, false, false},
        {"PIC16F877A", 5.0, 14.0, false, false},  // above the top: overstressed, not taken
        // Enhanced midrange: VPP 8..9 V, supply 2.1..5.5 V (piklab 16F1827).
        {"PIC16F1827", 5.0, 9.0, false, true},
        {"PIC16F1827", 5.0, 13.0, false, false},
        {"PIC16F877A", 1.5, 13.0, false, false},
        {"PIC16F877A", 5.0, 3.0, true, true},     // low-voltage entry: VPP is not what it sees
        {"PIC16F877A", 5.0, 0.0, false, false},   // MCLR never raised
        {"PIC16F84A", 5.0, 3.0, true, false},     // no low-voltage entry
        // PIC18: 9..13.25 V.
        {"PIC18F4550", 5.0, 12.0, false, true},
        {"PIC18F4550", 5.0, 3.0, false, false},
        {"PIC18F4550", 5.0, 13.75, false, false},
        // dsPIC30: 9..13.25 V.
        {"dsPIC30F2010", 5.0, 13.0, false, true},
        {"dsPIC30F2010", 5.0, 3.3, false, false},
        {"dsPIC30F2010", 5.0, 13.75, false, false},
        // Key entry: MCLR at supply level, supply 2.0..3.6 V.
        {"PIC24FJ64GA002", 3.3, 3.3, false, true},
        {"PIC24FJ64GA002", 3.3, 13.0, false, false},
        {"PIC24FJ64GA002", 5.0, 3.3, false, false},
        {"PIC32MX360F512L", 3.3, 3.3, false, true},
        // Serial EEPROM: supply 2.5..5.5 V, no VPP.
        {"24LC256", 3.0, 3.0, false, true},
        {"24LC256", 5.0, 0.0, false, true},
        {"24LC256", 1.5, 0.0, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.device) + " at " + std::to_string(r.vdd) + " V / " + std::to_string(r.vpp) +
                     (r.lowVoltage ? " V, low-voltage entry" : " V"));
        ASSERT_TRUE(emu_->SetDevice(r.device));
        EXPECT_EQ(StatusOf(TargetOptions(r.lowVoltage)), 0x11);
        EXPECT_EQ(StatusOf(Voltages(r.vdd, r.vpp)), 0x11);
        const kivemu::TargetView t = emu_->Target(1);
        EXPECT_TRUE(t.vddOn);
        EXPECT_EQ(t.refused, !r.enters);
        EXPECT_EQ(t.mode, r.enters ? TargetMode::Programming : r.vpp > 0 ? TargetMode::Running : TargetMode::Reset);
        EXPECT_EQ(StatusOf(Frame(kAddr0, 8)), 0x11);
        EXPECT_EQ(emu_->Target(1).refused, !r.enters) << "the programmer keeps the levels";
    }
}

// Why a part stays out is said as for a level below its range: above the
// top of it, naming the part, the level and the range.
TEST_F(ProgrammingEntry, APartAboveItsLimitsIsSaidToStayOut) {
    ASSERT_TRUE(emu_->SetDevice("PIC16F1827"));
    EXPECT_EQ(StatusOf(TargetOptions(false)), 0x11);
    EXPECT_EQ(StatusOf(Voltages(5.0, 13.0)), 0x11);
    EXPECT_TRUE(emu_->Target(1).refused);
    kivemu::EntryLevels levels;
    levels.vddVolts = 5.0;
    levels.vppVolts = 13.0;
    EXPECT_EQ(kivemu::EntryRefusal(emu_->Device(), levels), "Vpp 13.00 V outside PIC16F1827's 8.00..9.00 V");
    levels.vddVolts = 6.0;
    levels.vppVolts = 9.0;
    EXPECT_EQ(kivemu::EntryRefusal(emu_->Device(), levels), "Vdd 6.00 V outside PIC16F1827's 2.10..5.50 V");
}

TEST_F(ProgrammingEntry, APartLeftOutIgnoresWritesAndReadsZerosUntilItEnters) {
    ASSERT_TRUE(emu_->Poke(kivemu::Memory::Program, 0, 0x1234));
    ASSERT_TRUE(emu_->Poke(kivemu::Memory::Program, 1, 0x0ABC));
    EXPECT_EQ(StatusOf(Voltages(3.0, 3.0)), 0x11);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 31, {0, 0})), 0x11);
    EXPECT_EQ(DataOf(Frame(kAddr0, 3, {4})).data, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(DataOf(Frame(kAddr0, 48, {2})).data, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(StatusOf(Frame(kAddr0, 31, {0, 0})), 0x11);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 2, {0x55, 0x05})), 0x11) << "the programmer does not know";
    EXPECT_EQ(StatusOf(Frame(kAddr0, 41, {1})), 0x11);
    // A shutdown keeps the levels: driven again, the part is still out.
    EXPECT_EQ(StatusOf(Frame(kAddr0, 8)), 0x11);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 31, {0, 0})), 0x11);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 2, {0x55, 0x05})), 0x11);
    EXPECT_EQ(DataOf(Frame(kAddr0, 3, {2})).data, (std::vector<uint8_t>{0, 0}));
    uint16_t word = 0;
    ASSERT_TRUE(emu_->Peek(kivemu::Memory::Program, 0, &word));
    EXPECT_EQ(word, 0x1234) << "neither written nor erased";

    // Raised to 13 V the part enters and answers with what it holds.
    EXPECT_EQ(StatusOf(Voltages(5.0, 13.0)), 0x11);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 31, {0, 0})), 0x11);
    EXPECT_EQ(DataOf(Frame(kAddr0, 3, {4})).data, (std::vector<uint8_t>{0x34, 0x12, 0xBC, 0x0A}));
}

TEST_F(ProgrammingEntry, ASerialEepromOutsideItsSupplyRangeDoesNotAcknowledge) {
    ASSERT_TRUE(emu_->SetDevice("24LC256"));
    EXPECT_EQ(StatusOf(Voltages(1.5, 0)), 0x11);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 1, {0, 0, 0, 0})), 0x99);
    EXPECT_EQ(StatusOf(Frame(kAddr0, 2, {0x41, 0x42})), 0x99);
    EXPECT_TRUE(DataOf(Frame(kAddr0, 3, {4})).data.empty());
    uint16_t byte = 0;
    ASSERT_TRUE(emu_->Peek(kivemu::Memory::Program, 0, &byte));
    EXPECT_EQ(byte, 0xFF) << "nothing written";
}

}  // namespace
}  // namespace kivemu_test
