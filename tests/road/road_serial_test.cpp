// Serial numbers end to end: a ".ser" file loaded through the exports, parts
// programmed one after another into the emulated target, and each part's
// program memory and the ".ser" file read back after every run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "emulator.h"
#include "keeloq_vectors.h"
#include "kiv_api.h"
#include "road_support.h"
#include "target_memory.h"

namespace {

using namespace kivtest::road;
namespace fs = std::filesystem;

constexpr int kCom = 11;

struct SerialTarget {
    const char* name;
    uint32_t number;
    const char* source;
    const char* address;   // StartAddress of the ".ser" file
    bool raw;              // AccessMethod
    uint32_t dumpAddress;  // first byte of the S/N in the emulator's dump
    int bytesPerSerialByte;
    uint8_t retlwHigh;     // the byte after each S/N byte in RETLW form
};

const SerialTarget kMidrangeRetlw{"PIC16F877A", 392, "midrange_16f877a.asm", "0700", false, 0xE00, 2, 0x34};
// A 12-bit core: RETLW is 0x8kk (the calibration word the part keeps is a MOVLW, 0xCkk).
const SerialTarget kBaselineRetlw{"PIC10F200", 190, "baseline_10f200.asm", "0080", false, 0x100, 2, 0x08};
const SerialTarget kPic18Retlw{"PIC18F452", 445, "pic18_18f452.asm", "0700", false, 0x700, 2, 0x0C};
const SerialTarget kPic18Raw{"PIC18F452", 445, "pic18_18f452.asm", "0700", true, 0x700, 1, 0};

int g_disabledCalls = 0;
void KIV_CALL CountDisabled() { ++g_disabledCalls; }

class SerialRoadBase : public RoadTest {
protected:
    SerialRoadBase() : RoadTest(kCom) {}

    void SetUp() override {
        RoadTest::SetUp();
        g_disabledCalls = 0;
    }
    void TearDown() override {
        KivInstallCBOnSerDisabled(nullptr);
        RoadTest::TearDown();
    }

    void Start(const SerialTarget& t) {
        ASSERT_TRUE(emulator_.SetDevice(t.name));
        const fs::path source = fs::path(KIV_TEST_DATA) / "road" / t.source;
        const fs::path hex = dir_ / "program.hex";
        const std::string command = "gpasm -q -o '" + hex.string() + "' '" + source.string() + "' > gpasm.log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir_ / "gpasm.log");
        OpenLibrary(t.number, hex, 278, "VddMin = 5.0\nVddMax = 5.0\n");
    }

    // A part from the reel: erased, with its factory calibration where it has one.
    void NewPart(const SerialTarget& t) { ASSERT_TRUE(emulator_.SetDevice(t.name)); }

    // The S/N bytes, least significant first, as the part holds them.
    std::string SerialInPart(const SerialTarget& t, int bytes) {
        const std::map<uint32_t, uint8_t> dump = emulator_.DumpImage();
        std::string text;
        char digits[8];
        for (int i = bytes - 1; i >= 0; --i) {
            const uint32_t at = t.dumpAddress + static_cast<uint32_t>(i * t.bytesPerSerialByte);
            const auto value = dump.find(at);
            if (value == dump.end()) return "nothing at " + std::to_string(at);
            if (t.bytesPerSerialByte == 2) {
                const auto high = dump.find(at + 1);
                if (high == dump.end() || high->second != t.retlwHigh) return "no RETLW at " + std::to_string(at);
            }
            std::snprintf(digits, sizeof digits, "%02X", value->second);
            text += digits;
        }
        return text;
    }

    std::string CurrentValueInFile() {
        const std::string text = ReadFile(dir_ / "line.ser");
        const size_t at = text.find("CurrentValue = ");
        if (at == std::string::npos) return "";
        return text.substr(at + 15, text.find(' ', at + 15) - at - 15);
    }
};

class RoadSerial : public SerialRoadBase, public ::testing::WithParamInterface<SerialTarget> {};

TEST_P(RoadSerial, EachProgrammedPartCarriesTheNextNumberAndAFailedPartDoesNotAdvanceIt) {
    const SerialTarget t = GetParam();
    Start(t);
    std::ofstream(dir_ / "line.ser") << "SerializationScheme = 2\nStartAddress = " << t.address
                                     << "\nNumberOfWords = 2\nCurrentValue = 12FE\nIncrementValue = 101\n"
                                     << "AccessMethod = " << (t.raw ? 1 : 0) << "\n";
    ASSERT_EQ(KivLoadSerFile((dir_ / "line.ser").c_str()), 0) << KivGetLastMessage();
    KivDisplayValues shown{};
    KivGetDisplayValues(&shown);
    EXPECT_EQ(shown.SerializationOn, 1u);

    const char* expected[] = {"12FE", "13FF", "1500"};
    const char* next[] = {"13FF", "1500", "1601"};
    for (int part = 0; part < 3; ++part) {
        NewPart(t);
        ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << "part " << part << ": "
                                                                         << KivGetLastMessage();
        EXPECT_EQ(SerialInPart(t, 2), expected[part]) << "part " << part;
        EXPECT_EQ(CurrentValueInFile(), next[part]) << "part " << part;
    }

    // A part that fails before anything was written to it gives the number
    // back for the next one.
    NewPart(t);
    emulator_.InjectSilence(-1);
    EXPECT_NE(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(CurrentValueInFile(), "1601");
    emulator_.InjectSilence(0);
    NewPart(t);
    ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    EXPECT_EQ(SerialInPart(t, 2), "1601");
    EXPECT_EQ(CurrentValueInFile(), "1702");

    // Switching off gives the HEX file's bytes back: the next part has no number.
    KivInstallCBOnSerDisabled(CountDisabled);
    KivDisableSqtp();
    EXPECT_EQ(g_disabledCalls, 1);
    KivGetDisplayValues(&shown);
    EXPECT_EQ(shown.SerializationOn, 0u);
    NewPart(t);
    ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    EXPECT_NE(SerialInPart(t, 2), "1702");
    EXPECT_EQ(CurrentValueInFile(), "1702") << "the file keeps the next number for a restart";
}

class RoadSerialFile : public SerialRoadBase {};

// A ".ser" file that cannot take the next number fails the run with the
// file and the system's reason before the part is touched, so the number is
// never given to a part that a restart would hand it out again; the library
// ending with serialization on calls nobody back.
TEST_F(RoadSerialFile, AFileThatCannotBeRewrittenStopsTheRunAndTheNumberIsNotReused) {
    const SerialTarget& t = kMidrangeRetlw;
    Start(t);
    const fs::path ser = dir_ / "line.ser";
    std::ofstream(ser) << "SerializationScheme = 2\nStartAddress = " << t.address
                       << "\nNumberOfWords = 2\nCurrentValue = 12FE\nIncrementValue = 101\nAccessMethod = 0\n";
    ASSERT_EQ(KivLoadSerFile(ser.c_str()), 0) << KivGetLastMessage();

    fs::remove(ser);
    fs::create_directory(ser);
    NewPart(t);
    EXPECT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 6);
    const std::string reason = KivGetLastMessage();
    EXPECT_NE(reason.find(ser.string()), std::string::npos) << reason;
    EXPECT_NE(reason.find("Is a directory"), std::string::npos) << reason;
    const Image untouched = emulator_.DumpImage();
    const auto first = untouched.find(t.dumpAddress);
    EXPECT_TRUE(first == untouched.end() || first->second == 0xFF) << "the part was not touched";
    EXPECT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 6) << "still no file: still no part";

    fs::remove(ser);
    ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    EXPECT_EQ(SerialInPart(t, 2), "12FE");
    EXPECT_EQ(CurrentValueInFile(), "13FF");

    KivInstallCBOnSerDisabled(CountDisabled);
    EXPECT_EQ(KivEndApplication(), 0);
    EXPECT_EQ(g_disabledCalls, 0);
    KivDisplayValues shown{};
    KivGetDisplayValues(&shown);
    EXPECT_EQ(shown.SerializationOn, 0u);
}

// The ends of the sequential numbers, 1 and 2 words, steps 1 and 8: every
// number that fits is programmed once, into one part each; the file then
// holds the one past the largest, and the next run is refused with 6 before
// the part is touched, the file as it was; a fresh load of the file is
// refused too, naming it and the value.
TEST_F(RoadSerialFile, EveryNumberUpToTheLargestIsProgrammedOnceThenTheRunIsRefused) {
    struct Case {
        int words;
        const char* first;
        const char* step;
        std::vector<std::string> programmed;
        const char* past;
    };
    const Case cases[] = {
        {1, "FD", "1", {"FD", "FE", "FF"}, "100"},
        {1, "E9", "8", {"E9", "F1", "F9"}, "101"},
        {2, "FFFD", "1", {"FFFD", "FFFE", "FFFF"}, "10000"},
        {2, "FFE8", "8", {"FFE8", "FFF0", "FFF8"}, "10000"},
    };
    const SerialTarget& t = kMidrangeRetlw;
    Start(t);
    const fs::path ser = dir_ / "line.ser";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.words) + " word(s) from " + c.first + " step " + c.step);
        std::ofstream(ser) << "SerializationScheme = 2\nStartAddress = " << t.address << "\nNumberOfWords = " << c.words
                           << "\nCurrentValue = " << c.first << "\nIncrementValue = " << c.step << "\n";
        ASSERT_EQ(KivLoadSerFile(ser.c_str()), 0) << KivGetLastMessage();
        std::vector<std::string> parts;
        for (size_t part = 0; part < c.programmed.size(); ++part) {
            NewPart(t);
            ASSERT_EQ(Do(kProgram), 0) << "part " << part << ": " << KivGetLastMessage();
            parts.push_back(SerialInPart(t, c.words));
        }
        EXPECT_EQ(parts, c.programmed);
        EXPECT_EQ(CurrentValueInFile(), c.past);
        const std::string left = ReadFile(ser);

        NewPart(t);
        const Image fresh = emulator_.DumpImage();
        EXPECT_EQ(Do(kProgram), 6);
        const std::string largest(static_cast<size_t>(2 * c.words), 'F');
        const std::string reason = KivGetLastMessage();
        EXPECT_NE(reason.find(ser.string() + ", CurrentValue " + c.past + ": past " + largest +
                              ", the largest of NumberOfWords " + std::to_string(c.words) +
                              ": the numbers are used up"),
                  std::string::npos)
            << reason;
        EXPECT_NE(reason.find("no serial number was taken: nothing was written to the part"), std::string::npos)
            << reason;
        EXPECT_TRUE(emulator_.DumpImage() == fresh) << "the part was not touched";
        EXPECT_EQ(ReadFile(ser), left);
        // Nor does a standalone programmer get the numbers to start again.
        const fs::path env = dir_ / "line.env";
        EXPECT_EQ(KivSaveEnvironment(env.c_str()), 40);
        EXPECT_NE(std::string(KivGetLastMessage()).find("the numbers are used up"), std::string::npos);
        EXPECT_FALSE(fs::exists(env));

        EXPECT_EQ(KivLoadSerFile(ser.c_str()), 1);
        const std::string refused = KivGetLastMessage();
        EXPECT_NE(refused.find(ser.string() + ", line 6: CurrentValue " + c.past + ": more than the " +
                               std::to_string(2 * c.words) + " digits"),
                  std::string::npos)
            << refused;
        EXPECT_NE(refused.find("the numbers are used up"), std::string::npos) << refused;
        EXPECT_EQ(ReadFile(ser), left);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, RoadSerial, ::testing::Values(kMidrangeRetlw, kBaselineRetlw, kPic18Retlw, kPic18Raw),
                         [](const ::testing::TestParamInfo<SerialTarget>& info) {
                             return std::string(info.param.name) + (info.param.raw ? "Raw" : "Retlw");
                         });

// ---- A user file of serial numbers (".num", scheme 3): the number a part
// gets is the file's first line without ';', and that line is marked used.

class RoadSerialUserFile : public SerialRoadBase {
protected:
    fs::path Nums() const { return dir_ / "nums" / "serials.num"; }

    // The ".num" file in a folder of its own (so that the ".ser" file stays
    // writable whatever happens to that folder), and the ".ser" naming it.
    void LoadUserFile(const std::string& lines) {
        fs::create_directories(Nums().parent_path());
        fs::permissions(Nums().parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
        std::ofstream(Nums()) << lines;
        std::ofstream(dir_ / "line.ser") << "SerializationScheme = 3\nStartAddress = " << kMidrangeRetlw.address
                                         << "\nNumberOfWords = 2\nCurrentValue = 0\nIncrementValue = 1\n"
                                         << "UserFile = " << Nums().string() << "\n";
        ASSERT_EQ(KivLoadSerFile((dir_ / "line.ser").c_str()), 0) << KivGetLastMessage();
    }

    // Nothing of a number where it goes: the erased part's blank words.
    bool PartHoldsNoNumber() {
        const Image dump = emulator_.DumpImage();
        const auto first = dump.find(kMidrangeRetlw.dumpAddress);
        return first == dump.end() || first->second == 0xFF;
    }
};

// A file that cannot take the mark: the run stops before the part is
// touched, with the file named, every time; once the file can take it again,
// the next part gets the first number and its line is marked.
enum class Unwritable { FolderInPlace, ReadOnlyFolder, FullDisk };

struct UnwritableCase {
    const char* what;
    Unwritable means;
};

TEST_F(RoadSerialUserFile, AFileThatCannotMarkItsNumberUsedGivesNoPartANumber) {
    const SerialTarget& t = kMidrangeRetlw;
    Start(t);
    // Comment lines make the file larger than the size the full disk leaves.
    std::string padding;
    for (int i = 0; i < 40; ++i) padding += "; batch 7 of the 2026 production, reel " + std::to_string(i) + "\n";
    const std::string lines = padding + "1111\n2222\n3333\n";
    const UnwritableCase cases[] = {
        {"a folder in place of the file", Unwritable::FolderInPlace},
        {"a read-only folder", Unwritable::ReadOnlyFolder},
        {"a full disk", Unwritable::FullDisk},
    };
    for (const UnwritableCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Root writes into read-only folders: only the other means hold it back.
        if (c.means == Unwritable::ReadOnlyFolder && geteuid() == 0) continue;
        ASSERT_NO_FATAL_FAILURE(LoadUserFile(lines));
        ASSERT_GT(lines.size(), 1024u);
        const fs::path kept = dir_ / "kept.num";
        rlimit fileSize{};
        getrlimit(RLIMIT_FSIZE, &fileSize);
        const rlimit full{1024, fileSize.rlim_max};
        void (*previousHandler)(int) = SIG_DFL;
        switch (c.means) {
            case Unwritable::FolderInPlace:
                fs::rename(Nums(), kept);
                fs::create_directory(Nums());
                break;
            case Unwritable::ReadOnlyFolder: fs::permissions(Nums().parent_path(), fs::perms::owner_read |
                                                                                    fs::perms::owner_exec);
                break;
            case Unwritable::FullDisk:
                // No file grows past 1 KB: the write fails (EFBIG) as on a full disk.
                previousHandler = std::signal(SIGXFSZ, SIG_IGN);
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
                break;
        }
        for (int part = 0; part < 2; ++part) {
            NewPart(t);
            const int result = KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr);
            const std::string reason = KivGetLastMessage();
            EXPECT_EQ(result, 6) << "part " << part << ": " << reason;
            EXPECT_NE(reason.find(Nums().string()), std::string::npos) << reason;
            EXPECT_TRUE(PartHoldsNoNumber()) << "part " << part << ": the part was not touched";
        }
        switch (c.means) {
            case Unwritable::FolderInPlace:
                fs::remove(Nums());
                fs::rename(kept, Nums());
                break;
            case Unwritable::ReadOnlyFolder: fs::permissions(Nums().parent_path(), fs::perms::owner_all); break;
            case Unwritable::FullDisk:
                setrlimit(RLIMIT_FSIZE, &fileSize);
                std::signal(SIGXFSZ, previousHandler);
                break;
        }
        EXPECT_EQ(ReadFile(Nums()), lines) << "no line was marked";
        NewPart(t);
        ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
        EXPECT_EQ(SerialInPart(t, 2), "1111");
        EXPECT_EQ(ReadFile(Nums()), padding + ";111\n2222\n3333\n");
        KivDisableSqtp();
    }
}

// A part that fails before it was written gives its line back; the file's
// last number goes to a part whose run keeps its result and says that the
// file is used up; after it, parts get no number and the file is refused as
// empty.
TEST_F(RoadSerialUserFile, TheLastNumberGoesToAPartWhoseRunSucceedsAndSaysTheFileIsUsedUp) {
    const SerialTarget& t = kMidrangeRetlw;
    Start(t);
    ASSERT_NO_FATAL_FAILURE(LoadUserFile("; two numbers left\nA1B2\nC3D4\n"));
    KivInstallCBOnSerDisabled(CountDisabled);

    NewPart(t);
    emulator_.InjectSilence(-1);
    EXPECT_NE(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0);
    emulator_.InjectSilence(0);
    EXPECT_EQ(ReadFile(Nums()), "; two numbers left\nA1B2\nC3D4\n") << "the failed part's line is given back";

    NewPart(t);
    ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    EXPECT_EQ(SerialInPart(t, 2), "A1B2");
    EXPECT_EQ(ReadFile(Nums()), "; two numbers left\n;1B2\nC3D4\n");

    NewPart(t);
    ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    EXPECT_EQ(SerialInPart(t, 2), "C3D4");
    EXPECT_EQ(ReadFile(Nums()), "; two numbers left\n;1B2\n;3D4\n");
    const std::string notice = KivGetLastMessage();
    EXPECT_NE(notice.find("\"" + Nums().string() + "\" is used up"), std::string::npos) << notice;
    EXPECT_EQ(g_disabledCalls, 1);
    KivDisplayValues shown{};
    KivGetDisplayValues(&shown);
    EXPECT_EQ(shown.SerializationOn, 0u);

    // The program leaves those words blank: no number any more.
    NewPart(t);
    ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    EXPECT_TRUE(PartHoldsNoNumber());
    EXPECT_EQ(KivLoadSerFile((dir_ / "line.ser").c_str()), 1);
    EXPECT_EQ(std::string(KivGetLastMessage()), "File \"" + Nums().string() + "\" is empty");
}

// Two lines programming from one file: the number a part gets is the one
// the file offers when the part is programmed, not the one it offered when
// this line loaded it.
TEST_F(RoadSerialUserFile, ANumberTheFileGaveAnotherLineMeanwhileIsNotGivenAgain) {
    const SerialTarget& t = kMidrangeRetlw;
    Start(t);
    ASSERT_NO_FATAL_FAILURE(LoadUserFile("1111\n2222\n3333\n"));
    std::ofstream(Nums()) << ";111\n2222\n3333\n";  // the other line's part took 1111
    NewPart(t);
    ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    EXPECT_EQ(SerialInPart(t, 2), "2222");
    EXPECT_EQ(ReadFile(Nums()), ";111\n;222\n3333\n");

    std::ofstream(Nums()) << ";111\n;222\n;333\n";  // and then 3333
    NewPart(t);
    EXPECT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 6);
    EXPECT_EQ(std::string(KivGetLastMessage()), "File \"" + Nums().string() +
                                                    "\" is empty\nno serial number was taken: nothing was written to "
                                                    "the part");
    EXPECT_TRUE(PartHoldsNoNumber()) << "the part was not touched";
}

// A file (the user file, the ".ser" file) taken away while the part is
// programmed: it goes to "kept.num" beside it and a folder is put in its
// place at the first progress call.
fs::path g_takenAway;
void KIV_CALL TakeUserFileAway(int32_t, const char*, const char*, const char*, int32_t, int32_t, int32_t,
                               const char*) {
    if (g_takenAway.empty() || fs::is_directory(g_takenAway)) return;
    fs::rename(g_takenAway, g_takenAway.parent_path() / "kept.num");
    fs::create_directory(g_takenAway);
}

// What fails after the part took its number fails the run with the file
// named; the number's line was marked before the part was touched, so the
// file never offers it again.
TEST_F(RoadSerialUserFile, AFileLostWhileThePartIsProgrammedFailsTheRunAndItsNumberIsNotOfferedAgain) {
    const SerialTarget& t = kMidrangeRetlw;
    Start(t);
    ASSERT_NO_FATAL_FAILURE(LoadUserFile("1111\n2222\n"));
    KivInstallCBOnSerDisabled(CountDisabled);
    g_takenAway = Nums();
    KivInstallCBTestWindow(TakeUserFileAway);
    NewPart(t);
    EXPECT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 6);
    KivInstallCBTestWindow(nullptr);
    g_takenAway.clear();
    const std::string reason = KivGetLastMessage();
    EXPECT_NE(reason.find(Nums().string()), std::string::npos) << reason;
    EXPECT_EQ(SerialInPart(t, 2), "1111");
    EXPECT_EQ(g_disabledCalls, 1);
    EXPECT_EQ(ReadFile(Nums().parent_path() / "kept.num"), ";111\n2222\n");

    fs::remove(Nums());
    fs::rename(Nums().parent_path() / "kept.num", Nums());
    ASSERT_EQ(KivLoadSerFile((dir_ / "line.ser").c_str()), 0) << KivGetLastMessage();
    NewPart(t);
    ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    EXPECT_EQ(SerialInPart(t, 2), "2222");
}

// The ".ser" file taken away while the part is programmed: it took the next
// number before the part was touched, so the run succeeds and the part
// keeps its number; the next run, with no file to take a number, stops
// before its part is touched and says so; the file back, the next part gets
// the number the file had taken.
TEST_F(RoadSerialFile, ASerFileLostWhileThePartIsProgrammedCostsNoNumber) {
    const SerialTarget& t = kMidrangeRetlw;
    Start(t);
    const fs::path ser = dir_ / "line.ser";
    std::ofstream(ser) << "SerializationScheme = 2\nStartAddress = " << t.address
                       << "\nNumberOfWords = 2\nCurrentValue = 12FE\nIncrementValue = 101\nAccessMethod = 0\n";
    ASSERT_EQ(KivLoadSerFile(ser.c_str()), 0) << KivGetLastMessage();
    g_takenAway = ser;
    KivInstallCBTestWindow(TakeUserFileAway);
    NewPart(t);
    EXPECT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    KivInstallCBTestWindow(nullptr);
    g_takenAway.clear();
    EXPECT_EQ(SerialInPart(t, 2), "12FE");
    ASSERT_TRUE(fs::is_directory(ser));
    const std::string kept = ReadFile(dir_ / "kept.num");
    EXPECT_NE(kept.find("CurrentValue = 13FF (Hex)"), std::string::npos) << kept;

    NewPart(t);
    EXPECT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 6);
    const std::string reason = KivGetLastMessage();
    EXPECT_NE(reason.find(ser.string()), std::string::npos) << reason;
    EXPECT_NE(reason.find("\nno serial number was taken: nothing was written to the part"), std::string::npos)
        << reason;
    EXPECT_TRUE(emulator_.DumpImage().count(t.dumpAddress) == 0 ||
                emulator_.DumpImage().at(t.dumpAddress) == 0xFF)
        << "the part was not touched";

    fs::remove(ser);
    fs::rename(dir_ / "kept.num", ser);
    NewPart(t);
    ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    EXPECT_EQ(SerialInPart(t, 2), "13FF");
    EXPECT_EQ(CurrentValueInFile(), "1500");
}

// ---- A number over the calibration word that a baseline part keeps (its
// last program word, a MOVLW the factory wrote) would be programmed cut
// short: such a file is refused; one that ends below the word is taken.

struct CalibrationCase {
    const char* name;
    uint32_t number;
    const char* processor;  // gpasm's
    const char* address;
    bool accepted;
    uint32_t calibrationWord;
};

TEST_F(RoadSerialFile, ANumberOverTheCalibrationWordIsRefusedBeforeThePartIsTouched) {
    const CalibrationCase cases[] = {
        {"PIC10F200", 190, "10f200", "00FE", false, 0xFF},
        {"PIC12F509", 205, "12f509", "03FE", false, 0x3FF},
        {"PIC10F200", 190, "10f200", "00FD", true, 0xFF},
    };
    for (const CalibrationCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + c.address);
        ASSERT_TRUE(emulator_.SetDevice(c.name));
        const fs::path hex = dir_ / "cal.hex";
        std::ofstream(dir_ / "cal.asm") << "        list p=" << c.processor << "\n        org 0\n"
                                        << "        movwf 5\n        goto 1\n        end\n";
        const std::string command = "gpasm -q -o '" + hex.string() + "' '" + (dir_ / "cal.asm").string() +
                                    "' > gpasm.log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir_ / "gpasm.log");
        KivEndApplication();
        ASSERT_NO_FATAL_FAILURE(OpenLibrary(c.number, hex, 278, "VddMin = 5.0\nVddMax = 5.0\n"));
        const Image factory = emulator_.DumpImage();
        const uint32_t cal = 2 * c.calibrationWord;
        ASSERT_TRUE(factory.count(cal) && factory.count(cal + 1));

        const fs::path ser = dir_ / "cal.ser";
        std::ofstream(ser) << "SerializationScheme = 2\nStartAddress = " << c.address
                           << "\nNumberOfWords = 2\nCurrentValue = 1234\nIncrementValue = 1\n";
        const int loaded = KivLoadHexAndSerFile(hex.c_str(), ser.c_str());
        const std::string reason = KivGetLastMessage();
        if (!c.accepted) {
            EXPECT_EQ(loaded, 6);
            char word[16];
            std::snprintf(word, sizeof word, "%X", c.calibrationWord);
            EXPECT_NE(reason.find(std::string("calibration word at ") + word), std::string::npos) << reason;
            EXPECT_NE(reason.find(ser.string()), std::string::npos) << reason;
            KivDisplayValues shown{};
            KivGetDisplayValues(&shown);
            EXPECT_EQ(shown.SerializationOn, 0u);
            EXPECT_EQ(emulator_.DumpImage(), factory) << "the part was not touched";
            continue;
        }
        ASSERT_EQ(loaded, 0) << reason;
        ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
        const Image part = emulator_.DumpImage();
        const uint32_t at = 2 * 0xFD;
        EXPECT_EQ(part.at(at), 0x34);
        EXPECT_EQ(part.at(at + 1) & 0x0F, 0x08) << "RETLW";
        EXPECT_EQ(part.at(at + 2), 0x12);
        EXPECT_EQ(part.at(at + 3) & 0x0F, 0x08) << "RETLW";
        EXPECT_EQ(part.at(cal), factory.at(cal)) << "the calibration word stays the factory's";
        EXPECT_EQ(part.at(cal + 1), factory.at(cal + 1));
    }
}

// ---- The 24-bit families: a file in the toolchains' layout (byte address =
// device address x 2, four bytes a word, the phantom byte 0), written here
// since no assembler for them is at hand.

struct Pic24SerialTarget {
    const char* name;
    uint32_t number;
    std::vector<uint16_t> config;  // registers from 0xF80000, at their erased values
    uint32_t address;              // StartAddress of the ".ser" file (device address)
    bool raw;
    int bytes;                     // NumberOfWords
    uint64_t first;                // CurrentValue
};

const Pic24SerialTarget kDsPic30Retlw{"dsPIC30F2010", 791, {0xC30F, 0x803F, 0x87B3, 0x310F, 0x330F, 0x0007, 0xC003},
                                     0x0100, false, 3, 0x12FFFE};
const Pic24SerialTarget kDsPic30Raw{"dsPIC30F2010", 791, {0xC30F, 0x803F, 0x87B3, 0x310F, 0x330F, 0x0007, 0xC003},
                                   0x0100, true, 5, 0x12A1B2FFFE};
const Pic24SerialTarget kPic24FRetlw{"PIC24F16KA102", 659, {0x0F, 0x00, 0x03, 0x87, 0xFF, 0xDF, 0xFB, 0xC3, 0xFF},
                                    0x0202, false, 2, 0x12FE};
constexpr uint32_t kPic24ProgramWords = 400;

void PrintTo(const Pic24SerialTarget& t, std::ostream* os) { *os << t.name << (t.raw ? " raw" : " RETLW"); }
constexpr uint64_t kIncrement = 0x101;

uint32_t WordAt(const Image& image, uint32_t deviceAddress) {
    uint32_t word = 0;
    for (uint32_t k = 0; k < 3; ++k) {
        const auto it = image.find(deviceAddress * 2 + k);
        word |= uint32_t{it == image.end() ? uint8_t{0xEE} : it->second} << (8 * k);
    }
    return word;
}

// Program words whose three bytes differ from word to word (and whose low
// nibbles, the RETLW destination register, are not all alike).
Image MakePic24Image(const Pic24SerialTarget& t) {
    Image image;
    for (uint32_t i = 0; i < kPic24ProgramWords; ++i)
        PutPic24Word(image, 2 * i, (i * 0x010203u + 0x123457u) & 0xFFFFFF);
    for (size_t i = 0; i < t.config.size(); ++i) PutPic24Word(image, 0xF80000 + 2 * static_cast<uint32_t>(i), t.config[i]);
    return image;
}

std::string SerialText(uint64_t value, int bytes) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", 2 * bytes, static_cast<unsigned long long>(value));
    return text;
}

// The program words a part should hold at the S/N: RETLW #S[i],Wn one byte a
// word (Wn from the file's word), or the bytes in a row filling the three
// bytes of each word, least significant first.
Image ExpectedWords(const Pic24SerialTarget& t, const Image& file, uint64_t value) {
    Image words;  // device address -> byte 0..2 as the dump gives them
    for (int i = 0; i < t.bytes; ++i) {
        const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        if (t.raw) {
            const uint32_t at = t.address + 2 * static_cast<uint32_t>(i / 3);
            words[at * 2 + static_cast<uint32_t>(i % 3)] = byte;
            continue;
        }
        const uint32_t at = t.address + 2 * static_cast<uint32_t>(i);
        const uint32_t word = 0x050000u | uint32_t{byte} << 4 | (WordAt(file, at) & 0x0F);
        for (uint32_t k = 0; k < 3; ++k) words[at * 2 + k] = static_cast<uint8_t>(word >> (8 * k));
    }
    return words;
}

std::string Mismatches(const Image& expected, const Image& actual) {
    std::ostringstream out;
    for (const auto& [address, byte] : expected) {
        const auto it = actual.find(address);
        if (it != actual.end() && it->second == byte) continue;
        out << std::hex << "at 0x" << address << ": want 0x" << int(byte) << ", have ";
        if (it == actual.end()) {
            out << "nothing\n";
        } else {
            out << "0x" << int(it->second) << "\n";
        }
    }
    return out.str();
}

class RoadSerialPic24 : public SerialRoadBase, public ::testing::WithParamInterface<Pic24SerialTarget> {};

TEST_P(RoadSerialPic24, EachProgrammedPartCarriesTheNextNumberAndOffGivesTheFileBack) {
    const Pic24SerialTarget t = GetParam();
    ASSERT_TRUE(emulator_.SetDevice(t.name));
    const Image file = MakePic24Image(t);
    const fs::path hex = dir_ / "program.hex";
    std::ofstream(hex) << kivemu::FormatIntelHex(file);
    ASSERT_NO_FATAL_FAILURE(OpenLibrary(t.number, hex, 278));
    std::ofstream(dir_ / "line.ser") << "SerializationScheme = 2\nStartAddress = " << std::hex << t.address
                                     << "\nNumberOfWords = " << t.bytes << "\nCurrentValue = " << t.first
                                     << "\nIncrementValue = " << kIncrement << "\nAccessMethod = " << (t.raw ? 1 : 0)
                                     << "\n";
    ASSERT_EQ(KivLoadSerFile((dir_ / "line.ser").c_str()), 0) << KivGetLastMessage();

    for (uint64_t part = 0; part < 3; ++part) {
        const uint64_t value = t.first + part * kIncrement;
        emulator_.EraseTarget();
        ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << "part " << part << ": "
                                                                         << KivGetLastMessage();
        EXPECT_EQ(Mismatches(ExpectedWords(t, file, value), emulator_.DumpImage()), "") << "part " << part;
        EXPECT_EQ(CurrentValueInFile(), SerialText(value + kIncrement, t.bytes)) << "part " << part;
    }
    // The words around the S/N keep the file's values.
    const uint32_t words = t.raw ? static_cast<uint32_t>(t.bytes + 2) / 3 : static_cast<uint32_t>(t.bytes);
    const Image dump = emulator_.DumpImage();
    EXPECT_EQ(WordAt(dump, t.address - 2), WordAt(file, t.address - 2));
    EXPECT_EQ(WordAt(dump, t.address + 2 * words), WordAt(file, t.address + 2 * words));

    KivDisableSqtp();
    emulator_.EraseTarget();
    ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    EXPECT_EQ(Mismatches(file, emulator_.DumpImage()), "") << "serialization off: the file's words";
}

INSTANTIATE_TEST_SUITE_P(Pic24Families, RoadSerialPic24, ::testing::Values(kDsPic30Retlw, kDsPic30Raw, kPic24FRetlw),
                         [](const ::testing::TestParamInfo<Pic24SerialTarget>& info) {
                             std::string name = info.param.name;
                             return name + (info.param.raw ? "Raw" : "Retlw");
                         });

// ---- A KeeLoq encoder (HCS301: twelve 16-bit words; the S/N in words 6
// and 7, the preserved bit in bit 15 of word 7, the seed in words 8 and 9,
// the discrimination bits in the low ten bits of word 11).

constexpr uint8_t kManKey[8] = {0x21, 0x43, 0x65, 0x87, 0x12, 0x34, 0x56, 0x78};
constexpr uint64_t kManKeyValue = 0x7856341287654321;  // the same, least significant byte first

class RoadSerialEncoder : public SerialRoadBase {
protected:
    // A programmer that holds a manufacturer's key, as one that was given it
    // earlier: the key frame (command 11, key and its valid flag) written
    // straight onto the line before the library opens it.
    bool StoreManufacturerKey() {
        const int fd = open(emulator_.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return false;
        termios raw{};
        tcgetattr(fd, &raw);
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
        std::vector<uint8_t> frame = {0x0B, 0x01, 0x0B};
        frame.insert(frame.end(), kManKey, kManKey + 8);
        frame.push_back(1);
        uint8_t sum = 0;
        for (size_t i = 1; i < frame.size(); ++i) {  // the carry goes round
            sum = static_cast<uint8_t>(sum + frame[i]);
            if (sum < frame[i]) ++sum;
        }
        frame.push_back(sum);
        const bool written = write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
        uint8_t reply[8] = {};
        pollfd wait{fd, POLLIN, 0};
        const bool answered = written && poll(&wait, 1, 5000) == 1 && read(fd, reply, sizeof reply) > 0;
        close(fd);
        return answered;
    }

    uint16_t PartWord(uint32_t word) {
        const Image dump = emulator_.DumpImage();
        const auto low = dump.find(2 * word);
        const auto high = dump.find(2 * word + 1);
        if (low == dump.end() || high == dump.end()) return 0xDEAD;
        return static_cast<uint16_t>(low->second | high->second << 8);
    }
};

TEST_F(RoadSerialEncoder, EachPartCarriesItsNumberInTheSerialWordsAndDiscriminationBits) {
    // The line blank-checked a PIC before it switched to encoders: the
    // encoder's verify must still compare against the image.
    ASSERT_TRUE(emulator_.SetDevice("PIC16F877A"));
    std::ofstream(dir_ / "pic.cfg") << "Device = 392\nCom = " << kCom << "\nProgrammerType = 1\nBaudRate = 1\n"
                                      << kivtest::VoltageLines(emulator_.Device());
    ASSERT_EQ(KivStartApplication((dir_ / "pic.cfg").c_str()), 0) << KivGetLastMessage();
    ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
    ASSERT_EQ(KivDoAction(4, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();

    ASSERT_TRUE(emulator_.SetDevice("HCS301"));
    ASSERT_TRUE(StoreManufacturerKey()) << emulator_.DescribeState();
    std::vector<uint16_t> file = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666,
                                  0x7777, 0x8888, 0x9A9A, 0xBCBC, 0xCDCD, 0xFC00};
    Image image;
    for (uint32_t i = 0; i < file.size(); ++i) {
        image[2 * i] = static_cast<uint8_t>(file[i]);
        image[2 * i + 1] = static_cast<uint8_t>(file[i] >> 8);
    }
    const fs::path hex = dir_ / "encoder.hex";
    std::ofstream(hex) << kivemu::FormatIntelHex(image);
    ASSERT_NO_FATAL_FAILURE(OpenLibrary(1081, hex, 278,
                                        "VddMin = 5.0\nVddMax = 5.0\nFixedSeed = 1\nFixedDiscriminationBits = 0"
                                        "\nExtendedSerialNumber = 0\n"));
    // Inside the encoder's 28 bits, counting across both S/N words.
    std::ofstream(dir_ / "line.ser") << "SerializationScheme = 2\nStartAddress = 6\nNumberOfWords = 2"
                                     << "\nCurrentValue = 0ABC12FE\nIncrementValue = 101\nAccessMethod = 0\n";
    ASSERT_EQ(KivLoadSerFile((dir_ / "line.ser").c_str()), 0) << KivGetLastMessage();

    const kivtest::KeeLoqVectors vectors = kivtest::ReadKeeLoqVectors();
    ASSERT_EQ(vectors.error, "");
    const uint32_t values[] = {0x0ABC12FE, 0x0ABC13FF, 0x0ABC1500};
    const char* next[] = {"0ABC13FF", "0ABC1500", "0ABC1601"};
    for (int part = 0; part < 3; ++part) {
        const uint32_t value = values[part];
        emulator_.EraseTarget();
        ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << "part " << part << ": "
                                                                         << KivGetLastMessage();
        EXPECT_EQ(PartWord(6), value & 0xFFFF) << "part " << part;
        EXPECT_EQ(PartWord(7), 0x8000 | ((value >> 16) & 0x0FFF)) << "part " << part << ": the preserved bit stays";
        EXPECT_EQ(PartWord(8), file[8]) << "a fixed seed stays";
        // Normal learning, the configuration's default: the key of the
        // part's own S/N, as the independent vectors give it, in words 0..3.
        const std::optional<uint64_t> key = vectors.Normal(kManKeyValue, value);
        ASSERT_TRUE(key) << "no vector for S/N " << std::hex << value;
        for (uint32_t w = 0; w < 4; ++w) EXPECT_EQ(PartWord(w), kivtest::KeyWords(*key)[w]) << "key word " << w;
        EXPECT_EQ(PartWord(9), file[9]);
        EXPECT_EQ(PartWord(10), file[10]);
        EXPECT_EQ(PartWord(11), 0xFC00 | (value & 0x03FF)) << "part " << part;
        EXPECT_EQ(CurrentValueInFile(), next[part]) << "part " << part;
    }

    KivDisableSqtp();
    emulator_.EraseTarget();
    ASSERT_EQ(KivDoAction(1, kAllMemories, 0, 0, 0, 0, nullptr), 0) << KivGetLastMessage();
    for (uint32_t word = 4; word < file.size(); ++word) EXPECT_EQ(PartWord(word), file[word]) << "word " << word;
}

}  // namespace
