// HEX files as a production line hands them over: as gpasm wrote them, with
// CR LF line ends, with blank lines and trailing blanks, and damaged on the
// way (a data line that lost its ':', a file cut before its end record).
// Loaded through the library's exports on the emulator's line: a good file
// programs the emulated part and verifies against it; a damaged one is
// refused naming the file and the line, and nothing of it reaches the image.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "emulator.h"
#include "kiv_api.h"
#include "../support/hex_lines.h"
#include "road_support.h"
#include "target_memory.h"

namespace {

using namespace kivtest::road;
namespace fs = std::filesystem;
using kivtest::DataLine;
using kivtest::Joined;
using kivtest::Lines;

constexpr int kCom = 18;  // COM19: KIV_COM19 names the emulator's line
constexpr uint32_t kPic16f877a = 392;

using HexCase = kivtest::HexLineCase;

// The cases KivWinComLine is held to, and a file cut inside a record.
const std::vector<HexCase> kCases = [] {
    std::vector<HexCase> cases = kivtest::HexLineCases();
    cases.push_back({"cut_inside_a_record",
                     [](const std::string& gpasm, unsigned* line) {
                         std::vector<std::string> lines = Lines(gpasm);
                         const size_t at = DataLine(lines, 1);
                         lines.resize(at + 1);
                         lines[at].resize(lines[at].size() / 2);
                         *line = static_cast<unsigned>(at + 1);
                         return Joined(lines, "\n");
                     },
                     [](unsigned line) { return ", line " + std::to_string(line); }});
    return cases;
}();

class RoadHexLines : public RoadTest, public ::testing::WithParamInterface<HexCase> {
protected:
    RoadHexLines() : RoadTest(kCom) {}

    // The road test program of the PIC16F877A, assembled by gpasm.
    void Assemble() {
        ASSERT_TRUE(emulator_.SetDevice("PIC16F877A"));
        const fs::path source = fs::path(KIV_TEST_DATA) / "road" / "midrange_16f877a.asm";
        gpasm_ = dir_ / "gpasm.hex";
        const std::string command =
            "gpasm -q -o '" + gpasm_.string() + "' '" + source.string() + "' > gpasm.log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir_ / "gpasm.log");
    }

    fs::path gpasm_;
};

std::vector<uint8_t> ProgramImage() {
    BufferInfo info{};
    KivGetBuffers(&info);
    uint8_t* pm = nullptr;
    std::memcpy(&pm, reinterpret_cast<const uint8_t*>(&info) + offsetof(BufferInfo, PmImage), sizeof pm);
    return pm != nullptr ? std::vector<uint8_t>(pm, pm + info.PmSize) : std::vector<uint8_t>();
}

TEST_P(RoadHexLines, AGoodFileProgramsAndVerifiesADamagedOneIsRefusedWhole) {
    const HexCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Assemble());
    unsigned line = 0;
    const fs::path hex = dir_ / (std::string(c.name) + ".hex");
    std::ofstream(hex, std::ios::binary) << c.make(ReadFile(gpasm_), &line);

    // The image first holds other data: a refused file must leave all of it.
    Image other;
    for (uint32_t a = 0; a < 0x400; a += 2) {
        other[a] = static_cast<uint8_t>(a * 5 + 1);
        other[a + 1] = static_cast<uint8_t>((a >> 4) & 0x3F);
    }
    const fs::path first = dir_ / "other.hex";
    std::ofstream(first, std::ios::binary) << kivemu::FormatIntelHex(other);
    OpenLibrary(kPic16f877a, first, 0x0116, "VddMin = 5.0\nVddMax = 5.0\n");
    const std::vector<uint8_t> before = ProgramImage();
    ASSERT_EQ(before[2], other[2]);

    const int loaded = KivLoadHexAndSerFile(hex.c_str(), "");
    if (c.refusal) {
        EXPECT_EQ(loaded, 5);
        EXPECT_EQ(std::string(KivGetLastMessage()), "Invalid Intel Hex File:\n" + hex.string() + c.refusal(line));
        EXPECT_EQ(ProgramImage(), before) << "part of the refused file reached the image";
        return;
    }
    ASSERT_EQ(loaded, 0) << KivGetLastMessage();
    ASSERT_EQ(Do(kProgram), 0) << KivGetLastMessage();
    // What gpasm wrote, read by the emulator's own reader, is what the part holds.
    EXPECT_EQ(Differences(ParseHexFile(gpasm_), emulator_.DumpImage()), "");
    EXPECT_EQ(Do(kVerify), 0) << KivGetLastMessage();
}

INSTANTIATE_TEST_SUITE_P(Files, RoadHexLines, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HexCase>& info) { return std::string(info.param.name); });

}  // namespace
