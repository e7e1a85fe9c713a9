// The portable programmer's exports (environments, counter limits, button
// lock, switching), the supplied firmware's version check, the manufacturer's
// key actions and the programmer's details as bits and texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "files/manufacturer_key.h"
#include "kiv_api.h"
#include "link/programmer_info.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "steps/firmware_steps.h"
#include "steps/steps_state.h"

namespace steps_test {
namespace {

class PortableExportsTest : public EmulatorTest {
protected:
    // The callbacks are global, and the recording functions write to file-level vectors, so they
    // are removed before the next test runs.
    void TearDown() override {
        KivInstallCBTestWindow(nullptr);
        KivInstallCBMessageBox(nullptr);
        EmulatorTest::TearDown();
    }
};

TEST_F(PortableExportsTest, ChannelListHeaderNamesTheModelOnceRightAfterAFirmwareUpgrade) {
    kiv::LiveSettings().ProgrammerType = 1;
    kiv::LiveSettings().ProgrammerMode = 0;
    char list[KIV_CHANNEL_LIST_SIZE] = {};
    char header[KIV_CHANNEL_HEADER_SIZE] = {};
    uint8_t map[64] = {};
    kiv::StepsKept().firmwareUpgradeRan = true;
    // The first list after a firmware upgrade names the model in its header and clears the flag.
    // The second call shows that the header still starts with the same prefix but no longer names
    // the model.
    KivGetChannelList(0, list, map, header);
    EXPECT_STREQ(header, "Control Center: KIV2");
    KivGetChannelList(0, list, map, header);
    EXPECT_STRNE(header, "Control Center: KIV2") << "the flag is cleared by the first list";
    // rfind starting at position 0 is a prefix check.
    EXPECT_EQ(std::string(header).rfind("Control Center: ", 0), 0u);
}

TEST_F(PortableExportsTest, CounterLimitsFollowTheirTable) {
    struct Row {
        uint32_t limit;
        int result;
        int stored;
    };
    // Only 1 to 10000 and values whose low 16 bits are all ones are accepted, and the latter are
    // stored as 65535. 0x1FFFE and 0x10001 are refused, not cut down to 16 bits, so 0x10001 does
    // not become 1.
    const Row rows[] = {
        {0, 1, 65535},     {10001, 1, 65535}, {65534, 1, 65535}, {1, 0, 1},
        {10000, 0, 10000}, {65535, 0, 65535},
        // Low 16 bits all ones: "unlimited" on purpose, not 0xFFFF by the width of the store.
        {0x1FFFF, 0, 65535}, {0x1FFFE, 1, 65535}, {0x10001, 1, 65535},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "limit 0x" << std::hex << row.limit);
        KivGetLastMessage();
        // A limit of 0 is always refused, so each row starts by checking that the refusal leaves
        // the stored limit at 65535.
        ASSERT_EQ(KivSetPortableCntLim(3, 0), 1);  // refused: the stored limit stays "never set"
        EXPECT_EQ(KivSetPortableCntLim(3, row.limit), row.result);
        EXPECT_EQ(KivGetPortableCntLim(3), row.stored);
        if (row.result != 0) {
            EXPECT_STREQ(KivGetLastMessage(), "Counter limit should be between 1 and 10000");
        } else {
            // An accepted row changed the stored limit, so it is set back. The next row's refusal
            // check expects 65535.
            KivSetPortableCntLim(3, 65535);  // back to unlimited for the next row
        }
    }
}

TEST_F(PortableExportsTest, EnvironmentIndexesPastTheSixthAreRefused) {
    EXPECT_EQ(KivGetPortableEnvMax(), 6u);
    for (uint32_t env = 0; env < 6; ++env) {
        SCOPED_TRACE(env);
        EXPECT_EQ(KivGetPortableCntLim(env), 65535);  // never set
        EXPECT_EQ(KivSetPortableCntLim(env, 20 + env), 0);
        EXPECT_EQ(KivSetPortableLastEnv(env), 0);
        EXPECT_EQ(KivGetPortableLastEnv(), env);
    }
    EXPECT_EQ(KivGetPortableCntLim(2), 22);
    // Environment 6 is one past the six indexes. Setting it is refused, and reading it gives -1
    // instead of a limit.
    EXPECT_EQ(KivSetPortableCntLim(6, 5), 1);
    EXPECT_EQ(KivGetPortableCntLim(6), -1);
    EXPECT_EQ(KivSetPortableLastEnv(6), 1);
    // The refused switch to 6 leaves the last index the loop set, 5.
    EXPECT_EQ(KivGetPortableLastEnv(), 5u);
    // A stored index out of range reads as 0, and is put right.
    kiv::LiveSettings().Environment = 9;
    EXPECT_EQ(KivGetPortableLastEnv(), 0u);
    EXPECT_EQ(int{kiv::LiveSettings().Environment}, 0);
}

TEST_F(PortableExportsTest, ButtonLockAndTheProgrammersOwnSwitchLiveInTheSettings) {
    EXPECT_EQ(KivSetPortableEnvButLock(1), 0);
    EXPECT_EQ(KivGetPortableEnvButLock(), 1);
    EXPECT_EQ(uint32_t{kiv::LiveSettings().EnvButtonKiv2Portable}, 1u);
    // An argument of 0 sets DontSwitchEnvByPc, and a nonzero argument such as 7 clears it.
    EXPECT_EQ(KivEnblDsblEnvSw(0), 0);
    EXPECT_EQ(uint32_t{kiv::LiveSettings().DontSwitchEnvByPc}, 1u);
    EXPECT_EQ(KivEnblDsblEnvSw(7), 0);
    EXPECT_EQ(uint32_t{kiv::LiveSettings().DontSwitchEnvByPc}, 0u);
}

std::vector<std::string> g_titles;

void KIV_CALL RecordTitle(int32_t mode, const char*, const char*, const char* title, int32_t, int32_t, int32_t,
                          const char*) {
    // Only mode-0 calls with a title are recorded, so titles passed in other modes do not count as
    // an operation starting.
    if (mode == 0 && title != nullptr) g_titles.push_back(title);
}

TEST_F(PortableExportsTest, SwitchEnvKnowsHowManyEnvironmentsTheProgrammerHolds) {
    struct Row {
        const char* what;
        kivemu::Profile profile;
        uint32_t type;
        int env;
        bool switches;  // else the result below, nothing run
        int result;
        int lastResult;
    };
    // Type 3 with the combo profile and type 4 with the portable accept environments 0 to 5, while
    // type 1 accepts 0 and 1. Out-of-range indexes return 89 and leave the last result at 77. A
    // negative index also writes 89 as the last result. The first-generation profile returns -2.
    const Row rows[] = {
        {"combo, third environment", kivemu::Profile::Kiv2Combo, 3, 2, true, 0, 0},
        {"combo, sixth", kivemu::Profile::Kiv2Combo, 3, 5, true, 0, 0},
        {"combo, seventh", kivemu::Profile::Kiv2Combo, 3, 6, false, 89, 77},
        {"single, second", kivemu::Profile::Kiv2, 1, 1, true, 0, 0},
        {"single, third", kivemu::Profile::Kiv2, 1, 2, false, 89, 77},
        {"portable, sixth", kivemu::Profile::Kiv2Portable, 4, 5, true, 0, 0},
        {"portable, seventh", kivemu::Profile::Kiv2Portable, 4, 6, false, 89, 77},
        {"negative", kivemu::Profile::Kiv2, 1, -1, false, 89, 89},
        {"first generation", kivemu::Profile::Kiv01, 0, 0, false, -2, 77},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartWith(kivemu::Options::ForProfile(row.profile));
        kiv::LiveSettings().ProgrammerType = row.type;
        ASSERT_EQ(KivListSearch(), 0) << kiv::PeekLastErrorText() << " " << kiv::LastResult();  // the connected programmer's configuration
        kiv::LiveSettings().Environment = 0;
        // 77 marks whether a refused switch writes the last result or leaves it alone.
        kiv::SetLastResult(77);
        g_titles.clear();
        KivInstallCBTestWindow(RecordTitle);
        const int result = KivSwitchEnv(row.env);
        KivInstallCBTestWindow(nullptr);
        if (!row.switches) {
            EXPECT_EQ(result, row.result);
            EXPECT_EQ(kiv::LastResult(), row.lastResult);
            EXPECT_EQ(int{kiv::LiveSettings().Environment}, 0);
            EXPECT_TRUE(g_titles.empty());
            continue;
        }
        // The switch ran as the operation that reads the environments back.
        EXPECT_EQ(int{kiv::LiveSettings().Environment}, row.env);
        ASSERT_FALSE(g_titles.empty());
        EXPECT_EQ(g_titles.front(), "Getting Environments Information");
        // A switch that ran returns the same value it stores as the last result.
        EXPECT_EQ(result, kiv::LastResult());
        EXPECT_NE(result, 89);
        EXPECT_NE(result, -2);
    }
}

TEST_F(PortableExportsTest, FirmwareFileVersionComparesTheSuppliedFileWithTheProgrammer) {
    struct Row {
        const char* what;
        uint8_t present, secondGeneration, extended, invalid, major, minor;
        int result;
        const char* file;
    };
    // The check returns 0 for the same version, -1 when the programmer is newer (18.20 against the
    // file's 18.14), and 1 when it is older or its firmware is marked invalid. It names the file
    // for the programmer's generation, and writes an empty name when no programmer is present.
    const Row rows[] = {
        {"second generation at 18.14", 1, 1, 1, 0, 18, 14, 0, "KIV2_Bin_Firm18_14_25-Dec-14.hex"},
        {"second generation at 18.20", 1, 1, 1, 0, 18, 20, -1, "KIV2_Bin_Firm18_14_25-Dec-14.hex"},
        {"second generation at 17.40", 1, 1, 1, 0, 17, 40, 1, "KIV2_Bin_Firm18_14_25-Dec-14.hex"},
        {"first generation at 4.7", 1, 0, 1, 0, 4, 7, 0, "Firm4_7.hex"},
        {"first generation at 3.4", 1, 0, 1, 0, 3, 4, 1, "Firm4_7.hex"},
        {"invalid firmware", 1, 1, 1, 1, 30, 0, 1, "KIV2_Bin_Firm18_14_25-Dec-14.hex"},
        {"no extended information", 1, 0, 0, 0, 3, 1, 0, "Firm4_7.hex"},
        {"no programmer", 0, 1, 1, 0, 10, 0, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        kiv::ProgrammerInfo& info = kiv::LiveProgrammerInfo();
        info = kiv::ProgrammerInfo{};
        info.present = row.present;
        info.secondGeneration = row.secondGeneration;
        info.extendedInfo = row.extended;
        info.firmwareInvalid = row.invalid;
        info.firmwareMajor = row.major;
        info.firmwareMinor = row.minor;
        // Major in the high byte and minor in the low byte: 18.14 gives 18 * 256 + 14 = 4622.
        info.versionWord = static_cast<uint16_t>(row.major * 256 + row.minor);
        char name[64];
        // The buffer is filled with 'x' so the string compare fails unless the function writes a
        // terminated name, including the empty one.
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(KivCheckFWFileVersion(name), row.result);
        EXPECT_STREQ(name, row.file);
    }
}

TEST_F(PortableExportsTest, InternalBitsMapTheOptionBitsAndTheFlags) {
    kiv::ProgrammerInfo& info = kiv::LiveProgrammerInfo();
    info = kiv::ProgrammerInfo{};
    uint32_t bits = 123;
    // With no programmer present, the call returns 1.
    EXPECT_EQ(KivGetKivInternalBits(&bits), 1);  // no programmer
    info.present = 1;
    struct Row {
        uint8_t options;
        uint32_t bits;
    };
    // Bits 0x01 to 0x04 keep their places. 0x08 moves to 0x20, 0x80 to 0x8, 0x10 to 0x100 and 0x20
    // to 0x400. 0x40 maps to nothing.
    for (const Row& row : {Row{0x01, 0x1}, Row{0x02, 0x2}, Row{0x04, 0x4}, Row{0x08, 0x20}, Row{0x80, 0x8},
                           Row{0x10, 0x100}, Row{0x20, 0x400}, Row{0x40, 0}}) {
        info.optionBits = row.options;
        EXPECT_EQ(KivGetKivInternalBits(&bits), 0);
        EXPECT_EQ(bits, row.bits) << "option 0x" << std::hex << int{row.options};
    }
    info.optionBits = 0;
    info.moduleVariant = 1;
    info.secondGeneration = 1;
    info.extendedInfo = 1;
    info.firmwareInvalid = 1;
    info.testBoard = 1;
    EXPECT_EQ(KivGetKivInternalBits(&bits), 0);
    // With no option bits set, the five flags together give exactly these four bits.
    EXPECT_EQ(bits, 0x10u | 0x40u | 0x80u | 0x200u);
}

TEST_F(PortableExportsTest, RevisionAndConfigurationTextsAreReadThroughABound) {
    kiv::ProgrammerInfo& info = kiv::LiveProgrammerInfo();
    struct Row {
        uint16_t versionWord;
        uint8_t revision;
        uint8_t configuration;
        const char* revisionText;
        const char* configurationText;
    };
    // Revisions above 15 read as ">0xF". With versionWord 2828, one below the others, the revision
    // text is "Unknown" and configuration 5 is unknown. Configuration 6 reads "KIV2-COMBO", while
    // 7 and 200 read as unknown.
    const Row rows[] = {
        {2829, 0, 0, "0x0", "Single channel KIV2"},
        {2829, 15, 1, "0xF", "4 Channel Gang (Master)"},
        {2829, 16, 3, ">0xF", "8 Channel Gang (Master)"},
        {2829, 255, 4, ">0xF", "4 Channel Gang (Slave)"},
        {2828, 3, 5, "Unknown", "Unknown KIV2 Configuration"},
        {3000, 10, 6, "0xA", "KIV2-COMBO"},
        {3000, 10, 7, "0xA", "Unknown KIV2 Configuration"},
        {3000, 10, 200, "0xA", "Unknown KIV2 Configuration"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "revision " << int{row.revision} << ", configuration "
                                        << int{row.configuration});
        info = kiv::ProgrammerInfo{};
        info.present = 1;
        info.versionWord = row.versionWord;
        info.hardwareRevision = row.revision;
        info.configuration = row.configuration;
        const char* texts[6] = {};
        uint32_t second = 9;
        KivGetKivInternalStrings(texts, &second);
        EXPECT_STREQ(texts[2], row.revisionText);
        EXPECT_STREQ(texts[3], row.configurationText);
        // None of these records set secondGeneration, and the second output reads 0 for each.
        EXPECT_EQ(second, 0u);
    }
}

TEST_F(PortableExportsTest, ThePortableDescribesItselfAndOthersByTheirBytes) {
    kiv::ProgrammerInfo& info = kiv::LiveProgrammerInfo();
    info = kiv::ProgrammerInfo{};
    info.present = 1;
    info.secondGeneration = 1;
    info.configuration = 2;
    info.hostInterface = 2;
    info.memorySize = 1;
    const char* texts[6] = {};
    uint32_t second = 0;
    KivGetKivInternalStrings(texts, &second);
    // The six texts in order are power, module, revision, configuration, host interface and memory
    // size.
    const std::vector<std::string> portable = {"Power Supply", "Built-in", "Unknown", "KIV2-Portable", "USB", "4MByte"};
    EXPECT_EQ(std::vector<std::string>(texts, texts + 6), portable);
    // secondGeneration is set here, and the second output reads 1.
    EXPECT_EQ(second, 1u);
    info.configuration = 0;
    info.usbPowered = 1;
    info.moduleVariant = 1;
    info.highCurrent = 1;
    info.firmwareInvalid = 1;
    // hostInterface and memorySize are left unchanged, yet they now read "LAN" and "Unknown". So
    // those texts depend on more than their own bytes.
    KivGetKivInternalStrings(texts, &second);
    const std::vector<std::string> single = {"USB Powered", "KIV2MHC", "Unknown", "Single channel KIV2", "LAN",
                                             "Unknown"};
    EXPECT_EQ(std::vector<std::string>(texts, texts + 6), single);
}

std::vector<std::string> g_boxes;

int32_t KIV_CALL RecordBox(const char* text, const char*, uint32_t) {
    g_boxes.push_back(text);
    // Returning 7 declines the confirmation, so the "not confirmed" row ends without saving the
    // key.
    return 7;  // IDNO
}

TEST_F(PortableExportsTest, ManufacturersKeyActionsWarnAndAlwaysClearTheKey) {
    struct Row {
        const char* what;
        int parseState;
        uint8_t firmwareMajor;
        const char* box;
    };
    const Row rows[] = {
        {"15 digits", kiv::kManKeyWrongLength, 10, "Manufacturer's key should contain 16 HEX digits"},
        {"not hex", kiv::kManKeyNotHex, 10, "Manufacturer's key should contain HEX digits only"},
        {"old firmware", kiv::kManKeyOk, 2, "Firmware version should be 3.0 or greater"},
        {"not confirmed", kiv::kManKeyOk, 10, "Save manufacturer's key?"},
    };
    KivInstallCBMessageBox(RecordBox);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_boxes.clear();
        // The key is filled with 0x5A before each action, so the check below sees whether the
        // action cleared it.
        std::memset(kiv::LiveSettings().ManKey, 0x5A, sizeof kiv::LiveSettings().ManKey);
        kiv::ManufacturerKeyPending() = true;
        kiv::ManufacturerKeyParseState() = row.parseState;
        kiv::LiveProgrammerInfo().firmwareMajor = row.firmwareMajor;
        KivManKeyActions();
        EXPECT_EQ(g_boxes, std::vector<std::string>{row.box});
        const uint8_t zeros[8] = {};
        EXPECT_EQ(std::memcmp(kiv::LiveSettings().ManKey, zeros, sizeof zeros), 0);
        // None of the warnings or refusals sends any command to the programmer.
        EXPECT_TRUE(CommandsToProgrammer().empty());
    }
    // Nothing pending: nothing shown, the key stays.
    g_boxes.clear();
    // The last row's call has left nothing pending, so this call must show no box and leave the
    // key's nonzero first byte in place.
    kiv::LiveSettings().ManKey[0] = 1;
    KivManKeyActions();
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ(int{kiv::LiveSettings().ManKey[0]}, 1);
}

}  // namespace
}  // namespace steps_test
