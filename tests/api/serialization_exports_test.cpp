// The serialization dialog through the exports: defaults per device, the
// validators' texts, creating a ".ser" file and loading it back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include "api_fixture.h"
#include "kiv_api.h"

namespace {

using kivtest::ExportFolderTest;

// The library's device numbers for the parts used below; the end-address texts in the validator
// cases follow each part's size, 0x1FFF, 0x01FF, 0x7FFE and 0x7FFF.
constexpr uint32_t kPic16F877A = 392;  // 8K words
constexpr uint32_t kPic16F54 = 302;    // 512 words
constexpr uint32_t kPic18F452 = 445;   // 32K bytes
constexpr uint32_t k24LC256 = 1135;    // 32K bytes, byte addressed

class SqtpDialogs : public ExportFolderTest {
protected:
    // Ends the library session before the folder fixture's own teardown, so each test's session is
    // closed before its folder goes.
    void TearDown() override {
        KivEndApplication();
        ExportFolderTest::TearDown();
    }
};

TEST_F(SqtpDialogs, DefaultsFollowTheDeviceFamily) {
    const struct {
        uint32_t device;
        uint32_t start;
        uint32_t access;
    } cases[] = {{kPic16F877A, 5, 0}, {kPic18F452, 0x28, 0}, {k24LC256, 5, 1}};
    for (const auto& c : cases) {
        StartWith(c.device);
        SqtpDialog standard{};
        KivGetSqtpDialog(&standard);
        ExtSqtpDialog extended{};
        // Prefilling the extended struct with 0x5A shows that the getter writes each field checked
        // below, rather than zero-initialisation happening to match the defaults.
        std::memset(&extended, 0x5A, sizeof extended);
        KivGetExtSqtpDialog(&extended);
        // Each pass takes the fields both dialogs share as a tuple, so the standard and the
        // extended struct are held to the same defaults.
        for (const auto& [scheme, start, bytes, increment, first, file] :
             {std::tuple{standard.Scheme, standard.StartAddress, standard.ByteCount, standard.Increment,
                         std::string(standard.FirstSerial), std::string(standard.UserFile)},
              std::tuple{extended.Scheme, extended.StartAddress, extended.ByteCount, extended.Increment,
                         std::string(extended.FirstSerial), std::string(extended.UserFile)}}) {
            EXPECT_EQ(scheme, 0u) << c.device;
            EXPECT_EQ(start, c.start) << c.device;
            EXPECT_EQ(bytes, 1u) << c.device;
            EXPECT_EQ(increment, 1u) << c.device;
            EXPECT_EQ(first, "1") << c.device;
            EXPECT_EQ(file, "userfile.num") << c.device;
        }
        // Location and AccessMethod exist only in the extended dialog, so they are checked outside
        // the shared loop.
        EXPECT_EQ(extended.Location, 0u);
        EXPECT_EQ(extended.AccessMethod, c.access) << c.device;
    }
}

// One validator call: which dialog, the fields it sets and the message expected; an empty text
// means the call must return 0 and leave no message.
struct ValidationCase {
    const char* what;
    uint32_t device;
    bool extended;
    uint32_t scheme, start, bytes, access;
    const char* file;
    const char* text;  // "" = valid
};

TEST_F(SqtpDialogs, ValidatorsReportTheLastFailingCheck) {
    // When several checks fail, the text of the last one wins: with scheme 3, no file and nine
    // bytes, the byte-count text replaces the file-name text. Ranges count words: 0x1FFF plus 2
    // words ends at 0x2000, past 0x1FFF, while 0x1FFE plus 2 ends at 0x1FFF. On the PIC18 raw
    // access packs two bytes a word, so 2 bytes at 0x7FFE fit and 3 do not, and the standard
    // dialog counts each byte as a word.
    const ValidationCase cases[] = {
        {"word range past the end", kPic16F877A, false, 0, 0x2000, 1, 0, "f.num", "End address must be 0...1FFF"},
        {"last word past the end", kPic16F877A, false, 0, 0x1FFF, 2, 0, "f.num", "End address must be 0...1FFF"},
        {"last word fits", kPic16F877A, false, 0, 0x1FFE, 2, 0, "f.num", ""},
        {"nine bytes hides the file check", kPic16F877A, false, 3, 0x10, 9, 0, "", "Number of bytes must be 1...8"},
        {"user file scheme without a file", kPic16F877A, true, 3, 0x10, 1, 0, "", "Not valid user file name"},
        {"baseline raw access, no range check", kPic16F54, true, 0, 0x5000, 1, 1, "f.num",
         "Access Method should be set to Retlw"},
        {"baseline RETLW past the end", kPic16F54, true, 0, 0x200, 1, 0, "f.num", "End address must be 0...01FF"},
        {"PIC18 odd start", kPic18F452, true, 0, 0x29, 1, 0, "f.num", "Start address must be even"},
        {"PIC18 RETLW past the end", kPic18F452, true, 0, 0x7FFE, 2, 0, "f.num", "End address must be 0...7FFE"},
        {"PIC18 raw packs two bytes a word", kPic18F452, true, 0, 0x7FFE, 2, 1, "f.num", ""},
        {"PIC18 raw past the end", kPic18F452, true, 0, 0x7FFE, 3, 1, "f.num", "End address must be 0...7FFE"},
        {"PIC18 standard counts words", kPic18F452, false, 0, 0x7FFE, 2, 1, "f.num", "End address must be 0...7FFE"},
        {"EEPROM RETLW", k24LC256, true, 0, 0x10, 1, 0, "f.num", "Access Method should be set to Raw Data"},
        {"EEPROM past the end", k24LC256, false, 0, 0x7FFF, 2, 0, "f.num", "End address must be 0...7FFF"},
        {"EEPROM last byte", k24LC256, true, 0, 0x7FFF, 1, 1, "f.num", ""},
    };
    for (const ValidationCase& c : cases) {
        StartWith(c.device);
        // Clears any message left by starting the device, since the valid cases expect no message
        // after the call.
        KivGetLastMessage();
        int result = 0;
        if (c.extended) {
            ExtSqtpDialog in{};
            in.Scheme = c.scheme;
            in.StartAddress = c.start;
            in.ByteCount = c.bytes;
            in.Increment = 1;
            std::strcpy(in.FirstSerial, "1");
            std::strcpy(in.UserFile, c.file);
            in.AccessMethod = c.access;
            result = KivValidateExtSqtpDialog(&in);
        } else {
            SqtpDialog in{};
            in.Scheme = c.scheme;
            in.StartAddress = c.start;
            in.ByteCount = c.bytes;
            in.Increment = 1;
            std::strcpy(in.FirstSerial, "1");
            std::strcpy(in.UserFile, c.file);
            result = KivValidateSqtpDialog(&in);
        }
        // A nonzero first character marks an expected refusal, for which the validator must return
        // 1, and 0 otherwise.
        EXPECT_EQ(result, c.text[0] ? 1 : 0) << c.what;
        EXPECT_EQ(std::string(KivGetLastMessage()), c.text) << c.what;
    }
}

// The file keeps a 16-bit step, and a step of 0 gives every part the same
// number: a sequential dialog takes 1...FFFF, and no file is written with
// another; the other schemes take no step.
TEST_F(SqtpDialogs, ASequentialIncrementOutsideOneToFFFFIsRefusedAndNoFileWritten) {
    // Scheme 2 is the sequential one; the last row shows scheme 0 accepting a step of 0.
    const struct {
        uint32_t scheme;
        uint32_t increment;
        const char* text;  // "" = valid
    } cases[] = {
        {2, 0, "Increment must be 1...FFFF"},
        {2, 0x10000, "Increment must be 1...FFFF"},
        {2, 1, ""},
        {2, 0xFFFF, ""},
        {0, 0, ""},
    };
    // Each input is checked three ways: by the validator, by creating the file, and, when
    // accepted, by loading the file back.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.scheme) + " " + std::to_string(c.increment));
        StartWith(kPic16F877A);
        KivGetLastMessage();
        SqtpDialog in{};
        in.Scheme = c.scheme;
        in.StartAddress = 0x10;
        in.ByteCount = 2;
        in.Increment = c.increment;
        std::strcpy(in.FirstSerial, "1");
        std::strcpy(in.UserFile, "f.num");
        EXPECT_EQ(KivValidateSqtpDialog(&in), c.text[0] ? 1 : 0);
        EXPECT_EQ(std::string(KivGetLastMessage()), c.text);
        const std::string path = (dir_ / "made.ser").string();
        // The file is removed first, so its existence afterwards shows that this call wrote it.
        std::filesystem::remove(path);
        EXPECT_EQ(KivCreateSqtpFile(&in, path.c_str()), c.text[0] ? 1 : 0);
        // A refused dialog must leave no file behind.
        EXPECT_EQ(std::filesystem::exists(path), c.text[0] == '\0');
        if (c.text[0] == '\0') {
            EXPECT_EQ(KivLoadSerFile(path.c_str()), 0) << KivGetLastMessage();
        }
    }
}

TEST_F(SqtpDialogs, CreatedFileLoadsBackAndTheRegionFollowsTheAccessMethod) {
    StartWith(kPic18F452);
    ExtSqtpDialog in{};
    KivGetExtSqtpDialog(&in);
    in.Scheme = 2;
    in.StartAddress = 0x40;
    in.ByteCount = 3;
    in.Increment = 2;
    // Given in lower case, the serial is shown as "ABCDEF" once the file is loaded.
    std::strcpy(in.FirstSerial, "abcdef");
    in.AccessMethod = 1;
    const std::string path = (dir_ / "made.ser").string();
    // Creating alone leaves serialization off; only KivLoadSerFile switches it on.
    ASSERT_EQ(KivCreateExtSqtpFile(&in, path.c_str()), 0) << KivGetLastMessage();
    KivDisplayValues shown{};
    KivGetDisplayValues(&shown);
    EXPECT_EQ(shown.SerializationOn, 0u) << "creating does not switch serialization on";

    ASSERT_EQ(KivLoadSerFile(path.c_str()), 0) << KivGetLastMessage();
    KivGetDisplayValues(&shown);
    EXPECT_EQ(shown.SerializationOn, 1u);
    EXPECT_STREQ(shown.SerialNumberText, "ABCDEF");
    uint32_t start = 0, length = 0;
    KivGetSqtpRegion(&start, &length);
    EXPECT_EQ(start, 0x40u);
    // Raw access (1) on the PIC18 packs three bytes into two words; the standard dialog below
    // writes RETLW words, one byte each, so the same three bytes take 3.
    EXPECT_EQ(length, 2u) << "three raw bytes in two words";

    // Opening the dialog again leaves the raw access of the loaded file alone.
    SqtpDialog standard{};
    // The standard struct filled here is reused below, so only the fields changed there differ
    // from the getter's defaults.
    KivGetSqtpDialog(&standard);
    KivGetSqtpRegion(&start, &length);
    EXPECT_EQ(length, 2u);

    // A refused dialog changes nothing, not even the on flag.
    in.StartAddress = 0x41;
    // 0x41 is odd, which the PIC18 validator refuses, so creation returns 1 and the loaded file
    // stays on.
    EXPECT_EQ(KivCreateExtSqtpFile(&in, path.c_str()), 1);
    KivGetDisplayValues(&shown);
    EXPECT_EQ(shown.SerializationOn, 1u);

    // The standard dialog writes RETLW words.
    standard.Scheme = 2;
    standard.StartAddress = 0x40;
    standard.ByteCount = 3;
    std::strcpy(standard.FirstSerial, "12");
    ASSERT_EQ(KivCreateSqtpFile(&standard, path.c_str()), 0) << KivGetLastMessage();
    KivGetDisplayValues(&shown);
    // With a file loaded, creating another switches the loaded one off, unlike the first create
    // when none was loaded.
    EXPECT_EQ(shown.SerializationOn, 0u) << "creating switches the loaded file off";
    ASSERT_EQ(KivLoadSerFile(path.c_str()), 0) << KivGetLastMessage();
    KivGetSqtpRegion(&start, &length);
    EXPECT_EQ(length, 3u);
}

TEST_F(SqtpDialogs, ExtendedDialogKeepsALongUserFileNameWholeAndRefusesAnUnendedOne) {
    StartWith(kPic16F877A);
    ExtSqtpDialog in{};
    KivGetExtSqtpDialog(&in);
    in.Scheme = 3;
    // 60 'n' plus ".num" makes 64 characters, which must reach the file's "UserFile = " line
    // whole.
    const std::string name = std::string(60, 'n') + ".num";
    std::strcpy(in.UserFile, name.c_str());
    const std::string path = (dir_ / "long.ser").string();
    ASSERT_EQ(KivCreateExtSqtpFile(&in, path.c_str()), 0) << KivGetLastMessage();
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("UserFile = " + name + "\n"), std::string::npos) << text;

    // Filling the whole array with 'n' leaves no terminating zero; the validator refuses it with
    // the "too long" text.
    std::memset(in.UserFile, 'n', sizeof in.UserFile);
    EXPECT_EQ(KivValidateExtSqtpDialog(&in), 1);
    EXPECT_EQ(std::string(KivGetLastMessage()), "User file name is too long");
}

}  // namespace

namespace {

// A global the callback bumps, so the count can be read after KivEndApplication; the test resets
// it before use.
int serDisabledCalls = 0;
void KIV_CALL CountSerDisabled() { ++serDisabledCalls; }

// A host that ends the library with serialization on may already have torn
// down what its callback touches: ending clears the flag without calling it.
TEST_F(SqtpDialogs, EndingTheLibraryWithSerializationOnCallsNoHostCallback) {
    StartWith(kPic18F452);
    ExtSqtpDialog in{};
    KivGetExtSqtpDialog(&in);
    const std::string path = (dir_ / "on.ser").string();
    ASSERT_EQ(KivCreateExtSqtpFile(&in, path.c_str()), 0) << KivGetLastMessage();
    ASSERT_EQ(KivLoadSerFile(path.c_str()), 0) << KivGetLastMessage();
    KivDisplayValues shown{};
    KivGetDisplayValues(&shown);
    ASSERT_EQ(shown.SerializationOn, 1u);
    serDisabledCalls = 0;
    // The callback is installed only once serialization is on, so a counted call could only come
    // from ending the library.
    KivInstallCBOnSerDisabled(CountSerDisabled);
    KivEndApplication();
    EXPECT_EQ(serDisabledCalls, 0);
    KivGetDisplayValues(&shown);
    EXPECT_EQ(shown.SerializationOn, 0u);
    // Installing nullptr removes the callback before the test leaves.
    KivInstallCBOnSerDisabled(nullptr);
}

}  // namespace
