// KivWinComLine as a real process, without a programmer: what it returns and
// prints, and which files it leaves, for command lines that need no port.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cmdline_process.h"

using kivtest::RunCommandLine;
using kivtest::ScratchDir;
using kivtest::SplitArgs;

namespace {

struct ExitCase {
    const char* commandLine;
    const char* resultsFile;   // "auto01.res" put there first, or nullptr
    int exitStatus;            // as the shell sees it (8 bits)
    const char* channelFile;   // expected "ch_i.res", or nullptr for none
};

// -1..-4 leave the process as 255..252, -99 as 157, -100 as 156.
const ExitCase kExitCases[] = {
    {"/N0", nullptr, 156, nullptr},
    {"/N-3", nullptr, 156, nullptr},
    {"/N65", nullptr, 254, nullptr},
    {"/N65 /G", nullptr, 254, nullptr},
    {"/N3", "0\nChannel1=0\nChannel3=7\n", 7, nullptr},
    {"/N3 /G", "0\nChannel1=0\nChannel3=7\n", 7, "7"},
    {"/N3 /g1", "0\nChannel1=0\nChannel3=7\n", 7, "7"},
    {"/N3 /G2", "0\nChannel1=0\nChannel3=7\n", 7, "7"},
    {"/N3 /G", "0\n  CHANNEL 3 = -2\n", 254, "-2"},
    {"/N3 /G", "0\nChannel1=0\nChannel2=5\n", 255, "-1"},
    {"/N1 /G", "0\n", 255, "-1"},
    {"/N3 /G", nullptr, 253, ""},
    {"/N3", nullptr, 253, nullptr},
    {"/N64 /G", "3\nChannel64=21\n", 21, "21"},
    {"/N3 /G7", "0\nChannel3=7\n", 7, nullptr},   // any other /G text changes nothing
};

TEST(CommandLineExitCodes, FollowTheTableOfCommandLines) {
    for (const ExitCase& c : kExitCases) {
        SCOPED_TRACE(std::string("command line \"") + c.commandLine + "\" with auto01.res " +
                     (c.resultsFile ? c.resultsFile : "(none)"));
        ScratchDir dir;
        if (c.resultsFile) dir.Write("auto01.res", c.resultsFile);
        const auto run = RunCommandLine(SplitArgs(c.commandLine), dir.Path());
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
        if (c.channelFile) {
            ASSERT_TRUE(dir.Exists("ch_i.res"));
            EXPECT_EQ(dir.Read("ch_i.res"), c.channelFile);
        } else {
            EXPECT_FALSE(dir.Exists("ch_i.res"));
        }
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        // A query reads the results file and never touches it.
        if (c.resultsFile) {
            EXPECT_EQ(dir.Read("auto01.res"), c.resultsFile);
        } else {
            EXPECT_FALSE(dir.Exists("auto01.res"));
        }
    }
}

// A line controller reads "auto01.res" after every run: an earlier run's "0"
// left in it would pass a part this run never touched.
TEST(CommandLineExitCodes, ResultsFileHoldsThisRunsResultWhicheverWayItEnds) {
    const std::string tooLong(256, 'c');
    struct Case {
        std::string commandLine;
        int exitStatus;
        const char* resultsFile;   // afterwards, nullptr for none
        const char* before = "0\n";
    };
    const Case cases[] = {
        // Arguments refused before anything is started.
        {"/A23 /C" + tooLong + " fw.hex /G1", 55, "55\n"},
        {"/R23 /F" + tooLong + " /G", 55, "55\n"},
        {"/A23 " + tooLong + " /G2", 55, "55\n"},
        {"/T" + tooLong + " /g1", 55, "55\n"},
        {"-g1 -a23 -c" + tooLong + " fw.hex", 55, "55\n"},
        {"/A23 /C" + tooLong + " fw.hex", 55, nullptr},   // no /G: no results file at all
        // Runs that end before the library's action.
        {"/A23 /Cnone.cfg fw.hex /G1", 14, "14\n"},
        {"/Tplain.env /Cnone.cfg /G1", 14, "14\n"},        // a transfer writes it too
        {"/L23 /Cnone.cfg", 14, nullptr},
        // Nothing to run, help: still this run's result.
        {"/G1", 156, "-100\n"},
        {"/? /D0 /G", 157, "-99\n"},
        // A channel query reads the file, whatever else is wrong.
        {"/N3 /G1 /C" + tooLong, 55, "0\nChannel3=7\n", "0\nChannel3=7\n"},
        {"/N0 /G1", 156, "0\nChannel3=7\n", "0\nChannel3=7\n"},
        {"-n-2 -g2", 156, "0\nChannel3=7\n", "0\nChannel3=7\n"},
        // With a run, /N is ignored and the run owns the file.
        {"/N3 /A23 /Cnone.cfg fw.hex /G1", 14, "14\n", "0\nChannel3=7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine.substr(0, 40));
        ScratchDir dir;
        dir.Write("fw.hex", ":00000001FF\n");
        dir.Write("auto01.res", c.before);
        const auto run = RunCommandLine(SplitArgs(c.commandLine), dir.Path());
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
        if (c.resultsFile) {
            EXPECT_EQ(dir.Read("auto01.res"), c.resultsFile);
        } else {
            EXPECT_FALSE(dir.Exists("auto01.res"));
        }
    }
}

TEST(CommandLineExitCodes, StaleResultsFileIsGoneBeforeTheLibrariesAreLoaded) {
    // The process dies while its shared objects are being set up, before
    // main: the old result must already be gone. A channel query keeps it.
    const std::map<std::string, std::string> dieAtLoad = {{"LD_PRELOAD", KIV_DIE_AT_LOAD},
                                                          {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    struct {
        const char* commandLine;
        bool kept;
    } cases[] = {{"/A23 fw.hex /Ckiv.cfg /G1", false}, {"-v23 fw.hex -g2", false}, {"/N3 /G1", true},
                 {"/A23 fw.hex /Ckiv.cfg", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        ScratchDir dir;
        dir.Write("auto01.res", "0\n");
        const auto run = RunCommandLine(SplitArgs(c.commandLine), dir.Path(), dieAtLoad);
        ASSERT_EQ(run.exitStatus, 77) << run.err;
        EXPECT_EQ(dir.Exists("auto01.res"), c.kept);
    }
}

TEST(CommandLineExitCodes, NoArgumentsGive156AndNothingElse) {
    ScratchDir dir;
    const auto run = RunCommandLine({}, dir.Path());
    EXPECT_EQ(run.exitStatus, 156);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(dir.Exists("auto01.res"));
    EXPECT_FALSE(dir.Exists("ch_i.res"));
}

TEST(CommandLineExitCodes, HelpWithD0Gives157Silently) {
    for (const char* line : {"/? /D0", "/D0 /?", "/h /D0", "-? -D0", "--help /D0", "/? /D0 /A23 fw.hex"}) {
        SCOPED_TRACE(line);
        ScratchDir dir;
        const auto run = RunCommandLine(SplitArgs(line), dir.Path());
        EXPECT_EQ(run.exitStatus, 157);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(dir.Exists("auto01.res"));
    }
}

TEST(CommandLineExitCodes, HelpShowsBothVersionsAndTheExitStatuses) {
    for (const char* line : {"/?", "/H", "/? /D1", "-h", "--help"}) {
        SCOPED_TRACE(line);
        ScratchDir dir;
        const auto run = RunCommandLine(SplitArgs(line), dir.Path());
        EXPECT_EQ(run.exitStatus, 157);
        EXPECT_EQ(run.out.rfind("Command Line version = 1.1.6, DLL version = ", 0), 0u) << run.out;
        if (std::string(KIV_CMDLINE_LIBRARY_NAME) == "KivDll") {
            EXPECT_EQ(run.out.rfind("Command Line version = 1.1.6, DLL version = 4.12.1 Aug-13\n", 0), 0u);
        }
        EXPECT_NE(run.out.find("-100 as 156"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("-99 as 157"), std::string::npos);
        EXPECT_NE(run.out.find("255..252"), std::string::npos);
    }
}

TEST(CommandLineExitCodes, MessageModeOneReportsEvenAFrontEndCode) {
    ScratchDir dir;
    const auto run = RunCommandLine(SplitArgs("/N3 /D1"), dir.Path());
    EXPECT_EQ(run.exitStatus, 253);
    EXPECT_NE(run.err.find("Errorcode=-3: Can't open file auto01.res"), std::string::npos) << run.err;
}

TEST(CommandLineExitCodes, MessageModeTwoStaysQuietOnSuccess) {
    ScratchDir dir;
    dir.Write("auto01.res", "0\nChannel2=0\n");
    const auto quiet = RunCommandLine(SplitArgs("/N2 /D2"), dir.Path());
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
    const auto shown = RunCommandLine(SplitArgs("/N2 /D1"), dir.Path());
    EXPECT_EQ(shown.exitStatus, 0);
    EXPECT_NE(shown.out.find("Errorcode=0: Operation OK"), std::string::npos) << shown.out;
}

TEST(CommandLineExitCodes, UnknownOptionLetterIsNamedOnStderr) {
    ScratchDir dir;
    const auto run = RunCommandLine(SplitArgs("/Q7 /N0"), dir.Path());
    EXPECT_EQ(run.exitStatus, 156);
    EXPECT_NE(run.err.find("'Q'"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("/Q7"), std::string::npos) << run.err;
}

TEST(CommandLineExitCodes, ProgramOrVerifyWithoutHexFileIsRefusedWith5) {
    for (const char* line : {"/A23 /G1 /Ckiv.cfg", "/V /G1 /Ckiv.cfg"}) {
        SCOPED_TRACE(line);
        ScratchDir dir;
        dir.Write("auto01.res", "0\n");   // an earlier run's success must not survive
        const auto run = RunCommandLine(SplitArgs(std::string(line) + " /D2"), dir.Path());
        EXPECT_EQ(run.exitStatus, 5);
        EXPECT_NE(run.err.find("Errorcode=5: HEX file loading error"), std::string::npos) << run.err;
        EXPECT_EQ(dir.Read("auto01.res"), "5\n");
    }
}

TEST(CommandLineExitCodes, TextLongerThanItsFieldIsRefusedNotCut) {
    const std::string longName(256, 'c');
    const std::string fits(255, 'c');
    for (const std::string& line : {"/A23 /C" + longName + " fw.hex", "/R23 /F" + longName,
                                    "/T" + longName, "/A23 " + longName}) {
        SCOPED_TRACE(line.substr(0, 12));
        ScratchDir dir;
        const auto run = RunCommandLine(SplitArgs(line + " /D2"), dir.Path());
        EXPECT_EQ(run.exitStatus, 55);
        EXPECT_NE(run.err.find("longer than 255 characters"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Errorcode=55: Invalid function parameters"), std::string::npos);
    }
    // 255 characters fit: the run goes on and fails only on the missing file.
    ScratchDir dir;
    const auto run = RunCommandLine(SplitArgs("/A23 /C" + fits + " fw.hex"), dir.Path());
    EXPECT_EQ(run.exitStatus, 14);
}

TEST(CommandLineExitCodes, MissingOrEmptyConfigurationFileEndsTheRunWith14) {
    // An empty file would otherwise select the default device and program it.
    const char* const contents[] = {nullptr, "", "\n\n", "; KIV-01 configuration file\n; ---\n"};
    for (const char* content : contents) {
        SCOPED_TRACE(content ? "\"" + std::string(content) + "\"" : std::string("missing"));
        ScratchDir dir;
        dir.Write("fw.hex", ":00000001FF\n");
        if (content) dir.Write("kiv.cfg", content);
        const auto run = RunCommandLine(SplitArgs("/A23 /Ckiv.cfg fw.hex /G1 /D2"), dir.Path());
        EXPECT_EQ(run.exitStatus, 14);
        EXPECT_NE(run.err.find("Errorcode=14: Configuration file error"), std::string::npos) << run.err;
        EXPECT_EQ(dir.Read("auto01.res"), "14\n");
    }
}

}  // namespace
