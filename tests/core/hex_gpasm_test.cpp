// Real HEX files: PIC assembly assembled with gpasm at test time is loaded,
// saved, and the saved file loads back to the same image.
#include <gtest/gtest.h>

#include <cstdlib>

#include "device/current_device.h"
#include "hex_test_support.h"

namespace kiv {
namespace {

using namespace hextest;

// Asks the shell whether the tool is on the PATH; exit status 0 means found, and all output is
// discarded.
bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Assembles the source; "" when gpasm fails.
std::string Assemble(const std::string& name, const std::string& source) {
    // The source goes to a temporary .asm file and gpasm writes the HEX beside it; the paths are
    // single-quoted for the shell.
    const std::string asmPath = WriteText(name + ".asm", source);
    const std::string hexPath = TempPath(name + ".hex");
    const std::string command = "gpasm -q -o '" + hexPath + "' '" + asmPath + "' >/dev/null 2>&1";
    // The HEX path on success, an empty string when gpasm exits non-zero.
    return std::system(command.c_str()) == 0 ? hexPath : std::string();
}

// An expected 16-bit word, read little-endian from two bytes of an image area.
struct Word {
    uint32_t byteOffset;  // into the area
    uint16_t value;
};

// One part: a function that sets the device up, the source to assemble, and the words, data bytes
// and configuration words the load must produce.
struct GpasmCase {
    const char* name;
    void (*device)(DeviceRecord&);
    const char* source;
    std::vector<Word> pm;
    std::vector<Word> id;
    std::vector<uint8_t> dm;
    std::vector<uint16_t> config;
};

// Lets gtest print a case by its name.
void PrintTo(const GpasmCase& c, std::ostream* os) { *os << c.name; }

uint16_t WordAt(const std::vector<uint8_t>& b, uint32_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

class HexGpasm : public testing::TestWithParam<GpasmCase> {};

TEST_P(HexGpasm, LoadsSavesAndLoadsBackTheSameImage) {
    if (!HaveTool("gpasm")) GTEST_SKIP() << "gpasm is not installed";
    const GpasmCase& c = GetParam();
    const std::string assembled = Assemble(c.name, c.source);
    ASSERT_FALSE(assembled.empty()) << "gpasm failed on " << c.name;

    UseDevice(c.device);
    ASSERT_EQ(ReadHexFile(assembled.c_str()), 0) << PeekLastErrorText();
    // Expected byte offsets are word addresses doubled: org 0x1FF in the first case lands at byte
    // 0x3FE, org 0x0800 in the second at 0x1000; __idlocs 0x1234 gives ID words 1, 2, 3, 4, one
    // digit in each.
    for (const Word& w : c.pm) EXPECT_EQ(WordAt(Images().pm, w.byteOffset), w.value) << c.name << " PM " << w.byteOffset;
    for (const Word& w : c.id) EXPECT_EQ(WordAt(Images().id, w.byteOffset), w.value) << c.name << " ID " << w.byteOffset;
    // Each data list ends with 0xFF, the byte after the de bytes, which must stay blank.
    for (size_t i = 0; i < c.dm.size(); ++i) EXPECT_EQ(Images().dm[i], c.dm[i]) << c.name << " DM " << i;
    for (size_t i = 0; i < c.config.size(); ++i) EXPECT_EQ(ConfigWords()[i], c.config[i]) << c.name << " word " << i;
    // Copies taken before the save, since reading the saved file writes into the same buffers.
    const ImageBuffers loaded = Images();
    uint16_t words[kConfigWordTotal];
    std::memcpy(words, ConfigWords(), sizeof words);

    const std::string saved = TempPath(std::string(c.name) + "_saved.hex");
    ASSERT_EQ(WriteHexFile(saved.c_str()), 0) << PeekLastErrorText();
    // The device is selected again, with 0x00 as the second argument, before the saved file is
    // read.
    UseDevice(c.device, 0x00);
    ASSERT_EQ(ReadHexFile(saved.c_str()), 0) << PeekLastErrorText();
    EXPECT_EQ(Images().pm, loaded.pm);
    EXPECT_EQ(Images().dm, loaded.dm);
    EXPECT_EQ(Images().id, loaded.id);
    // Only as many configuration words as the case lists are compared, two bytes each.
    EXPECT_EQ(std::memcmp(words, ConfigWords(), 2 * c.config.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, HexGpasm,
    testing::Values(
        GpasmCase{"baseline_12f508", Baseline,
                  "        list    p=12F508\n"
                  "        __config 0x0FEA\n"
                  "        __idlocs 0x1234\n"
                  "        org     0\n"
                  "start:  movlw   0x3C\n"
                  "        movwf   6\n"
                  "        goto    start\n"
                  "        org     0x1FF\n"
                  "        movlw   0x24\n"
                  "        end\n",
                  {{0, 0x0C3C}, {2, 0x0026}, {4, 0x0A00}, {6, 0xFFFF}, {0x3FE, 0x0C24}},
                  {{0, 1}, {2, 2}, {4, 3}, {6, 4}},
                  {},
                  {0x0FEA}},
        GpasmCase{"midrange_16f877a", Midrange,
                  "        list    p=16F877A\n"
                  "        __config 0x3F39\n"
                  "        __idlocs 0x0ABC\n"
                  "        org     0\n"
                  "        goto    main\n"
                  "        org     0x0800\n"
                  "main:   movlw   0x55\n"
                  "        movwf   0x20\n"
                  "        goto    main\n"
                  "        org     0x2100\n"
                  "        de      0x11, 0x22, 0x33\n"
                  "        end\n",
                  {{0, 0x2800}, {2, 0xFFFF}, {0x1000, 0x3055}, {0x1004, 0x2800}},
                  {{0, 0}, {2, 0x0A}, {4, 0x0B}, {6, 0x0C}},
                  {0x11, 0x22, 0x33, 0xFF},
                  {0x3F39, 0xFFFF}},
        GpasmCase{"enhanced_16f1847", EnhancedMidrange,
                  "        list    p=16F1847\n"
                  "        __config 0x8007, 0x0FE4\n"
                  "        __config 0x8008, 0x1EFF\n"
                  "        __idlocs 0x1A2B\n"
                  "        org     0\n"
                  "        goto    main\n"
                  "        org     0x100\n"
                  "main:   movlw   0x7E\n"
                  "        movwf   0x20\n"
                  "        goto    main\n"
                  "        org     0xF000\n"
                  "        de      0xA5, 0x5A\n"
                  "        end\n",
                  {{0, 0x2900}, {0x200, 0x307E}, {0x204, 0x2900}},
                  {{0, 1}, {2, 0x0A}, {4, 2}, {6, 0x0B}},
                  {0xA5, 0x5A, 0xFF},
                  {0x0FE4, 0x1EFF}}),
    [](const testing::TestParamInfo<GpasmCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kiv
