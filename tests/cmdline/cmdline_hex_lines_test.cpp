// KivWinComLine as a real process with HEX files as a production line hands
// them over: as gpasm wrote them, with CR LF line ends, with blank lines and
// trailing blanks, and damaged on the way (a data line that lost its ':', a
// file cut before its end record). A good file programs the emulated part
// and verifies; a damaged one ends the run with 5, the closing message names
// the file and the line, and the part keeps what it held.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cmdline_process.h"
#include "emulator.h"
#include "../support/hex_lines.h"
#include "emulator_fixture.h"
#include "target_memory.h"

namespace {

using kivtest::CommandLineOnEmulator;
using kivtest::DataLine;
using kivtest::Joined;
using kivtest::Lines;

// The two lines of the closing message: "Errorcode=N: text" and the reason.
std::pair<std::string, std::string> ClosingMessage(const std::string& err) {
    const size_t at = err.find("Errorcode=");
    if (at == std::string::npos) return {};
    const size_t end = err.find('\n', at);
    std::string second;
    if (end != std::string::npos && end + 1 < err.size()) second = err.substr(end + 1, err.find('\n', end + 1) - end - 1);
    return {err.substr(at, end - at), second};
}

class HexLines : public CommandLineOnEmulator {
protected:
    // The road test program of the PIC16F877A, assembled by gpasm.
    std::string Assemble() {
        const std::string source = std::string(KIV_TEST_DATA) + "/road/midrange_16f877a.asm";
        const std::string hex = dir_.File("gpasm.hex");
        const std::string command = "gpasm -q -o '" + hex + "' '" + source + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << "gpasm failed";
        return dir_.Read("gpasm.hex");
    }
};

TEST_F(HexLines, AGoodFileProgramsAndVerifiesADamagedOneLeavesThePartAsItWas) {
    struct Case {
        const char* name;
        // The file from gpasm's text; `line` gets the line the reader must name.
        std::function<std::string(const std::string& gpasm, unsigned* line)> make;
        // Refused: the second line of the closing message after "Invalid Intel Hex File: <file>".
        std::function<std::string(unsigned line)> refusal;
    };
    const Case cases[] = {
        {"as_gpasm_wrote_it", [](const std::string& gpasm, unsigned*) { return gpasm; }, nullptr},
        {"cr_lf_line_ends", [](const std::string& gpasm, unsigned*) { return Joined(Lines(gpasm), "\r\n"); },
         nullptr},
        {"blank_lines_and_trailing_blanks",
         [](const std::string& gpasm, unsigned*) {
             std::string text = "\r\n";
             for (const std::string& line : Lines(gpasm)) text += line + "  \n \n";
             return text;
         },
         nullptr},
        {"data_line_without_its_colon",
         [](const std::string& gpasm, unsigned* line) {
             std::vector<std::string> lines = Lines(gpasm);
             const size_t at = DataLine(lines, 1);
             lines[at].erase(0, 1);
             *line = static_cast<unsigned>(at + 1);
             return Joined(lines, "\n");
         },
         [](unsigned line) { return ", line " + std::to_string(line) + ": not a record (no ':' at its start)"; }},
        {"cut_before_the_end_record",
         [](const std::string& gpasm, unsigned*) {
             std::vector<std::string> lines = Lines(gpasm);
             lines.pop_back();
             return Joined(lines, "\n");
         },
         [](unsigned) { return std::string(": no end record (type 01), the file may be cut short"); }},
    };
    const std::string gpasm = Assemble();
    ASSERT_FALSE(gpasm.empty());
    std::map<uint32_t, uint8_t> written;
    std::string error;
    ASSERT_TRUE(kivemu::ParseIntelHex(gpasm, &written, &error)) << error;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A word the part holds from before: a run that touched the part would change it.
        emulator_->EraseTarget();
        ASSERT_TRUE(emulator_->Poke(kivemu::Memory::Program, 0x300, 0x1234));
        const auto before = emulator_->DumpImage();
        unsigned line = 0;
        const std::string file = std::string(c.name) + ".hex";
        dir_.Write(file, c.make(gpasm, &line));

        const auto run = Run("/A23 /Ckiv.cfg " + file + " /G1 /D2 /W0");
        if (c.refusal) {
            EXPECT_EQ(run.exitStatus, 5) << run.err;
            const auto message = ClosingMessage(run.err);
            EXPECT_EQ(message.first, "Errorcode=5: HEX file loading error") << run.err;
            EXPECT_EQ(message.second, "Invalid Intel Hex File: " + file + c.refusal(line)) << run.err;
            EXPECT_EQ(dir_.Read("auto01.res"), "5\n");
            EXPECT_TRUE(emulator_->DumpImage() == before) << "the part was touched";
            continue;
        }
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        const auto part = emulator_->DumpImage();
        for (const auto& [address, byte] : written) {
            const auto it = part.find(address);
            ASSERT_TRUE(it != part.end() && it->second == byte) << "file address 0x" << std::hex << address;
        }
        const auto verify = Run("/V23 /Ckiv.cfg " + file + " /G1 /D2 /W0");
        EXPECT_EQ(verify.exitStatus, 0) << verify.err;
    }
}

}  // namespace
