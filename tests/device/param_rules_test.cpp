/*
 * Exercises the rules that check and fill the programmer's voltage, advanced-timing, preference,
 * advice and environment-status records, mostly through case tables checked one case at a time.
 * Small helpers build zero-filled device records, one per device family, plus settings and voltage
 * records whose values are given in millivolts and microseconds. Validation tests check both the
 * returned code and the last-error text, and they check that a refused record leaves the settings
 * byte-for-byte unchanged. Tests that depend on the selected device swap the process-wide current
 * device through a fixture and restore it afterwards.
 */
#include "device/param_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "device/current_device.h"
#include "link/programmer_info.h"
#include "platform/last_error.h"
#include "platform/settings.h"

namespace kiv {
namespace {

// Packed record fields are compared by value: the assertions take references.
template <typename T>
T Val(T value) {
    return value;
}

// ---- Device fixtures, one per family --------------------------------------

DeviceRecord Named(const char* name) {
    // The record is zero-filled first, so every field a fixture does not set is zero, including
    // pointers and family flags.
    DeviceRecord d;
    std::memset(&d, 0, sizeof d);
    // Copies at most one byte less than the buffer, so the memset above leaves a terminator even
    // for a name that fills the field.
    std::strncpy(d.Name, name, sizeof d.Name - 1);
    // These defaults are what the device-sourced voltage records echo: 5.0 V becomes Vdd 5000 mV,
    // 5.5 V becomes VddMin and VddMax 5500 mV, and 13.0 V becomes Vpp 13000 mV.
    d.VddDef = 5.0f;
    d.VddMin = 4.5f;
    d.VddMax = 5.5f;
    d.VppDef = 13.0f;
    // The device stores the delay in milliseconds; a voltage record proposed from the device
    // carries it as 4000 µs.
    d.VddToVpp = 4;
    return d;
}

// Mode84 is what the LVP cases switch off to get a device that refuses low-voltage programming.
DeviceRecord MidrangeFlash() {
    DeviceRecord d = Named("PIC16F877A");
    d.Mode84 = 1;
    d.DmSize = 256;
    return d;
}

// Without Mode84 this device gets no low-voltage programming proposal, and with DmSize left at
// zero it gets no data-memory preferences.
DeviceRecord BaselineOtp() {
    DeviceRecord d = Named("PIC12C508");
    d.SpacePreserve = 1;
    d.PmPreserveAddr1 = 0x1FF;
    return d;
}

// The row-erase size makes the row-erase preferences available, and the PIC18 flag selects the
// 2.5MHz default clock on second-generation programmers.
DeviceRecord Pic18Flash() {
    DeviceRecord d = Named("PIC18F4550");
    d.Mode84 = 1;
    d.bPic18F = 1;
    d.tlRowEraseSize = 64;
    d.DmSize = 256;
    return d;
}

// dspType picks the subfamily: the tests expect 8 and 9 to be limited to 1.67MHz, while 0 accepts
// 10MHz.
DeviceRecord Pic24(uint32_t dspType) {
    DeviceRecord d = Named("dsPIC33FJ128GP706");
    d.Mode84 = 1;
    d.bDsPic = 1;
    d.DspType = dspType;
    // With this field cleared, the preference test expects row erase and enhanced ICSP to become
    // unavailable.
    d.bNoEepgdCfgs = 0x10;
    return d;
}

// Stands for a family that gets the Software clock as its default even on a second-generation
// programmer.
DeviceRecord Pic32() {
    DeviceRecord d = Named("PIC32MX360F512L");
    d.Mode84 = 1;
    d.bPosPmCnt = 1;
    return d;
}

// The tests expect a device with this flag to need VddMin equal to VddMax and to report Vdd as
// VddMax.
DeviceRecord SerialEeprom() {
    DeviceRecord d = Named("24LC256");
    d.I2cProg = 0x80;
    d.DmSize = 0;
    return d;
}

// Treated like the serial EEPROM: one Vdd only, shown as VddMax, with the same reduced preference
// list.
DeviceRecord KeeLoq() {
    DeviceRecord d = Named("HCS301");
    d.KeeProg = 0x80;
    return d;
}

// Type 0 is the one the error texts call KIV-01, 1 is a second-generation programmer and 2 runs
// gang channels; power comes from the programmer unless a test sets it otherwise.
KivSettings SettingsFor(uint32_t programmerType) {
    KivSettings s = DefaultSettings();
    s.ProgrammerType = programmerType;
    s.Preferences = 0x0116;
    s.PowerFromTarget = 0;
    return s;
}

// Voltages are in millivolts and the delay in microseconds; fromTarget and lvp are the page choice
// indexes, where 1 means "Target" and "LVP".
KivVoltData Volts(uint32_t vddMin, uint32_t vddMax, uint32_t vpp, uint32_t delayUs,
                  uint32_t fromTarget = 0, uint32_t lvp = 0) {
    KivVoltData v;
    std::memset(&v, 0, sizeof v);
    v.VddMin = vddMin;
    v.VddMax = vddMax;
    v.Vpp = vpp;
    v.VddToVpp = delayUs;
    v.VddSource = fromTarget;
    v.Lvp = lvp;
    return v;
}

// Reads the message without clearing it, so a test can compare it after the call under test.
std::string LastError() { return PeekLastErrorText(); }

// ---- Voltage validation ---------------------------------------------------

struct VoltCase {
    const char* what;
    DeviceRecord device;
    uint32_t programmerType;
    bool highCurrent;
    KivVoltData in;
    // 0 for accepted and 1 for refused, matching the return value of ValidateVoltData.
    int result;
    const char* text;  // last-error text on failure
};

// The cases are ordered so that each one trips only the rule it names; the expected text shows
// which rule fires first when more than one could.
TEST(VoltageValidation, AppliesTheRulesInTheirOrder) {
    // Absolute limits of 3.6 V and 12.0 V sit below the general ranges, so the device-specific
    // messages appear before the range messages.
    DeviceRecord limited = MidrangeFlash();
    limited.VddAbs = 3.6f;
    limited.VppAbs = 12.0f;
    DeviceRecord noLvp = MidrangeFlash();
    noLvp.Mode84 = 0;

    const std::vector<VoltCase> cases = {
        {"plain values", MidrangeFlash(), 1, false, Volts(3000, 3000, 13000, 4000), 0, ""},
        {"Vpp above the range", MidrangeFlash(), 1, false, Volts(3000, 3000, 13600, 4000), 1,
         "Vpp range must be 2.00...13.50V"},
        {"Vpp below the range", MidrangeFlash(), 1, false, Volts(3000, 3000, 1999, 4000), 1,
         "Vpp range must be 2.00...13.50V"},
        {"delay too long", MidrangeFlash(), 1, false, Volts(3000, 3000, 13000, 251000), 1,
         "Delay between Vdd and Vpp (Vdd-to-Vpp) must be 0.1...250ms"},
        {"delay rounds up to 251 ms", MidrangeFlash(), 1, false, Volts(3000, 3000, 13000, 250500), 1,
         "Delay between Vdd and Vpp (Vdd-to-Vpp) must be 0.1...250ms"},
        {"delay rounds down to 250 ms", MidrangeFlash(), 1, false, Volts(3000, 3000, 13000, 250499),
         0, ""},
        {"delay rounds to 0.09 ms", MidrangeFlash(), 1, false, Volts(3000, 3000, 13000, 94), 1,
         "Delay between Vdd and Vpp (Vdd-to-Vpp) must be 0.1...250ms"},
        {"delay rounds to 0.10 ms", MidrangeFlash(), 1, false, Volts(3000, 3000, 13000, 95), 0, ""},
        {"LVP with unequal Vdd on a flash device", MidrangeFlash(), 1, false,
         Volts(3000, 3300, 13000, 4000, 0, 1), 1, "VddMax must be equal to VddMin in LVP mode"},
        {"LVP on a device without it", noLvp, 1, false, Volts(3000, 3300, 13000, 4000, 0, 1), 1,
         "\"LVP Mode\" should be set to \"Normal\" for PIC16F877A"},
        {"Vdd from the target with the first programmer", MidrangeFlash(), 0, false,
         Volts(3000, 3000, 13000, 4000, 1), 1,
         "\"Vdd Source\" should be set to \"Programmer\" for KIV-01"},
        {"Vdd from the target is not range-checked", MidrangeFlash(), 1, false,
         Volts(1000, 1000, 13000, 4000, 1), 0, ""},
        {"high-current model still needs 1.8 V from the target", MidrangeFlash(), 1, true,
         Volts(1000, 1000, 13000, 4000, 1), 1,
         "Vdd can't be lower than 1.80V for KIV2(HC)/KIV2-GANG(HC)"},
        {"exactly 1.80 V passes the high-current limit", MidrangeFlash(), 1, true,
         Volts(1800, 1800, 13000, 4000, 1), 0, ""},
        {"VddMin above the device's absolute limit", limited, 1, false,
         Volts(4000, 4000, 11000, 4000), 1, "Vdd can't be higher than 3.60V for PIC16F877A"},
        {"VddMin exactly at the device's absolute limit", limited, 1, false,
         Volts(3600, 3600, 11000, 4000), 0, ""},
        {"VddMax above the device's absolute limit", limited, 1, false,
         Volts(3000, 3700, 11000, 4000), 1, "Vdd can't be higher than 3.60V for PIC16F877A"},
        {"VddMin below the range", MidrangeFlash(), 1, false, Volts(1900, 3000, 13000, 4000), 1,
         "VddMin range must be 2.00...5.50V"},
        {"VddMax above the range", MidrangeFlash(), 1, false, Volts(3000, 5600, 13000, 4000), 1,
         "VddMax range must be 2.00...5.50V"},
        {"VddMax below VddMin", MidrangeFlash(), 1, false, Volts(4000, 3000, 13000, 4000), 1,
         "VddMax must be equal or greater than VddMin"},
        {"encoder with unequal Vdd", KeeLoq(), 1, false, Volts(3000, 5000, 13000, 4000), 1,
         "VddMax must be equal to VddMin for Keeloq devices"},
        {"serial EEPROM with unequal Vdd", SerialEeprom(), 1, false, Volts(3000, 5000, 13000, 4000),
         1, "VddMax must be equal to VddMin for I2C devices"},
        {"Vpp above the device's absolute limit", limited, 1, false,
         Volts(3000, 3000, 12500, 4000), 1, "Vpp can't be higher than 12.00V for PIC16F877A"},
        {"Vpp exactly at the device's absolute limit", limited, 1, false,
         Volts(3000, 3000, 12000, 4000), 0, ""},
    };
    // Each case gets fresh settings, so a stored success cannot leak into the next refusal check.
    for (const VoltCase& c : cases) {
        SCOPED_TRACE(c.what);
        KivSettings s = SettingsFor(c.programmerType);
        // A marker value: the success branch expects the validator to clear it, which proves the
        // settings were rewritten.
        s.Reserved318 = 77;
        const KivSettings before = s;
        // Cleared so that an accepted case cannot pass the text check with a stale message.
        SetLastErrorText("");
        EXPECT_EQ(ValidateVoltData(c.in, c.device, c.highCurrent, s), c.result);
        // A refusal must both set the message and leave the whole settings block untouched, so a
        // partial write would fail the memcmp.
        if (c.result != 0) {
            EXPECT_EQ(LastError(), c.text);
            EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << "a refused record changes nothing";
        } else {
            EXPECT_EQ(Val(s.Reserved318), 0u);
        }
    }
}

// A caller that read the values from somewhere (a configuration file) points
// at the settings the broken rule is about.
TEST(VoltageValidation, NamesTheSettingsTheBrokenRuleIsAbout) {
    DeviceRecord limited = MidrangeFlash();
    limited.VddAbs = 3.6f;
    limited.VppAbs = 12.0f;
    DeviceRecord noLvp = MidrangeFlash();
    noLvp.Mode84 = 0;
    struct Case {
        const char* what;
        DeviceRecord device;
        uint32_t programmerType;
        KivVoltData in;
        uint32_t keys;
    };
    // Each broken rule reports the keys of the inputs it involves: a comparison of VddMin with
    // VddMax reports both, and LVP with unequal Vdd adds the LVP key.
    const Case cases[] = {
        {"plain values", MidrangeFlash(), 1, Volts(3000, 3000, 13000, 4000), 0},
        {"Vdd source", MidrangeFlash(), 0, Volts(3000, 3000, 13000, 4000, 1), kVoltKeyVddSource},
        {"LVP on a part without it", noLvp, 1, Volts(3000, 3000, 13000, 4000, 0, 1), kVoltKeyLvp},
        {"VddMin above the part's limit", limited, 1, Volts(4000, 3000, 11000, 4000), kVoltKeyVddMin},
        {"VddMax above the range", MidrangeFlash(), 1, Volts(3000, 5600, 13000, 4000), kVoltKeyVddMax},
        {"VddMax below VddMin", MidrangeFlash(), 1, Volts(4000, 3000, 13000, 4000),
         kVoltKeyVddMin | kVoltKeyVddMax},
        {"LVP with unequal Vdd", MidrangeFlash(), 1, Volts(3000, 3300, 13000, 4000, 0, 1),
         kVoltKeyVddMin | kVoltKeyVddMax | kVoltKeyLvp},
        {"Vpp above the part's limit", limited, 1, Volts(3000, 3000, 12500, 4000), kVoltKeyVpp},
        {"delay too long", MidrangeFlash(), 1, Volts(3000, 3000, 13000, 251000), kVoltKeyDelay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KivSettings s = SettingsFor(c.programmerType);
        // Starting from a value that no case expects shows the validator writes the key mask on
        // success too, clearing it to 0.
        uint32_t keys = 0xFFFF;
        EXPECT_EQ(ValidateVoltData(c.in, c.device, false, s, &keys), c.keys == 0 ? 0 : 1);
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(VoltageValidation, StoresVoltsAndTheRoundedDelay) {
    // The delay is stored in milliseconds: below 1 ms it rounds to hundredths (123 µs to 0.12, 125
    // to 0.13), and from 1 ms on to whole milliseconds (1499 to 1.0, 1500 to 2.0).
    struct {
        uint32_t delayUs;
        float storedMs;
    } const delays[] = {{4000, 4.0f}, {500, 0.5f}, {1000, 1.0f}, {1499, 1.0f}, {1500, 2.0f},
                        {123, 0.12f}, {125, 0.13f}};
    for (const auto& c : delays) {
        SCOPED_TRACE(c.delayUs);
        KivSettings s = SettingsFor(1);
        // Target power with LVP and unequal Vdd still passes, because with the source set to
        // target the equal-Vdd rule is not reached.
        ASSERT_EQ(ValidateVoltData(Volts(3000, 3300, 12500, c.delayUs, 1, 1), MidrangeFlash(), false, s), 0);
        EXPECT_FLOAT_EQ(Val(s.VddToVpp), c.storedMs);
        EXPECT_FLOAT_EQ(Val(s.VddMin), 3.0f);
        EXPECT_FLOAT_EQ(Val(s.VddMax), 3.3f);
        EXPECT_FLOAT_EQ(Val(s.Vpp), 12.5f);
        EXPECT_EQ(Val(s.PowerFromTarget), 1u);
        EXPECT_TRUE(Val(s.Preferences) & KIV_PREF_LVP);
    }
}

// Shows that the LVP preference bit follows the record in both directions: a record choosing
// "Normal" clears a previously set bit.
TEST(VoltageValidation, ClearsLowVoltageProgrammingWhenNormalIsChosen) {
    KivSettings s = SettingsFor(1);
    s.Preferences |= KIV_PREF_LVP;
    ASSERT_EQ(ValidateVoltData(Volts(5000, 5000, 13000, 4000), MidrangeFlash(), false, s), 0);
    EXPECT_FALSE(Val(s.Preferences) & KIV_PREF_LVP);
    EXPECT_EQ(Val(s.PowerFromTarget), 0u);
}

// ---- Filling the voltage record ------------------------------------------

TEST(VoltageRecord, ComesFromTheSettingsForSourceZero) {
    // The stored values are chosen to convert exactly: 4.5 V to 4500 mV and 0.25 ms to 250 µs.
    KivSettings s = SettingsFor(1);
    s.VddMin = 4.5f;
    s.VddMax = 5.25f;
    s.Vpp = 12.75f;
    s.VddToVpp = 0.25f;
    s.PowerFromTarget = 1;
    s.Preferences &= static_cast<uint16_t>(~KIV_PREF_LVP);
    // 7 and -1 are not among the device sources, so they behave like source 0 and read the
    // settings.
    for (int source : {0, 7, -1}) {
        SCOPED_TRACE(source);
        KivVoltData v;
        FillVoltData(v, s, source, MidrangeFlash());
        EXPECT_EQ(Val(v.VddMin), 4500u);
        EXPECT_EQ(Val(v.VddMax), 5250u);
        EXPECT_EQ(Val(v.Vpp), 12750u);
        EXPECT_EQ(Val(v.VddToVpp), 250u);
        // Without LVP, an encoder or a serial EEPROM, Vdd comes from the device's VddDef rather
        // than from the stored VddMax.
        EXPECT_EQ(Val(v.Vdd), 5000u) << "the device's own Vdd";
        EXPECT_EQ(Val(v.VddSource), 1u);
        EXPECT_EQ(Val(v.Lvp), 0u);
        // ANDing the flags checks that every item is enabled, with 1 as the enabled value.
        EXPECT_EQ(Val(v.Enable[0]) & Val(v.Enable[1]) & Val(v.Enable[2]) & Val(v.Enable[3]), 1u);
        EXPECT_EQ(Val(v.VddToVppEnable) & Val(v.VddSourceEnable) & Val(v.LvpEnable), 1u);
        ASSERT_EQ(Val(v.Items), VoltPageItems());
    }
}

// For LVP, encoder and serial-EEPROM cases the reported Vdd is the stored VddMax, here 3.3 V
// giving 3300 mV.
TEST(VoltageRecord, ShowsVddMaxAsVddWhenTheTargetRunsAtIt) {
    KivSettings s = SettingsFor(1);
    s.VddMax = 3.3f;
    struct {
        const char* what;
        DeviceRecord device;
        bool lvp;
    } const cases[] = {{"LVP", MidrangeFlash(), true},
                       {"encoder", KeeLoq(), false},
                       {"serial EEPROM", SerialEeprom(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KivSettings t = s;
        // Only the LVP bit differs between cases, so the device record alone decides the encoder
        // and EEPROM cases.
        t.Preferences = static_cast<uint16_t>(c.lvp ? (t.Preferences | KIV_PREF_LVP) : (t.Preferences & ~KIV_PREF_LVP));
        KivVoltData v;
        FillVoltData(v, t, kFromSettings, c.device);
        EXPECT_EQ(Val(v.Vdd), 3300u);
    }
}

// Both device sources ignore the stored settings: power from target is set here, yet the record
// proposes the programmer as source.
TEST(VoltageRecord, ComesFromTheDeviceForSourcesOneAndTwo) {
    KivSettings s = SettingsFor(1);
    s.PowerFromTarget = 1;
    for (int source : {1, 2}) {
        SCOPED_TRACE(source);
        KivVoltData v;
        FillVoltData(v, s, source, MidrangeFlash());
        // Proposed with low-voltage programming: one Vdd, the device's VddMax.
        EXPECT_EQ(Val(v.VddMin), 5500u);
        EXPECT_EQ(Val(v.VddMax), 5500u);
        EXPECT_EQ(Val(v.Vpp), 13000u);
        EXPECT_EQ(Val(v.VddToVpp), 4000u);
        EXPECT_EQ(Val(v.Vdd), 5000u);
        EXPECT_EQ(Val(v.VddSource), 0u);
        EXPECT_EQ(Val(v.Lvp), 1u);
    }
}

// A device without Mode84 is proposed with normal programming.
TEST(VoltageRecord, ProposesNoLowVoltageProgrammingWhereTheDeviceCannotDoIt) {
    KivVoltData v;
    FillVoltData(v, SettingsFor(1), kFromDeviceDefaults, BaselineOtp());
    EXPECT_EQ(Val(v.Lvp), 0u);
    KivSettings s = SettingsFor(1);
    // Collapsing Vdd to one value keeps the check on the device proposal and its LVP choice.
    v.VddMax = v.VddMin;
    EXPECT_EQ(ValidateVoltData(v, BaselineOtp(), false, s), 0) << PeekLastErrorText();
}

// Conversion to unsigned millivolts clamps: negative gives 0, too large gives the maximum value,
// and NaN gives 0.
TEST(VoltageRecord, PinsStoredValuesThatCannotBeMillivolts) {
    KivSettings s = SettingsFor(1);
    s.VddMin = -1.0f;
    s.VddMax = 1e12f;
    s.Vpp = std::numeric_limits<float>::quiet_NaN();
    KivVoltData v;
    FillVoltData(v, s, kFromSettings, MidrangeFlash());
    EXPECT_EQ(Val(v.VddMin), 0u);
    EXPECT_EQ(Val(v.VddMax), 0xFFFFFFFFu);
    EXPECT_EQ(Val(v.Vpp), 0u);
}

// Each choice list and the item list end with a null entry, which is how a caller finds their
// length.
TEST(VoltagePage, ListsItsItemsAndChoices) {
    const KivPageItem* items = VoltPageItems();
    ASSERT_STREQ(items[0].Title, "Vdd Source");
    EXPECT_STREQ(items[0].Choices[0], "Programmer");
    EXPECT_STREQ(items[0].Choices[1], "Target");
    EXPECT_EQ(items[0].Choices[2], nullptr);
    ASSERT_STREQ(items[1].Title, "LVP Mode");
    EXPECT_STREQ(items[1].Choices[0], "Normal");
    EXPECT_STREQ(items[1].Choices[1], "LVP");
    EXPECT_EQ(items[1].Choices[2], nullptr);
    EXPECT_EQ(items[2].Title, nullptr);
}

// ---- Clock speed and advanced data ----------------------------------------

TEST(ClockSpeed, MapsSettingsAndCodesBothWays) {
    // Each pair maps a stored setting to the clock code, which is the index into the "Clock Speed"
    // choices; the mapping is checked in both directions so it stays one-to-one.
    const uint32_t pairs[][2] = {{0, 0}, {1, 1}, {2, 6}, {3, 8}, {4, 9}, {5, 2},
                                 {6, 3}, {7, 4}, {8, 5}, {9, 7}, {10, 10}};
    for (const auto& p : pairs) {
        EXPECT_EQ(ClockCodeFromSetting(p[0]), p[1]) << "setting " << p[0];
        EXPECT_EQ(ClockSettingFromCode(p[1]), p[0]) << "code " << p[1];
    }
    // Any setting past the table maps to code 10, and a code past the table maps to setting 10.
    EXPECT_EQ(ClockCodeFromSetting(11), 10u);
    EXPECT_EQ(ClockCodeFromSetting(0xFFFFFFFFu), 10u);
    EXPECT_EQ(ClockSettingFromCode(12), 10u);
}

TEST(AdvancedPage, ListsItsItemsAndChoices) {
    const KivPageItem* items = AdvancedPageItems();
    ASSERT_STREQ(items[0].Title, "MCLR/VPP Idle State");
    EXPECT_STREQ(items[0].Choices[0], "Reset (GND)");
    EXPECT_STREQ(items[0].Choices[1], "Released");
    ASSERT_STREQ(items[1].Title, "Clock Speed");
    const char* const clocks[] = {"Software", "500KHz",  "625KHz", "714KHz",   "833KHz",
                                  "1MHz",     "1.25MHz", "1.67MHz", "2.5MHz", "10MHz(*)"};
    for (int i = 0; i < 10; ++i) EXPECT_STREQ(items[1].Choices[i], clocks[i]);
    EXPECT_EQ(items[1].Choices[10], nullptr);
    ASSERT_STREQ(items[2].Title, "Clock/Data Idle State");
    EXPECT_STREQ(items[2].Choices[0], "Active");
    EXPECT_STREQ(items[2].Choices[1], "Released");
    EXPECT_EQ(items[3].Title, nullptr);
}

// Source zero copies the stored choices: setting 9 becomes code 7, and both release flags become
// the idle choice 1.
TEST(AdvancedRecord, ComesFromTheSettingsForSourceZero) {
    KivSettings s = SettingsFor(1);
    s.TargetClockDataSpeed = 9;
    s.VppRelease = 1;
    s.ClockDataRelease = 1;
    KivAdvancedData a;
    FillAdvancedData(a, s, kFromSettings, Pic18Flash());
    EXPECT_EQ(Val(a.ClockCode), 7u) << "1.67MHz";
    EXPECT_EQ(Val(a.MclrIdle), 1u);
    EXPECT_EQ(Val(a.ClockDataIdle), 1u);
    EXPECT_EQ(Val(a.MclrIdleEnable) & Val(a.ClockCodeEnable) & Val(a.ClockDataIdleEnable), 1u);
    EXPECT_EQ(Val(a.Items), AdvancedPageItems());
}

// Device sources ignore the stored release flags: the idle states come out 0 even though both
// flags are set to 1.
TEST(AdvancedRecord, GivesEachFamilyItsDefaultClock) {
    struct {
        const char* what;
        DeviceRecord device;
        uint32_t programmerType;
        int source;
        uint32_t code;
    } const cases[] = {
        {"PIC18 on a second-generation programmer", Pic18Flash(), 1, 1, 8},
        {"dsPIC on a second-generation programmer", Pic24(0), 1, 1, 8},
        {"dsPIC of subfamily 8 gets its fastest accepted clock", Pic24(8), 1, 1, 7},
        {"dsPIC of subfamily 9 gets its fastest accepted clock", Pic24(9), 1, 1, 7},
        {"PIC18 on the first programmer", Pic18Flash(), 0, 1, 0},
        {"midrange device", MidrangeFlash(), 1, 1, 0},
        {"PIC32", Pic32(), 1, 1, 0},
        {"all off", Pic18Flash(), 1, 2, 0},
    };
    // Every proposed default is fed back through validation, so a default the rules would refuse
    // fails here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KivSettings s = SettingsFor(c.programmerType);
        s.VppRelease = 1;
        s.ClockDataRelease = 1;
        KivAdvancedData a;
        FillAdvancedData(a, s, c.source, c.device);
        EXPECT_EQ(Val(a.ClockCode), c.code);
        EXPECT_EQ(Val(a.MclrIdle), 0u);
        EXPECT_EQ(Val(a.ClockDataIdle), 0u);
        KivSettings t = s;
        EXPECT_EQ(ValidateAdvancedData(a, c.device, t), 0) << "defaults pass: " << PeekLastErrorText();
    }
}

// Refusals come from the first programmer's limits, the family's clock support and the subfamily 8
// and 9 maximum; accepted codes are stored back as settings through the same mapping as the clock
// table.
TEST(AdvancedValidation, AppliesTheRulesInTheirOrder) {
    struct {
        const char* what;
        DeviceRecord device;
        uint32_t programmerType;
        uint32_t mclr, code, clockData;
        int result;
        const char* text;
        uint32_t storedSetting;
    } const cases[] = {
        {"MCLR released on the first programmer", MidrangeFlash(), 0, 1, 0, 0, 1,
         "\"MCLR/VPP Idle State\" should be set to \"Reset\" for KIV-01", 0},
        {"clock/data released on the first programmer", MidrangeFlash(), 0, 0, 0, 1, 1,
         "\"Clock/Data Idle State\" should be set to \"Active\" for KIV-01", 0},
        {"a clock on the first programmer", Pic18Flash(), 0, 0, 1, 0, 1,
         "\"Clock Speed\" should be set to \"Software\" for KIV-01 programmer", 0},
        {"a clock on a midrange device", MidrangeFlash(), 1, 0, 1, 0, 1,
         "\"Clock Speed\" should be set to \"Software\" for PIC16F877A", 0},
        {"2.5MHz on subfamily 8", Pic24(8), 1, 0, 8, 0, 1,
         "Maximum \"Clock Speed\" should be set to \"1.67MHz\" for dsPIC33FJ128GP706", 0},
        {"10MHz on subfamily 9", Pic24(9), 1, 0, 9, 0, 1,
         "Maximum \"Clock Speed\" should be set to \"1.67MHz\" for dsPIC33FJ128GP706", 0},
        {"1.67MHz on subfamily 8", Pic24(8), 1, 0, 7, 0, 0, "", 9},
        {"2.5MHz on PIC18", Pic18Flash(), 1, 1, 8, 1, 0, "", 3},
        {"10MHz on subfamily 0", Pic24(0), 1, 0, 9, 0, 0, "", 4},
        {"software clock anywhere", MidrangeFlash(), 0, 0, 0, 0, 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KivSettings s = SettingsFor(c.programmerType);
        // Setting 5 is not what any accepted case stores, so a missing write is detected.
        s.TargetClockDataSpeed = 5;
        const KivSettings before = s;
        KivAdvancedData a;
        // The record is zero-filled so that its enable flags and item pointer are all zero.
        std::memset(&a, 0, sizeof a);
        a.MclrIdle = c.mclr;
        a.ClockCode = c.code;
        a.ClockDataIdle = c.clockData;
        SetLastErrorText("");
        EXPECT_EQ(ValidateAdvancedData(a, c.device, s), c.result);
        if (c.result) {
            EXPECT_EQ(LastError(), c.text);
            // A refused record must not store any of its three choices.
            EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
        } else {
            // Code 7 stores setting 9, 8 stores 3 and 9 stores 4, the inverse of the clock table
            // pairs.
            EXPECT_EQ(Val(s.TargetClockDataSpeed), c.storedSetting);
            EXPECT_EQ(Val(s.VppRelease), c.mclr);
            EXPECT_EQ(Val(s.ClockDataRelease), c.clockData);
        }
    }
}

// ---- Preference items -------------------------------------------------------

// Preference support is a property of the selected device: these tests put
// their record in place of it and restore the previous one.
class SelectedDevice : public ::testing::Test {
protected:
    // The current device is process-wide state, so it is copied here and restored in TearDown even
    // when a test fails.
    void SetUp() override { saved_ = CurrentDevice(); }
    void TearDown() override { CurrentDevice() = saved_; }
    void Use(const DeviceRecord& d) {
        // The fixtures zero-fill their fuse-set pointer, so the selected device's pointer is kept
        // across the swap.
        FuseSetRecord* fuses = CurrentDevice().FuseSet;
        CurrentDevice() = d;
        CurrentDevice().FuseSet = fuses;
    }

private:
    DeviceRecord saved_{};
};

using PreferenceItems = SelectedDevice;
using PreferenceAdviceTexts = SelectedDevice;

// For each item the text and bit do not depend on the device; only the availability digit changes
// with the family.
TEST_F(PreferenceItems, GiveTextBitAndAvailabilityPerFamily) {
    const char* const texts[kPreferenceItemCount] = {
        "Blank check before programming",         "Enable code protection",
        "Load default voltages for a new device", "Sound",
        "Bulk erase device before programming",   "Low voltage programming (Vprog=VddMax)",
        "Row/block erase device before program.", "Exclude DM (EEPROM) from row erase",
        "Check MOVLW/RETLW of calibration word",  "Enhanced ICSP(TM) programming",
        "Auto select one PM (flash) range",       "Lacunex(TM) for PM (flash)",
        "Auto select one DM (EEPROM) range",      "Lacunex(TM) for DM (EEPROM)",
        "COMBO - disconnect opto after action"};
    const uint32_t bits[kPreferenceItemCount] = {0x1,   0x2,  0x4,   0x8,   0x10,  0x20,   0x40,  0x80,
                                                 0x100, 0x400, 0x200, 0x1000, 0x800, 0x2000, 0x4000};
    // Subfamily 3 with the field cleared is the variant that loses row erase and enhanced ICSP.
    DeviceRecord pic24NoIcsp = Pic24(3);
    pic24NoIcsp.bNoEepgdCfgs = 0;
    struct {
        const char* what;
        DeviceRecord device;
        const char* available;  // one digit per item
    } const cases[] = {
        {"midrange flash with data memory", MidrangeFlash(), "100110000011111"},
        {"baseline OTP with a calibration word", BaselineOtp(), "100100001000001"},
        {"PIC18 with row erase", Pic18Flash(), "100110110011111"},
        {"dsPIC of subfamily 0 with enhanced ICSP", Pic24(0), "100110110111001"},
        {"PIC24 without row erase or enhanced ICSP", pic24NoIcsp, "100110000011001"},
        {"serial EEPROM", SerialEeprom(), "100100000000001"},
        {"encoder", KeeLoq(), "100100000000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Use(c.device);
        for (int i = 0; i < kPreferenceItemCount; ++i) {
            const char* text = nullptr;
            // 9 is not a digit any case expects, so an availability that is never written fails
            // the comparison.
            uint32_t bit = 0, available = 9;
            ASSERT_TRUE(GetPreferenceItem(i, &text, &bit, &available));
            EXPECT_STREQ(text, texts[i]);
            EXPECT_EQ(bit, bits[i]);
            // The digit at position i gives the expected availability of item i, 0 or 1.
            EXPECT_EQ(available, static_cast<uint32_t>(c.available[i] - '0')) << "item " << i;
        }
    }
}

// 15 equals the table size, so it is the first index past the end; a refusal must leave every
// output as it was.
TEST_F(PreferenceItems, RefuseIndexesOutsideTheTableAndWriteNothing) {
    Use(MidrangeFlash());
    for (int index : {-1, 15, 1000}) {
        const char* text = "untouched";
        uint32_t bit = 7, available = 7;
        EXPECT_FALSE(GetPreferenceItem(index, &text, &bit, &available));
        EXPECT_STREQ(text, "untouched");
        EXPECT_EQ(bit, 7u);
        EXPECT_EQ(available, 7u);
    }
    // The outputs are optional: null pointers are accepted for a valid index.
    EXPECT_TRUE(GetPreferenceItem(0, nullptr, nullptr, nullptr));
}

// ---- Advice texts -----------------------------------------------------------

std::vector<std::string> Advice(uint32_t prefs, std::vector<bool>* warnings = nullptr) {
    // The buffer holds the most advice entries the collector can return; only the first n are
    // read.
    PreferenceAdvice advice[kMaxPreferenceAdvice];
    int n = CollectPreferenceAdvice(prefs, advice);
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) {
        texts.push_back(advice[i].text);
        if (warnings) warnings->push_back(advice[i].warning);
    }
    return texts;
}

// With no erase preference set, a flash device gets the erase warning as its only entry, while the
// OTP device gets none.
TEST_F(PreferenceAdviceTexts, WarnOnlyAboutEraseForAFlashDeviceWithNothingSelected) {
    Use(MidrangeFlash());
    std::vector<bool> warnings;
    auto texts = Advice(0, &warnings);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "IMPORTANT: bulk or row erase should be selected to keep endurance of the flash");
    EXPECT_TRUE(warnings[0]);
    Use(BaselineOtp());
    EXPECT_TRUE(Advice(0).empty());
}

TEST_F(PreferenceAdviceTexts, FollowTheirOrderWhenEverythingApplies) {
    Use(Pic24(0));
    // From the bit table: blank check, row erase, enhanced ICSP, and auto range and Lacunex for
    // both PM and DM; row erase is set so the erase warning does not appear.
    const uint32_t prefs = 0x1 | 0x40 | 0x400 | 0x200 | 0x1000 | 0x800 | 0x2000;
    std::vector<bool> warnings;
    auto texts = Advice(prefs, &warnings);
    const std::vector<std::string> expected = {
        "Blank check is not useful for flash devices -> increases programming time",
        "IMPORTANT:  \"Enhanced ICSP(TM) programming\" is selected -> place R=3K-10K between PGD(:4) "
        "and GND(:11)",
        "Bulk erase before programming will be forced due to automatic PM/DM management",
        "\"Auto select one PM (flash) range\" is removed since \"Lacunex(TM) for PM (flash)\" is selected",
        "\"Auto select one DM (EEPROM) range\" is removed since \"Lacunex(TM) for DM (EEPROM)\" is "
        "selected",
        "You selected auto PM/DM range or/and Lacunex(TM) for PM/DM. See Speed "
        "Optimization->Optimization Summary for details",
        "We don't recommend to use auto PM/DM range or/and Lacunex(TM) when \"Row/block erase device "
        "before programming\" is selected",
    };
    EXPECT_EQ(texts, expected);
    // None of these entries is a warning, including the one marked IMPORTANT.
    for (bool w : warnings) EXPECT_FALSE(w);
}

// Bulk erase satisfies the erase rule, and enhanced ICSP gives no advice on a device where it is
// unavailable, so the list is empty.
TEST_F(PreferenceAdviceTexts, SkipEnhancedIcspWhereTheDeviceLacksIt) {
    Use(MidrangeFlash());
    auto texts = Advice(0x10 | 0x400);
    EXPECT_TRUE(texts.empty());
}

// ---- Environment status -----------------------------------------------------

TEST(EnvironmentStatus, TellsEachChannelState) {
    // The programmer-information table is shared, so entry 5 is saved before it is marked present.
    ProgrammerInfo saved = ChannelProgrammerInfos()[5];
    ChannelProgrammerInfos()[5].present = 1;
    ChannelProgrammerInfos()[6].present = 0;
    struct {
        const char* what;
        uint32_t programmerType;
        int channel;
        uint8_t state;
        int result;
        const char* text;
    } const cases[] = {
        {"first programmer", 0, 5, 3, 1, "[Not Supported]"},
        {"gang channel missing from its box", 2, 4, 3, 1, "-"},
        {"no programmer information", 2, 6, 3, 1, "Press \"Envir. Info\""},
        {"loading", 2, 5, 1, 1, "Loading Environment..."},
        {"invalid", 2, 5, 2, 1, "Invalid Environment"},
        {"loaded", 2, 5, 3, 0, "Press \"Envir. Info\""},
        {"idle", 2, 5, 0, 1, "Press \"Envir. Info\""},
        {"channel out of range", 1, 64, 3, 1, "Press \"Envir. Info\""},
        {"negative channel", 1, -1, 3, 1, "Press \"Envir. Info\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Channel 4 is not in box 1's map, so the gang case for it reports "-"; the range cases
        // use type 1 and expect the prompt text.
        KivSettings s = SettingsFor(c.programmerType);
        s.NumberOfGangBoxes = 2;
        s.GangMapBox[1] = 0x2 | 0x4;  // channels 5 and 6
        // Starts empty so every case can check the text it wrote, including the one that returns
        // 0.
        char text[64] = "";
        EXPECT_EQ(GetEnvironmentStatusText(c.channel, c.state, s, text, sizeof text), c.result);
        EXPECT_STREQ(text, c.text);
    }
    // Restores entry 5 so later tests see the programmer information as it was.
    ChannelProgrammerInfos()[5] = saved;
}

}  // namespace
}  // namespace kiv
