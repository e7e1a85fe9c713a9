// KivWinComLine as a real process with HEX files as a production line hands
// them over: as gpasm wrote them, with CR LF line ends, with blank lines and
// trailing blanks, and damaged on the way (a data line that lost its ':', a
// file cut before its end record). A good file programs the emulated part
// and verifies; a damaged one ends the run with 5, the closing message names
// the file and the line, and the part keeps what it held.
#include <gtest/gtest.h>

#include <cstdlib>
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
    const std::string gpasm = Assemble();
    ASSERT_FALSE(gpasm.empty());
    std::map<uint32_t, uint8_t> written;
    std::string error;
    ASSERT_TRUE(kivemu::ParseIntelHex(gpasm, &written, &error)) << error;

    for (const kivtest::HexLineCase& c : kivtest::HexLineCases()) {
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
            const auto message = kivtest::ClosingMessageOf(run.err);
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
