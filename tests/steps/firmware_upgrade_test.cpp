// The firmware upgrade end to end against the emulator's boot loader, with
// firmware images made here (the real files are not public): the signature
// and version where each family's programmer looks for them, and the checksum
// word the library computes for the image.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "device/current_device.h"
#include "engine/runner.h"
#include "emulator_fixture.h"
#include "files/hex_file.h"
#include "kiv_api.h"
#include "link/programmer_info.h"
#include "platform/last_error.h"
#include "platform/library_state.h"
#include "platform/settings.h"
#include "steps/step_helpers.h"
#include "target_memory.h"

namespace steps_test {
namespace {

namespace fs = std::filesystem;
using Image = std::map<uint32_t, uint8_t>;  // file address -> byte

// Where each family keeps what the upgrade checks.
struct Family {
    // Label for SCOPED_TRACE; the address fields below are file addresses of two-byte words, low
    // byte first.
    const char* name;
    // Picks the emulator's programmer; Kiv01 also picks the default signature in FirmwareImage and
    // the first-family flag in FirmwareFile.
    kivemu::Profile profile;
    uint32_t programmerType;
    // Device selected while the library loads the image and computes its checksum.
    int deviceNumber;
    uint32_t signatureAt;
    // High byte written with each signature character.
    uint8_t fill;
    uint32_t versionAt;  // minor; the major 2 bytes on
    uint32_t dataStart;  // where the download begins
    uint32_t checksumAt; // the file address of the stated checksum
};

// The first family's download starts at its signature (both 64), so signature and version, through
// byte 79, lie inside the downloaded data; the second family's lie at 16368..16379, well past its
// data start at 2048.
const Family kFirst{"first family", kivemu::Profile::Kiv01, 0, 250, 64, 0x34, 76, 64, 0x5000};
const Family kSecond{"second family", kivemu::Profile::Kiv2, 1, 344, 16368, 0x0C, 16376, 2048, 0x80000};

// Stores a 16-bit word low byte first at `at` and `at + 1`, replacing whatever the image held
// there.
void PutWord(Image& image, uint32_t at, uint8_t low, uint8_t high) {
    image[at] = low;
    image[at + 1] = high;
}

// A firmware image of `family` with version major.minor over a stretch of
// program memory, and its signature (`signature` null: the family's own).
Image FirmwareImage(const Family& family, uint8_t major, uint8_t minor, const char* signature) {
    Image image;
    // Writes 512 words from dataStart: low byte a / 2 truncated to a byte, high byte (a / 512) &
    // 0x3F. At a = 2048 that is 0x00 and 0x04.
    for (uint32_t a = family.dataStart; a < family.dataStart + 1024; a += 2)
        PutWord(image, a, static_cast<uint8_t>(a / 2), static_cast<uint8_t>((a / 512) & 0x3F));
    // The signature goes in after the data, so for the first family, where both begin at 64,
    // "KIV-01" replaces the first six data words.
    const char* text = signature;
    if (text == nullptr) text = family.profile == kivemu::Profile::Kiv01 ? "KIV-01" : "KIV2";
    for (size_t i = 0; text[i] != '\0'; ++i)
        PutWord(image, family.signatureAt + static_cast<uint32_t>(2 * i), static_cast<uint8_t>(text[i]), family.fill);
    // Minor at versionAt and major two bytes on, each as a low byte with 0 above; for the second
    // family that is 16376 and 16378.
    PutWord(image, family.versionAt, minor, 0);
    PutWord(image, family.versionAt + 2, major, 0);
    return image;
}

class FirmwareUpgradeTest : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        // One folder per process and test name, so concurrent test processes and successive tests
        // never share files.
        folder_ = fs::temp_directory_path() / ("kiv_fw_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        // Quiet by default; tests about message boxes set quietMode themselves.
        kiv::State().quietMode = 1;
    }
    void TearDown() override {
        // The message box callback is removed even when a test stopped before doing so, and
        // remove_all takes an error_code so a missing folder does not throw.
        KivInstallCBMessageBox(nullptr);
        EmulatorTest::TearDown();
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    void StartFamily(const Family& family, kivemu::Options options) {
        // StartWith restarts the emulator with the options; the programmer type is set after it to
        // match the family.
        StartWith(options);
        kiv::LiveSettings().ProgrammerType = family.programmerType;
    }

    std::string Write(const std::string& name, const std::string& text) {
        const fs::path path = folder_ / name;
        std::ofstream(path) << text;
        return path.string();
    }

    // The file with the checksum word the library computes for its image
    // (plus `checksumDelta`); the device of the settings is selected again.
    std::string FirmwareFile(const Family& family, const Image& image, int checksumDelta = 0) {
        // The settings' device is kept so it can be selected again once the family's device has
        // served for the load and checksum.
        const uint32_t device = kiv::LiveSettings().Device;
        const std::string plain = Write("plain.hex", kivemu::FormatIntelHex(image));
        EXPECT_EQ(KivSelectDevice(family.deviceNumber, 0), 0);
        // These flags make the hex load treat the image as the family's firmware. KivCalcChecksum
        // then gives the word written at checksumAt, shifted by checksumDelta so a test can state
        // a wrong one such as +1 or -1.
        kiv::FirmwareHex().firmwareFile = true;
        kiv::FirmwareHex().secondFamily = family.profile != kivemu::Profile::Kiv01;
        EXPECT_EQ(KivLoadHexFile(plain.c_str()), 0) << kiv::PeekLastErrorText();
        const uint16_t checksum = static_cast<uint16_t>(KivCalcChecksum() + checksumDelta);
        EXPECT_EQ(KivSelectDevice(static_cast<int>(device), 0), 0);
        Image stated = image;
        PutWord(stated, family.checksumAt, static_cast<uint8_t>(checksum), static_cast<uint8_t>(checksum >> 8));
        // Clearing the log last leaves only the following upgrade's frames for BootWrites and
        // BootWriteLengths.
        emu_->ClearLog();
        return Write("firmware.hex", kivemu::FormatIntelHex(stated));
    }

    // The bytes the boot loader was given, in the order they came: address, value.
    std::vector<std::pair<uint32_t, uint8_t>> BootWrites() const {
        std::vector<std::pair<uint32_t, uint8_t>> writes;
        uint32_t address = 0;
        for (const Bytes& f : FramesToProgrammer()) {
            if (f.size() < 3) continue;
            const size_t n = f[0];
            // Frames under 3 bytes are skipped. Command 129 sets the address from bytes 3..6,
            // least significant first. Command 130 carries bytes 3..n, each taking the next
            // address, so a 130 frame with n = 66 adds 64 bytes.
            if (f[2] == 129 && n >= 6) address = f[3] | (f[4] << 8) | (f[5] << 16) | (uint32_t{f[6]} << 24);
            if (f[2] == 130)
                for (size_t i = 3; i <= n; ++i) writes.emplace_back(address++, f[i]);
        }
        return writes;
    }

    std::vector<size_t> BootWriteLengths() const {
        std::vector<size_t> lengths;
        for (const Bytes& f : FramesToProgrammer())
            if (f.size() > 2 && f[2] == 130) lengths.push_back(f[0] - 2u);
        return lengths;
    }

    fs::path folder_;
};

TEST_F(FirmwareUpgradeTest, AGoodImageIsTakenAndTheProgrammerReportsItsVersionAfterwards) {
    // In both families a finished upgrade returns 2048. The boot loader then counts one upgrade
    // and holds the fill byte above the first signature character.
    for (const Family* family : {&kFirst, &kSecond}) {
        SCOPED_TRACE(family->name);
        StartFamily(*family, kivemu::Options::ForProfile(family->profile));
        const std::string file = FirmwareFile(*family, FirmwareImage(*family, 19, 21, nullptr));
        EXPECT_EQ(KivFirmwareUpgrade(file.c_str(), ""), 2048) << kiv::PeekLastErrorText();
        EXPECT_EQ(emu_->Channel(1).boot.upgrades, 1u);
        EXPECT_EQ(emu_->Channel(1).boot.At(family->signatureAt + 1), family->fill);
        // A new identification sees the new firmware.
        EXPECT_EQ(KivListSearch(), 0);
        EXPECT_EQ(kiv::LiveProgrammerInfo().firmwareMajor, 19);
        EXPECT_EQ(kiv::LiveProgrammerInfo().firmwareMinor, 21);
    }
}

std::vector<std::string> g_statusLines;
void KIV_CALL RecordStatus(int32_t, const char* msg1, const char*, const char*, int32_t, int32_t, int32_t,
                           const char*) {
    // msg1 is kept only when it differs from the last kept line, so a status repeated across
    // progress calls counts once.
    if (msg1 != nullptr && (g_statusLines.empty() || g_statusLines.back() != msg1)) g_statusLines.push_back(msg1);
}

TEST_F(FirmwareUpgradeTest, TheFirstFamilyWritesItsHeaderWordsTwiceLowBytesClearedFirst) {
    StartFamily(kFirst, kivemu::Options::ForProfile(kFirst.profile));
    const Image image = FirmwareImage(kFirst, 19, 21, nullptr);
    const std::string file = FirmwareFile(kFirst, image);
    g_statusLines.clear();
    KivInstallCBTestWindow(RecordStatus);
    ASSERT_EQ(KivFirmwareUpgrade(file.c_str(), ""), 2048) << kiv::PeekLastErrorText();
    KivInstallCBTestWindow(nullptr);
    // The download names the file's version, though its header is cleared in the image meanwhile.
    EXPECT_EQ(std::count(g_statusLines.begin(), g_statusLines.end(), "Downloading firmware 19.21"), 1)
        << ::testing::PrintToString(g_statusLines);
    EXPECT_EQ(std::count_if(g_statusLines.begin(), g_statusLines.end(),
                            [](const std::string& line) { return line.rfind("Downloading firmware", 0) == 0; }),
              1)
        << ::testing::PrintToString(g_statusLines);
    // Each address collects every value written there, in order, so a byte written twice holds two
    // entries.
    std::map<uint32_t, std::vector<uint8_t>> written;
    for (const auto& [address, value] : BootWrites()) written[address].push_back(value);
    for (uint32_t a = 64; a < 80; ++a) {
        SCOPED_TRACE(testing::Message() << "byte " << a);
        const uint8_t real = image.at(a);
        // For bytes 64..79 the even (low) bytes go out as 0 first and then real; the odd bytes go
        // out real both times.
        const std::vector<uint8_t> expected = {static_cast<uint8_t>(a % 2 == 0 ? 0 : real), real};
        EXPECT_EQ(written[a], expected);
    }
    // Every other word goes once, in words 32..6143.
    EXPECT_EQ(written[80].size(), 1u);
    // 12287 is the last byte of word 6143 and 12288 the first byte past it; 63 lies just below the
    // download's start at 64.
    EXPECT_EQ(written[12287].size(), 1u);
    EXPECT_EQ(written.count(12288), 0u);
    EXPECT_EQ(written.count(63), 0u);
}

TEST_F(FirmwareUpgradeTest, TheSecondFamilyBlockFollowsTheReportedBufferSizeCode) {
    struct Row {
        uint8_t code;
        size_t block;
    };
    // Codes 0xC0, 0x40 and 0x80 give blocks of 192, 64 and 128 bytes, and 0x20 gives 64 as well.
    // Only the last block may be shorter, so the loop stops before it.
    for (const Row& row : {Row{0xC0, 192}, Row{0x40, 64}, Row{0x80, 128}, Row{0x20, 64}}) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << int{row.code});
        kivemu::Options o = kivemu::Options::ForProfile(kSecond.profile);
        o.bufferSize = row.code;
        StartFamily(kSecond, o);
        const std::string file = FirmwareFile(kSecond, FirmwareImage(kSecond, 19, 21, nullptr));
        ASSERT_EQ(KivFirmwareUpgrade(file.c_str(), ""), 2048) << kiv::PeekLastErrorText();
        const std::vector<size_t> lengths = BootWriteLengths();
        ASSERT_FALSE(lengths.empty());
        for (size_t i = 0; i + 1 < lengths.size(); ++i) ASSERT_EQ(lengths[i], row.block) << "block " << i;
        // The download covers the whole firmware range, 2048..0x1FFFF.
        size_t total = 0;
        for (size_t n : lengths) total += n;
        // 0x20000 - 2048 = 129024 bytes, which is exactly 672 blocks of 192.
        EXPECT_EQ(total, 0x20000u - 2048u);
    }
}

TEST_F(FirmwareUpgradeTest, AFileThatIsNotTheProgrammersFirmwareIsRefusedBeforeAnyDownload) {
    struct Row {
        const Family* family;
        const char* signature;
        int checksumDelta;
        const char* text;
    };
    // A wrong signature in either family, or a checksum off by one either way, is refused with
    // 3072 and the row's text, with no 130 frame sent.
    const Row rows[] = {
        {&kSecond, "RUV9", 0, "Hex file error: not KIV2 firmware file"},
        {&kFirst, "KIV-02", 0, "Hex file error: not KIV-01 firmware file"},
        {&kSecond, nullptr, 1, "Hex file checksum error"},
        {&kFirst, nullptr, -1, "Hex file checksum error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.family->name << ", " << row.text);
        StartFamily(*row.family, kivemu::Options::ForProfile(row.family->profile));
        const std::string file = FirmwareFile(*row.family, FirmwareImage(*row.family, 19, 21, row.signature),
                                              row.checksumDelta);
        EXPECT_EQ(KivFirmwareUpgrade(file.c_str(), ""), 3072);
        EXPECT_STREQ(kiv::PeekLastErrorText(), row.text);
        EXPECT_TRUE(BootWriteLengths().empty());
    }
}

// A second-family firmware fills 2048..0x1FFFF: every byte of it reaches the
// boot loader's flash. One byte beyond the range and nothing is sent at all.
TEST_F(FirmwareUpgradeTest, TheWholeSecondFamilyRangeReachesTheBootLoaderAndAFileBeyondItIsRefused) {
    StartFamily(kSecond, kivemu::Options::ForProfile(kSecond.profile));
    Image image = FirmwareImage(kSecond, 19, 21, nullptr);
    // The rest of the range up to 0x1FFFF gets a varying byte, but 16368..16379 are skipped so the
    // signature and version words stay.
    for (uint32_t a = 2048 + 1024; a < 0x20000; ++a)
        if (a < kSecond.signatureAt || a >= kSecond.versionAt + 4) image[a] = static_cast<uint8_t>(a * 7 + (a >> 9));
    const std::string whole = FirmwareFile(kSecond, image);
    ASSERT_EQ(KivFirmwareUpgrade(whole.c_str(), ""), 2048) << kiv::PeekLastErrorText();
    size_t differing = 0;
    // Every image byte from 2048 on must match the boot loader's flash; bytes below 2048 are not
    // checked.
    for (const auto& [address, value] : image)
        if (address >= 2048 && emu_->Channel(1).boot.At(address) != value) ++differing;
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(emu_->Channel(1).boot.At(0x1FFFF), image.at(0x1FFFF));

    StartFamily(kSecond, kivemu::Options::ForProfile(kSecond.profile));
    Image beyond = image;
    // One byte at 0x20000, just past the range, makes the upgrade return 3072 before any frame
    // with command 127..131 goes out.
    beyond[0x20000] = 0x5A;
    const std::string tooLong = FirmwareFile(kSecond, beyond);
    EXPECT_EQ(KivFirmwareUpgrade(tooLong.c_str(), ""), 3072);
    EXPECT_NE(std::string(kiv::PeekLastErrorText()).find("outside the firmware area"), std::string::npos)
        << kiv::PeekLastErrorText();
    for (const Bytes& f : FramesToProgrammer()) EXPECT_FALSE(f.size() > 2 && f[2] >= 127 && f[2] <= 131) << int{f[2]};
}

// The line dies in the middle of a download: the programmer is left in its
// boot loader with part of a firmware. The next run is told so (23) instead
// of talking to a half-flashed programmer; a whole download mends it.
TEST_F(FirmwareUpgradeTest, AnUpgradeCutOffMidDownloadIsReportedByTheNextRun) {
    StartFamily(kSecond, kivemu::Options::ForProfile(kSecond.profile));
    const std::string file = FirmwareFile(kSecond, FirmwareImage(kSecond, 19, 21, nullptr));
    kivemu::FaultRule silence;
    silence.kind = kivemu::FaultKind::Silence;
    // Silence starts 60 frames after the current count and lasts 1000000 frames, so the download
    // stops after some blocks are written.
    silence.at = emu_->FramesReceived() + 60;
    silence.count = 1000000;
    emu_->AddFault(silence);
    EXPECT_EQ(KivFirmwareUpgrade(file.c_str(), ""), 3072);
    ASSERT_GT(emu_->Channel(1).boot.blocksWritten, 0u);
    emu_->ClearFaults();

    // The next operation returns 23 and marks the firmware invalid instead of working with the
    // half-written programmer.
    EXPECT_EQ(kiv::RunOperation(2), 23);
    EXPECT_STREQ(KivGetErrorMessage(23), "Firmware invalid-firmware upgrade needed");
    EXPECT_EQ(kiv::LiveProgrammerInfo().firmwareInvalid, 1);

    // A whole download of the same image ends with 2048, and the following identification clears
    // firmwareInvalid.
    const std::string again = FirmwareFile(kSecond, FirmwareImage(kSecond, 19, 21, nullptr));
    ASSERT_EQ(KivFirmwareUpgrade(again.c_str(), ""), 2048) << kiv::PeekLastErrorText();
    EXPECT_EQ(KivListSearch(), 0);
    EXPECT_EQ(kiv::LiveProgrammerInfo().firmwareInvalid, 0);
}

TEST_F(FirmwareUpgradeTest, VersionsTheUpgradeDoesNotTake) {
    struct Row {
        const char* what;
        kivemu::Profile profile;
        uint32_t programmerType;
        uint8_t programmerMajor;  // the programmer's firmware is major.0
        uint8_t major, minor;     // the file's
        const char* text;
    };
    // Each row ends with 3072 and its text before any 130 frame. In the first row no message box
    // callback is installed, so the older version is not confirmed.
    const Row rows[] = {
        {"older than the programmer's, not confirmed", kivemu::Profile::Kiv2, 1, 10, 9, 11,
         "The operation was canceled."},
        {"never allowed", kivemu::Profile::Kiv2, 1, 10, 14, 2, "Firmware 14.2 is not allowed"},
        {"too old for the portable", kivemu::Profile::Kiv2Portable, 4, 10, 13, 20,
         "14.0 is the minimum firmware version for KIV2-Portable"},
        {"not an upgrade file", kivemu::Profile::Kiv2, 1, 5, 9, 1,
         "Selected HEX file is not a file for firmware upgrade"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        kivemu::Options o = kivemu::Options::ForProfile(row.profile);
        o.firmwareMajor = row.programmerMajor;
        o.firmwareMinor = 0;
        StartFamily(kSecond, o);
        kiv::LiveSettings().ProgrammerType = row.programmerType;
        const std::string file = FirmwareFile(kSecond, FirmwareImage(kSecond, row.major, row.minor, nullptr));
        EXPECT_EQ(KivFirmwareUpgrade(file.c_str(), ""), 3072);
        EXPECT_STREQ(kiv::PeekLastErrorText(), row.text);
        EXPECT_TRUE(BootWriteLengths().empty());
    }
}

TEST_F(FirmwareUpgradeTest, AProgrammerBelowFirmware3Point2IsNotUpgraded) {
    kivemu::Options o = kivemu::Options::ForProfile(kivemu::Profile::Kiv01);
    o.firmwareMinor = 1;
    StartFamily(kFirst, o);
    // The programmer's firmware minor of 1 is refused with 1024, the result of a failed connect,
    // before the file name plays any part.
    EXPECT_EQ(KivFirmwareUpgrade("unused.hex", ""), 1024);
    EXPECT_STREQ(kiv::PeekLastErrorText(), "Firmware version must be 3.2 or greater");
}

// A host that shows the last-error text of a refused upgrade must have one
// to show: the search found no programmer, or another than the one selected.
TEST_F(FirmwareUpgradeTest, AFailedProgrammerSearchLeavesItsReasonInTheLastErrorText) {
    struct Row {
        const char* what;
        bool silent;               // the programmer answers nothing
        uint32_t programmerType;   // selected; the emulator is a single KIV2
        const char* text;          // null: the communication error's, with its detail
    };
    const Row rows[] = {
        {"no answer", true, 1, nullptr},
        {"another programmer", false, 0,
         "Mismatch between programmers: selected KIV-01, detected KIV2. Run \"Programmer/Select Programmer\""},
    };
    for (const Row& row : rows) {
        // Each row runs both quiet and with boxes, and the last-error text must be left either
        // way.
        for (const uint8_t quiet : {1, 0}) {
            SCOPED_TRACE(testing::Message() << row.what << (quiet ? ", quiet" : ", showing boxes"));
            StartFamily(kSecond, kivemu::Options::ForProfile(kSecond.profile));
            kiv::State().quietMode = quiet;
            kiv::LiveSettings().ProgrammerType = row.programmerType;
            if (row.silent) emu_->InjectSilence(-1);
            KivGetLastMessage();
            EXPECT_EQ(KivFirmwareUpgrade("unused.hex", ""), 1024);
            const std::string text = KivGetLastMessage();
            if (row.text != nullptr) EXPECT_EQ(text, row.text);
            else EXPECT_EQ(text.rfind("Communication error", 0), 0u) << text;
            EXPECT_EQ(emu_->Channel(1).boot.blocksWritten, 0u);
        }
    }
}

struct Said {
    std::string text;
    uint32_t style;
};
std::vector<Said> g_said;
int32_t KIV_CALL RecordSaid(const char* text, const char*, uint32_t style) {
    // Every message is recorded with its style; returning 7 answers no to any question.
    g_said.push_back({text, style});
    return 7;  // IDNO to any question
}

// Firmware data the boot loader is not given (its own area below the
// download's first byte) is not downloaded; the upgrade goes on, and the
// host's message callback hears how many bytes were left out and where.
TEST_F(FirmwareUpgradeTest, FirmwareDataBelowTheDownloadIsLeftOutWithAWarning) {
    struct Row {
        const Family* family;
        bool quiet;
        uint32_t from, count;   // extra data bytes in the file (count 0: none)
        const char* below;      // the download's first byte, as the warning gives it
    };
    // The extra bytes sit below the download's start: 16 bytes at 0x100 and at 0x7F0..0x7FF for
    // the second family (below 2048, 0x00800), and 8 bytes at 0..7 for the first (below 64,
    // 0x00040). The last row has none.
    const Row rows[] = {
        {&kSecond, true, 0x100, 16, "0x00800"},
        {&kSecond, false, 0x7F0, 16, "0x00800"},
        {&kFirst, true, 0, 8, "0x00040"},
        {&kSecond, true, 0, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.family->name << ", " << row.count << " bytes at " << row.from
                                        << (row.quiet ? ", quiet" : ", showing boxes"));
        StartFamily(*row.family, kivemu::Options::ForProfile(row.family->profile));
        kiv::State().quietMode = row.quiet ? 1 : 0;
        Image image = FirmwareImage(*row.family, 19, 21, nullptr);
        for (uint32_t i = 0; i < row.count; ++i) image[row.from + i] = static_cast<uint8_t>(0xA0 + i);
        const std::string file = FirmwareFile(*row.family, image);
        g_said.clear();
        KivInstallCBMessageBox(RecordSaid);
        EXPECT_EQ(KivFirmwareUpgrade(file.c_str(), ""), 2048) << kiv::PeekLastErrorText();
        KivInstallCBMessageBox(nullptr);
        // Every boot write lies at or above dataStart, so the extra bytes never reach the boot
        // loader.
        for (const auto& [address, value] : BootWrites()) ASSERT_GE(address, row.family->dataStart);
        std::vector<Said> warnings;
        for (const Said& said : g_said)
            if (said.text.rfind("warning: firmware file", 0) == 0) warnings.push_back(said);
        if (row.count == 0) {
            EXPECT_TRUE(warnings.empty()) << warnings.front().text;
            continue;
        }
        char range[64];
        // %05X gives five hex digits: 16 bytes from 0x100 read "0x00100..0x0010F".
        std::snprintf(range, sizeof range, "0x%05X..0x%05X", row.from, row.from + row.count - 1);
        const std::string expected = "warning: firmware file \"" + file + "\": " + std::to_string(row.count) +
                                     " data bytes at " + range + " are in the boot loader's area (below " +
                                     row.below + ") and are left out of the download";
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].text, expected);
        EXPECT_EQ(warnings[0].style & 0xF0u, 0x30u) << "a warning";
    }
}

TEST_F(FirmwareUpgradeTest, ADownloadThatReadsBackWrongFailsAndListsTheFirstTwentyWords) {
    for (const Family* family : {&kFirst, &kSecond}) {
        SCOPED_TRACE(family->name);
        kivemu::Options o = kivemu::Options::ForProfile(family->profile);
        // 50 stuck bytes from dataStart + 200 make 25 words, all counted. Only 20 are listed, from
        // word (dataStart + 200) / 2: 132 for the first family and 1124 for the second.
        o.bootStuckStart = family->dataStart + 200;  // 25 words of the image's data
        o.bootStuckCount = 50;
        StartFamily(*family, o);
        const std::string file = FirmwareFile(*family, FirmwareImage(*family, 19, 21, nullptr));
        // Nobody answers "Repeat download?": the upgrade failed, it did not finish.
        EXPECT_EQ(KivFirmwareUpgrade(file.c_str(), ""), 3072);
        EXPECT_STREQ(kiv::PeekLastErrorText(), "Verification error");
        const kiv::ErrorCounters& e = kiv::Errors();
        EXPECT_EQ(e.pmErrors, 25u);
        for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(e.pmList[i], (family->dataStart + 200) / 2 + i) << i;
        // The programmer was not told to run what it holds.
        EXPECT_EQ(emu_->Channel(1).boot.upgrades, 0u);
    }
}

int g_repeatsAsked = 0;

int32_t KIV_CALL AnswerYesToRepeatOnce(const char* text, const char*, uint32_t) {
    // Answers yes (6) to the first "Repeat download?" only and no (7) to every other question.
    if (std::strstr(text, "Repeat download?") == nullptr) return 7;  // IDNO
    return ++g_repeatsAsked == 1 ? 6 : 7;                             // IDYES once, then IDNO
}

TEST_F(FirmwareUpgradeTest, ARepeatedDownloadLoadsTheFileAgainAndSendsItWhole) {
    kivemu::Options o = kivemu::Options::ForProfile(kSecond.profile);
    o.bootStuckStart = 2048 + 100;  // inside the image's data
    o.bootStuckCount = 2;
    StartFamily(kSecond, o);
    const std::string file = FirmwareFile(kSecond, FirmwareImage(kSecond, 19, 21, nullptr));
    g_repeatsAsked = 0;
    KivInstallCBMessageBox(AnswerYesToRepeatOnce);
    EXPECT_EQ(KivFirmwareUpgrade(file.c_str(), ""), 3072);
    // Two questions mean two downloads of the whole 129024 bytes each; the repeat also reads back
    // wrong, so the upgrade still returns 3072.
    EXPECT_EQ(g_repeatsAsked, 2);
    size_t total = 0;
    for (size_t n : BootWriteLengths()) total += n;
    EXPECT_EQ(total, 2 * (0x20000u - 2048u));
}

TEST_F(FirmwareUpgradeTest, TheHostsSettingsAndDeviceComeBackWhateverTheOutcome) {
    StartFamily(kSecond, kivemu::Options::ForProfile(kSecond.profile));
    const std::string good = FirmwareFile(kSecond, FirmwareImage(kSecond, 19, 21, nullptr));
    const std::string bad = FirmwareFile(kSecond, FirmwareImage(kSecond, 19, 21, nullptr), 1);
    ASSERT_EQ(KivSelectDevice(392, 0), 0);
    kiv::LiveSettings().Vpp = 12.5f;
    // Snapshot taken after selecting 392 and setting Vpp; it is compared byte for byte after both
    // the good and the bad upgrade.
    const KivSettings before = kiv::LiveSettings();
    for (const std::string& file : {good, bad}) {
        SCOPED_TRACE(file);
        KivFirmwareUpgrade(file.c_str(), "");
        EXPECT_EQ(std::memcmp(&kiv::LiveSettings(), &before, sizeof before), 0);
        EXPECT_EQ(kiv::Device().number, 392u);
    }
    // A host that hands back the very block it was given keeps its settings.
    const uint8_t* block = nullptr;
    uint32_t size = 0;
    // KivGetConfig hands out the current settings block; setting that same block back must succeed
    // and change no byte.
    KivGetConfig(&block, &size);
    EXPECT_EQ(KivSetConfig(block, size), 0);
    EXPECT_EQ(std::memcmp(&kiv::LiveSettings(), &before, sizeof before), 0);
}

TEST_F(FirmwareUpgradeTest, EachSelectedGangChannelGetsTheFirmwareItself) {
    kivemu::Options o = kivemu::Options::ForProfile(kivemu::Profile::Kiv2Gang);
    StartFamily(kSecond, o);  // a box of four channels
    kiv::LiveSettings().ProgrammerType = 2;
    kiv::LiveSettings().NumberOfGangBoxes = 1;
    // Mask 0x5 sets bits 0 and 2, so channels 0 and 2 each get the firmware, with 'K' at the
    // signature's first byte, while channel 1 gets no block.
    kiv::LiveSettings().GangMapBox[0] = 0x5;  // channels 0 and 2 selected
    const std::string file = FirmwareFile(kSecond, FirmwareImage(kSecond, 19, 21, nullptr));
    EXPECT_EQ(KivFirmwareUpgrade(file.c_str(), ""), 2048) << kiv::PeekLastErrorText();
    for (int channel : {0, 2}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(emu_->Channel(channel).boot.upgrades, 1u);
        EXPECT_EQ(emu_->Channel(channel).boot.At(kSecond.signatureAt), 'K');
    }
    EXPECT_EQ(emu_->Channel(1).boot.blocksWritten, 0u);
}

int32_t KIV_CALL AnswerSaveWith(const char* text, int32_t answer) {
    // Gives `answer` only to the save question and 7 (no) to every other one.
    return std::strstr(text, "Configuration has been changed.\nSave ?") != nullptr ? answer : 7;
}
int32_t KIV_CALL AnswerYesToSave(const char* text, const char*, uint32_t) { return AnswerSaveWith(text, 6); }
int32_t KIV_CALL AnswerNoToSave(const char* text, const char*, uint32_t) { return AnswerSaveWith(text, 7); }

TEST_F(FirmwareUpgradeTest, AChangedConfigurationIsSavedFirstWhenTheUserSaysSo) {
    struct Row {
        const char* what;
        KivMessageBoxCallback answer;
        bool changed;
        bool saved;
    };
    const Row rows[] = {
        {"changed, Yes", AnswerYesToSave, true, true},
        {"changed, No", AnswerNoToSave, true, false},
        {"unchanged", AnswerYesToSave, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartFamily(kSecond, kivemu::Options::ForProfile(kSecond.profile));
        // Refused after the question: the file is not firmware.
        const std::string file = FirmwareFile(kSecond, FirmwareImage(kSecond, 19, 21, "RUV9"));
        // SavedSettings is made equal to the live settings, so only the 0.5 raise of Vpp counts as
        // a change. The file is removed first, so its existence afterwards shows a save during
        // this run.
        kiv::SavedSettings() = kiv::LiveSettings();
        if (row.changed) kiv::LiveSettings().Vpp = kiv::LiveSettings().Vpp + 0.5f;
        const fs::path cfg = folder_ / "host.cfg";
        fs::remove(cfg);
        KivInstallCBMessageBox(row.answer);
        EXPECT_EQ(KivFirmwareUpgrade(file.c_str(), cfg.string().c_str()), 3072);
        KivInstallCBMessageBox(nullptr);
        EXPECT_EQ(fs::exists(cfg), row.saved);
    }
}

}  // namespace
}  // namespace steps_test
