// KivWinComLine as a real process, one table of command lines and the files
// they find: a results file that cannot be written, voltages of the
// configuration that the part cannot take, channel numbers, a HEX path that
// does not exist, HEX files that lost a line's ':' or their end record, line
// ends and control bytes of a configuration file. Each
// row names what it gives the program, the exit code it must end with and
// what it must say. A row that runs a part runs it on the emulated
// programmer, a PIC16F877A whose programming voltages come from its public
// facts (the emulator's device table).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cmdline_process.h"
#include "device_models.h"
#include "emulator_fixture.h"

namespace {

using kivtest::CommandLineOnEmulator;
using kivtest::ScratchDir;
using kivtest::SplitArgs;

// What a row does to the folder before the program starts.
enum class Setup {
    None,
    ResultsFileIsAFolder,  // a folder named auto01.res
    ReadOnlyFolder,        // the working folder loses its write bits
};

struct Row {
    std::string name;
    std::string commandLine;  // run in a folder holding kiv.cfg, sample.hex and `files`
    // Lines put first in kiv.cfg, before the usual ones (the port, device
    // 392, the preferences and the part's own voltages for every voltage
    // key these lines leave out).
    std::string configLines;
    // The whole of kiv.cfg instead, when not empty.
    std::string configText;
    std::map<std::string, std::string> files;  // more files in the folder
    Setup setup = Setup::None;
    int exitStatus = 0;                 // as the shell sees it (8 bits)
    std::vector<std::string> says;      // each in stdout or stderr
    std::vector<std::string> neverSays; // in neither
    const char* resultsFile = nullptr;  // auto01.res afterwards, when checked
};

// Millivolts as a configuration file writes volts.
std::string Volts(unsigned millivolts) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", millivolts / 1000, (millivolts % 1000) / 10);
    return text;
}

std::string UsualConfig(const std::string& lines) {
    return lines + kivtest::kConfig + kivtest::VoltageLines(kivtest::kDevice, lines);
}

std::string WithLineEnd(std::string text, const std::string& end) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += end;
        else out += c;
    }
    return out;
}

// The sample file with line `line` (from 1) losing its ':'.
std::string WithoutColonOnLine(unsigned line) {
    std::string text = kivtest::SampleHex();
    size_t at = 0;
    for (unsigned i = 1; i < line; ++i) at = text.find('\n', at) + 1;
    if (text[at] == ':') text.erase(at, 1);
    return text;
}

// The sample cut before its end record, as a copy that stopped short.
std::string WithoutEndRecord() {
    std::string text = kivtest::SampleHex();
    return text.substr(0, text.rfind(":00000001FF"));
}

std::vector<Row> Rows() {
    const kivemu::DeviceModel* part = kivemu::FindDeviceModel(kivtest::kDevice);
    const kivemu::EntryVoltages& v = part->volts;
    const std::string program = "/A23 /Ckiv.cfg sample.hex /G1 /D2 /W0";
    return {
        // The results file a production line reads.
        {"a folder in place of auto01.res", program, "", "", {}, Setup::ResultsFileIsAFolder, 253,
         {"Can't open file auto01.res: Is a directory"}, {}, nullptr},
        {"a folder that cannot be written", program, "", "", {}, Setup::ReadOnlyFolder, 253,
         {"Can't open file auto01.res: Permission denied"}, {}, nullptr},
        // Whatever the run would have ended with: it never starts.
        {"an earlier auto01.res that cannot be removed stops the run before it starts",
         "/A23 /Cnone.cfg sample.hex /G1 /D2 /W0", "", "", {}, Setup::ResultsFileIsAFolder, 253,
         {"Can't open file auto01.res: Is a directory", "nothing done"}, {"Configuration file error"}, nullptr},

        // Voltages of the configuration file.
        {"VddMin above any part's supply", program, "VddMin = " + Volts(v.vddMax + 100) + "\n", "", {}, Setup::None,
         14, {"Value out of range: kiv.cfg, line 1: VddMin = " + Volts(v.vddMax + 100) + " (2-5.5)"}, {},
         "14\n"},
        {"Vpp above any part's", program, "Vpp = 14\n", "", {}, Setup::None, 14,
         {"kiv.cfg, line 1: Vpp = 14 (2-13.5)"}, {}, "14\n"},
        {"VddMin above VddMax", program, "VddMin = " + Volts(v.vddNominal) + "\nVddMax = " + Volts(v.vddMin) + "\n",
         "", {}, Setup::None, 14,
         {"kiv.cfg, line 1: VddMin = " + Volts(v.vddNominal) + ", line 2: VddMax = " + Volts(v.vddMin) +
          ": VddMax must be equal or greater than VddMin"},
         {}, "14\n"},
        {"VddMin above a VddMax left out", program, "",
         "VddMin = " + Volts(v.vddNominal) + "\n" + kivtest::kConfig + "Vpp = " + Volts(v.vppNominal) + "\n", {},
         Setup::None, 14,
         {"kiv.cfg, line 1: VddMin = " + Volts(v.vddNominal) +
          ", VddMax not given (3.00 by default): VddMax must be equal or greater than VddMin"},
         {}, "14\n"},
        {"the part's own voltages", program,
         "VddMin = " + Volts(v.vddNominal) + "\nVddMax = " + Volts(v.vddNominal) + "\n", "", {}, Setup::None, 0,
         {}, {"warning", "Errorcode"}, "0\n"},

        // Channel numbers.
        {"/N0 asks for nothing", "/N0", "", "", {{"auto01.res", "0\nChannel1=7\n"}}, Setup::None, 156, {}, {},
         "0\nChannel1=7\n"},
        {"/N65 is out of range", "/N65", "", "", {}, Setup::None, 254, {"/N65: the channel must be 1..64"}, {}, nullptr},
        {"/N1 reads its line", "/N1 /G", "", "", {{"auto01.res", "0\nChannel1=7\n"}}, Setup::None, 7, {}, {},
         "0\nChannel1=7\n"},

        // Files named on the command line.
        {"a HEX path that does not exist", "/A23 /Ckiv.cfg /nonexist/x.hex /G1 /W0", "", "", {}, Setup::None, 5,
         {"/nonexist/x.hex: can't open the HEX file (No such file or directory)"}, {"channel"}, "5\n"},

        {"a HEX line that lost its ':'", "/A23 /Ckiv.cfg bad.hex /G1 /D2 /W0", "", "",
         {{"bad.hex", WithoutColonOnLine(2)}}, Setup::None, 5,
         {"HEX file loading error", "bad.hex, line 2: not a record (no ':' at its start)"}, {}, "5\n"},
        {"a HEX file without its end record", "/A23 /Ckiv.cfg bad.hex /G1 /D2 /W0", "", "",
         {{"bad.hex", WithoutEndRecord()}}, Setup::None, 5,
         {"HEX file loading error", "bad.hex: no end record (type 01), the file may be cut short"}, {}, "5\n"},
        {"two HEX files joined into one", "/A23 /Ckiv.cfg bad.hex /G1 /D2 /W0", "", "",
         {{"bad.hex", kivtest::SampleHex() + kivtest::SampleHex()}}, Setup::None, 5,
         {"HEX file loading error", ": a record after the end record"}, {}, "5\n"},

        // Line ends and bytes of the configuration file.
        {"a configuration with CR line ends", program, "", WithLineEnd(UsualConfig(""), "\r"), {}, Setup::None, 0,
         {}, {"empty", "Errorcode"}, "0\n"},
        {"a configuration with CR LF line ends", program, "", WithLineEnd(UsualConfig(""), "\r\n"), {}, Setup::None,
         0, {}, {"empty", "Errorcode"}, "0\n"},
        {"a control byte in an unknown key", program, "Colour\x1b[31m = 1\n", "", {}, Setup::None, 0,
         {"line 1: unknown key Colour\\x1b[31m"}, {"\x1b"}, "0\n"},
        {"a control byte in a value", program, "Com = 0\x1b[2J\n", "", {}, Setup::None, 14,
         {"Invalid value: kiv.cfg, line 1: Com = 0\\x1b[2J"}, {"\x1b"}, "14\n"},
    };
}

// What a name in the folder may be after a run: what the row put there and
// what the program writes. A writer's temporary left behind is none of them.
std::set<std::string> ExpectedNames(const Row& row) {
    std::set<std::string> names = {"kiv.cfg", "sample.hex", "auto01.res", "ch_i.res"};
    for (const auto& [name, text] : row.files) names.insert(name);
    return names;
}

TEST_F(CommandLineOnEmulator, EachFailureEndsWithItsCodeAndSaysWhy) {
    const bool root = geteuid() == 0;
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name + ": KivWinComLine " + row.commandLine);
        if (row.setup == Setup::ReadOnlyFolder && root) {
            // Permissions hold nobody back who is root.
            std::printf("[ skipped row ] %s: run as root\n", row.name.c_str());
            continue;
        }
        ScratchDir dir;
        dir.Write("kiv.cfg", row.configText.empty() ? UsualConfig(row.configLines) : row.configText);
        dir.Write("sample.hex", kivtest::SampleHex());
        for (const auto& [name, text] : row.files) dir.Write(name, text);
        if (row.setup == Setup::ResultsFileIsAFolder) {
            ASSERT_EQ(mkdir(dir.File("auto01.res").c_str(), 0755), 0);
        }
        if (row.setup == Setup::ReadOnlyFolder) {
            ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
        }

        const auto run = kivtest::RunCommandLine(SplitArgs(row.commandLine), dir.Path(),
                                                 {{"KIV_COM1", emulator_->SlavePath()}});
        if (row.setup == Setup::ReadOnlyFolder) chmod(dir.Path().c_str(), 0755);

        const std::string said = run.out + run.err;
        EXPECT_EQ(run.exitStatus, row.exitStatus) << said;
        for (const std::string& text : row.says) EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
        for (const std::string& text : row.neverSays) EXPECT_EQ(said.find(text), std::string::npos) << text << "\n" << said;
        if (row.resultsFile != nullptr) {
            ASSERT_TRUE(dir.Exists("auto01.res"));
            EXPECT_EQ(dir.Read("auto01.res"), row.resultsFile);
        }
        if (row.setup == Setup::ResultsFileIsAFolder) {
            EXPECT_TRUE(std::filesystem::is_directory(dir.File("auto01.res")));
        }
        const std::set<std::string> expected = ExpectedNames(row);
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            EXPECT_EQ(expected.count(entry.path().filename().string()), 1u) << entry.path();
        }
    }
}

}  // namespace
