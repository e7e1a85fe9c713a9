// The main road end to end: test programs assembled with gpasm, loaded and
// programmed through the library's exports into the emulated target over a
// pseudo-terminal, then verified, read back, saved and blank-checked; the
// emulator's memories are compared with the HEX file through the emulator's
// own HEX reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "emulator.h"
#include "kiv_api.h"
#include "road_support.h"
#include "target_memory.h"

namespace {

using namespace kivtest::road;
namespace fs = std::filesystem;

constexpr int kCom = 11;  // COM12: KIV_COM12 names the emulator's line

struct Target {
    const char* name;     // emulator device and gpasm processor
    uint32_t number;      // device number of the built-in table
    const char* source;   // tests/data/road/...
};

const Target kBaseline{"PIC16F54", 302, "baseline_16f54.asm"};
const Target kMidrange{"PIC16F877A", 392, "midrange_16f877a.asm"};
const Target kEnhanced{"PIC16F1827", 285, "enhanced_16f1827.asm"};
const Target kCalibrated{"PIC12F629", 214, "calibrated_12f629.asm"};
const Target kCalibrated675{"PIC12F675", 216, "calibrated_12f675.asm"};
const Target kGapsAndExtended{"PIC16F877A", 392, "gaps_and_extended.hex"};

// Set by a test to drop one byte of the answer after the given progress step.
kivemu::Emulator* g_dropOn = nullptr;
int g_dropAfterStep = -1;
int g_progressSteps = 0;
void DropAfterSomeBlocks(int32_t mode, const char*, const char*, const char*, int32_t, int32_t, int32_t,
                         const char*) {
    if (mode != 3) return;
    if (++g_progressSteps == g_dropAfterStep && g_dropOn) g_dropOn->InjectDropByte(3);
}

// The library's program and data memory images (copied out of the packed record).
struct ImageView {
    uint8_t* pm = nullptr;
    uint32_t pmSize = 0;
    uint8_t* dm = nullptr;
    uint32_t dmSize = 0;
};

ImageView Images() {
    BufferInfo info{};
    KivGetBuffers(&info);
    ImageView view;
    std::memcpy(&view.pm, reinterpret_cast<const uint8_t*>(&info) + offsetof(BufferInfo, PmImage), sizeof view.pm);
    std::memcpy(&view.dm, reinterpret_cast<const uint8_t*>(&info) + offsetof(BufferInfo, DmImage), sizeof view.dm);
    view.pmSize = info.PmSize;
    view.dmSize = info.DmSize;
    if (view.dm == nullptr) view.dmSize = 0;
    return view;
}

class Road : public RoadTest {
protected:
    Road() : RoadTest(kCom) {}

    void SetUp() override {
        RoadTest::SetUp();
        ReportLines().clear();
        g_progressSteps = 0;
        g_dropAfterStep = -1;
        g_dropOn = nullptr;
    }
    void TearDown() override {
        KivInstallCBPutErrorLine(nullptr);
        KivInstallCBTestWindow(nullptr);
        RoadTest::TearDown();
    }

    // Assembles the target's program, starts the library on a configuration
    // naming the device and the port, opens the port and loads the HEX file.
    // A source ending in ".hex" is used as it stands.
    void Start(const Target& t, uint16_t preferences = 0x0116) {
        ASSERT_NO_FATAL_FAILURE(Assemble(t));
        OpenLibrary(t.number, hex_, preferences, "VddMin = 5.0\nVddMax = 5.0\n");
    }
    // Makes the target the emulated part and its program hex_.
    void Assemble(const Target& t) {
        ASSERT_TRUE(emulator_.SetDevice(t.name));
        const fs::path source = fs::path(KIV_TEST_DATA) / "road" / t.source;
        if (source.extension() == ".hex") {
            hex_ = source;
        } else {
            hex_ = dir_ / "program.hex";
            const std::string command =
                "gpasm -q -o '" + hex_.string() + "' '" + source.string() + "' > gpasm.log 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir_ / "gpasm.log");
        }
    }

    Image Dump() { return emulator_.DumpImage(); }

    fs::path hex_;
};

class RoadByDevice : public Road, public ::testing::WithParamInterface<Target> {};

TEST_P(RoadByDevice, ProgramVerifyReadSaveAndBlankCheckAgree) {
    const Target t = GetParam();
    Start(t);
    const Image file = ParseHexFile(hex_);
    ASSERT_FALSE(file.empty());

    EXPECT_EQ(Do(kBlankCheck), 0) << KivGetLastMessage();
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    EXPECT_EQ(Differences(file, Dump()), "") << "the target after programming";
    EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage();
    EXPECT_EQ(Do(kBlankCheck), 21) << "a programmed part is not blank";

    // Read into a cleared image, save it, and load the saved file back.
    ImageView image = Images();
    ASSERT_NE(image.pm, nullptr);
    std::memset(image.pm, 0, image.pmSize);
    ASSERT_EQ(Do(kRead), 0) << KivGetLastMessage();
    const fs::path saved = dir_ / "read.hex";
    ASSERT_EQ(KivSaveHexFile(saved.c_str()), 0) << KivGetLastMessage();
    const Image readBack = ParseHexFile(saved);
    EXPECT_EQ(Differences(file, readBack), "") << "the saved read image";

    image = Images();
    const std::vector<uint8_t> pm(image.pm, image.pm + image.pmSize);
    const std::vector<uint8_t> dm(image.dm, image.dm + image.dmSize);
    std::memset(image.pm, 0, image.pmSize);
    if (image.dm) std::memset(image.dm, 0, image.dmSize);
    ASSERT_EQ(KivLoadHexFile(saved.c_str()), 0) << KivGetLastMessage();
    image = Images();
    EXPECT_EQ(std::vector<uint8_t>(image.pm, image.pm + image.pmSize), pm);
    EXPECT_EQ(std::vector<uint8_t>(image.dm, image.dm + image.dmSize), dm);

    emulator_.EraseTarget();
    EXPECT_EQ(Do(kBlankCheck), 0) << KivGetLastMessage();
}

INSTANTIATE_TEST_SUITE_P(MidrangeCores, RoadByDevice, ::testing::Values(kBaseline, kMidrange, kEnhanced),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

// A configuration that leaves the voltages out keeps the settings' 3.0 V
// supply and Vpp, below the 10 V a PIC16F877A needs on MCLR/VPP: the part
// never enters programming mode, so the run fails with a result and the part
// keeps what it held. At 5 V / 13 V the same image programs and verifies.
TEST_F(Road, APartHeldBelowItsProgrammingVoltageIsNotProgrammed) {
    ASSERT_NO_FATAL_FAILURE(Assemble(kMidrange));
    const Image file = ParseHexFile(hex_);
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(emulator_.Poke(kivemu::Memory::Program, 3, 0x1234));
    const Image before = Dump();

    const fs::path config = dir_ / "defaults.cfg";
    std::ofstream(config) << "Device = " << kMidrange.number << "\nCom = " << kCom
                          << "\nProgrammerType = 1\nBaudRate = 1\n";
    ASSERT_EQ(KivStartApplication(config.c_str()), 0) << KivGetLastMessage();
    ASSERT_EQ(KivInitCom(0, 0, 0), 0) << KivGetLastMessage();
    ASSERT_EQ(KivLoadHexAndSerFile(hex_.c_str(), ""), 0) << KivGetLastMessage();
    const int refused = Do(kProgram);
    EXPECT_NE(refused, 0) << "a part at 3.0 V Vpp was programmed";
    EXPECT_STRNE(KivGetErrorMessage(refused), "") << refused;
    EXPECT_TRUE(Dump() == before) << Differences(before, Dump());
    EXPECT_EQ(emulator_.Target(0).mode, kivemu::TargetMode::Off) << "shut down after the run";
    KivReleaseCom();
    KivEndApplication();

    OpenLibrary(kMidrange.number, hex_, 0x0116, "VddMin = 5.0\nVddMax = 5.0\nVpp = 13.0\n");
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    EXPECT_EQ(Differences(file, Dump()), "") << "the target after programming at 5 V / 13 V";
    EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage();
}

TEST_F(Road, HexFileWithGapsAndSegmentAndLinearRecordsArrivesWhole) {
    Start(kGapsAndExtended);
    const Image file = ParseHexFile(hex_);
    ASSERT_EQ(file.count(0x1010), 1u);  // placed by the segment record
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    EXPECT_EQ(Differences(file, Dump()), "");
    EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage();
}

TEST_F(Road, CalibrationWordSurvivesProgrammingOfTheRestOfTheMemory) {
    Start(kCalibrated);
    uint16_t factory = 0;
    ASSERT_TRUE(emulator_.Peek(kivemu::Memory::Program, 0x3FF, &factory));
    ASSERT_EQ(factory >> 8, 0x34);
    // The program's part of the memory; the calibration word is called, not written.
    ASSERT_EQ(KivDoAction(kProgram, kAllMemories, 1, 0, 0xFF, 0, nullptr), 0) << KivGetLastMessage();
    uint16_t after = 0;
    ASSERT_TRUE(emulator_.Peek(kivemu::Memory::Program, 0x3FF, &after));
    EXPECT_EQ(after, factory);
    // The configuration word as the file gives it, but for the band-gap bits.
    Image file = ParseHexFile(hex_);
    file[0x400F] = static_cast<uint8_t>((file[0x400F] & ~0x30) | (kivemu::kFactoryCalibrationBits >> 8));
    EXPECT_EQ(Differences(file, Dump()), "");
    EXPECT_EQ(KivDoAction(kVerify, kAllMemories, 1, 0, 0xFF, 0, nullptr), 0) << KivGetLastMessage();
}

TEST_F(Road, OneCorruptedWordGivesResultSevenAndACountOfOne) {
    Start(kMidrange);
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    ASSERT_TRUE(emulator_.CorruptWord(kivemu::Memory::Program, 0x0005, 0x0001));
    EXPECT_EQ(Do(kVerify), 7);
    EXPECT_EQ(std::string(KivGetLastMessage()).rfind("Verification error (1 errors):\nPM-1,", 0), 0u);
}

// Needs the runner to hand the report to the error-line callback after a
// verify with errors.
TEST_F(Road, OneCorruptedWordIsNamedWithItsAddressInTheReportLines) {
    Start(kMidrange);
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    ASSERT_TRUE(emulator_.CorruptWord(kivemu::Memory::Program, 0x0005, 0x0001));
    KivInstallCBPutErrorLine(CollectReportLine);
    EXPECT_EQ(Do(kVerify), 7);
    std::vector<std::string> lines;
    for (const auto& [kind, line] : ReportLines()) lines.push_back(std::to_string(kind) + "|" + line);
    const std::vector<std::string> golden = {
        "2|#Program memory errors",
        "0|@  Address    Good      Bad",
        "0|   0005:      1683      1682",
        "0|",
    };
    EXPECT_EQ(lines, golden);
}

// A line that goes silent for good: the message says in which phase, with
// which command and at which address, and whether the part may be partly
// written.
TEST_F(Road, ALineThatDiesMidwayIsReportedWithThePhaseTheCommandAndTheAddress) {
    Start(kMidrange);
    const struct {
        Action action;
        const char* phase;
        const char* written;
    } cases[] = {{kRead, "while reading program memory", "nothing was written to the part"},
                 {kProgram, "while programming program memory", "the part may be partly written"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        emulator_.InjectSilence(0);
        kivemu::FaultRule silence;
        silence.kind = kivemu::FaultKind::Silence;
        silence.at = emulator_.FramesReceived() + 40;
        silence.count = 1000000;
        emulator_.AddFault(silence);
        EXPECT_EQ(Do(c.action), 2);
        const std::string message = KivGetLastMessage();
        EXPECT_EQ(message.rfind("Communication error", 0), 0u) << message;
        EXPECT_NE(message.find(c.phase), std::string::npos) << message;
        EXPECT_NE(message.find(": command "), std::string::npos) << message;
        EXPECT_NE(message.find(", address 00"), std::string::npos) << message;
        EXPECT_NE(message.find(c.written), std::string::npos) << message;
        emulator_.ClearFaults();
    }
}

TEST_F(Road, ReplyDroppedInTheMiddleOfABlockIsRecoveredByTheResendWithTheAddressPrefix) {
    Start(kMidrange);
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    emulator_.ClearLog();
    g_dropOn = &emulator_;
    g_dropAfterStep = 10;
    KivInstallCBTestWindow(DropAfterSomeBlocks);
    EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage();
    KivInstallCBTestWindow(nullptr);
    ASSERT_GE(g_progressSteps, g_dropAfterStep);

    // Somewhere a read request went out twice with an address frame between.
    std::vector<kivemu::FrameLogEntry> toProgrammer;
    for (const auto& e : emulator_.Log())
        if (e.direction == kivemu::Direction::ToProgrammer) toProgrammer.push_back(e);
    bool resent = false;
    for (size_t i = 2; i < toProgrammer.size(); ++i) {
        resent |= toProgrammer[i].command == 3 && toProgrammer[i - 1].command == 1 &&
                  toProgrammer[i - 2].command == 3 && toProgrammer[i].bytes == toProgrammer[i - 2].bytes;
    }
    EXPECT_TRUE(resent);
    EXPECT_EQ(Differences(ParseHexFile(hex_), Dump()), "");
}

// Every route of a program run over a part with a factory calibration word
// and band-gap bits keeps both: with and without the bulk-erase preference
// (the emulator blanks both on a bulk erase, so only the library's restore
// keeps them), over the full range and over a range that ends on the
// calibration word. The second run reads what the first left, so a lost word
// would stop it with 56.
struct CalibrationRoute {
    const char* name;
    Target target;
    uint16_t preferences;   // 0x10: bulk erase before programming
    bool fullRange;         // else the range 0x380..0x3FF
};

void PrintTo(const CalibrationRoute& r, std::ostream* os) { *os << r.name; }

class CalibrationRoutes : public Road, public ::testing::WithParamInterface<CalibrationRoute> {};

TEST_P(CalibrationRoutes, TwoProgramRunsKeepTheCalibrationWordAndBandGapBits) {
    const CalibrationRoute r = GetParam();
    Start(r.target, r.preferences);
    uint16_t calibration = 0, config = 0;
    ASSERT_TRUE(emulator_.Peek(kivemu::Memory::Program, 0x3FF, &calibration));
    ASSERT_TRUE(emulator_.Peek(kivemu::Memory::Config, 0, &config));
    ASSERT_EQ(calibration >> 8, 0x34);
    const uint16_t bandGap = config & 0x3000;
    ASSERT_EQ(bandGap, kivemu::kFactoryCalibrationBits);

    auto program = [&] {
        return r.fullRange ? Do(kProgram) : KivDoAction(kProgram, kAllMemories, 1, 0x380, 0x3FF, 0, nullptr);
    };
    const bool bulkErase = (r.preferences & 0x10) != 0;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("program run " + std::to_string(run));
        ASSERT_EQ(program(), 0) << KivGetLastMessage();
        EXPECT_EQ(emulator_.TargetMemoryOf().bulkErases, bulkErase ? uint32_t(run) : 0u);
        uint16_t word = 0;
        ASSERT_TRUE(emulator_.Peek(kivemu::Memory::Program, 0x3FF, &word));
        EXPECT_EQ(word, calibration);
        ASSERT_TRUE(emulator_.Peek(kivemu::Memory::Config, 0, &word));
        EXPECT_EQ(word & 0x3000, bandGap);
        EXPECT_EQ(word & 0x01FF, 0x01C4) << "the file's fuses";
    }
    if (r.fullRange) {
        Image file = ParseHexFile(hex_);
        file[0x400F] = static_cast<uint8_t>((file[0x400F] & ~0x30) | (bandGap >> 8));
        EXPECT_EQ(Differences(file, Dump()), "");
    }
    // A verify of its own passes the calibration word, which the image
    // (blank there) never programs.
    EXPECT_EQ(r.fullRange ? Do(kVerify) : KivDoAction(kVerify, kAllMemories, 1, 0x380, 0x3FF, 0, nullptr), 0)
        << KivGetLastMessage();
}

INSTANTIATE_TEST_SUITE_P(
    CalibratedParts, CalibrationRoutes,
    ::testing::Values(CalibrationRoute{"FullRangeWithBulkErase629", kCalibrated, 0x0116, true},
                      CalibrationRoute{"FullRangeWithoutBulkErase629", kCalibrated, 0x0106, true},
                      CalibrationRoute{"RangeWithBulkErase629", kCalibrated, 0x0116, false},
                      CalibrationRoute{"RangeWithoutBulkErase629", kCalibrated, 0x0106, false},
                      CalibrationRoute{"FullRangeWithBulkErase675", kCalibrated675, 0x0116, true},
                      CalibrationRoute{"FullRangeWithoutBulkErase675", kCalibrated675, 0x0106, true}),
    [](const ::testing::TestParamInfo<CalibrationRoute>& info) { return std::string(info.param.name); });

TEST_F(Road, BulkEraseOfAFlashMidrangePartIsSentWhenThePreferenceAsksForIt) {
    Start(kMidrange, 0x0116);
    emulator_.ClearLog();
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    int erases = 0;
    for (const auto& e : emulator_.Log())
        if (e.direction == kivemu::Direction::ToProgrammer && e.command == 41) ++erases;
    EXPECT_EQ(erases, 1);
    EXPECT_EQ(emulator_.TargetMemoryOf().bulkErases, 1u);
    EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage();
}

}  // namespace
