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
        {"/N65 /G1", 254, "0\nChannel3=7\n", "0\nChannel3=7\n"},
        // A refused command line leaves its refusal, not an earlier success.
        {"/A23 /R23 /Ckiv.cfg fw.hex /G1", 55, "55\n"},
        {"/Qs.ser /A23 /Ckiv.cfg fw.hex /G1", 55, "55\n"},
        {"/A23 /Ckiv.cfg fw.hex /G3", 55, nullptr},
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

// A mistyped command line must never become a run that does something else:
// it is refused before the port is opened. The port named here does not
// exist and the configuration is good, so a run that got as far as the port
// would end with a port error, not with the refusal.
TEST(CommandLineExitCodes, MistakesAreRefusedBeforeThePortIsOpened) {
    struct Case {
        const char* commandLine;
        int exitStatus;
        const char* named;   // on stderr, and as the closing message's reason
    };
    const Case cases[] = {
        {"/Qs.ser /A23 /Ckiv.cfg fw.hex", 55, "/Qs.ser: unknown option"},
        {"/A23 /R23 /Ckiv.cfg fw.hex", 55, "/R23: a second action (/A23 given first)"},
        {"/Tplain.env /A23 /Ckiv.cfg fw.hex", 55, "/A23: a second action (/Tplain.env given first)"},
        {"/A23 /Ckiv.cfg fw.hex second.hex", 55, "second.hex: a second HEX file (fw.hex given first)"},
        {"/R23 /Ckiv.cfg /Fout.hex /Bzz /E100", 55, "/Bzz: \"zz\" is not a hexadecimal address"},
        {"/R23 /Ckiv.cfg /Fout.hex /B0 /E100000000", 55, "/E100000000: the address does not fit in 32 bits"},
        {"/A999 /Ckiv.cfg fw.hex", 55, "/A999: the value \"999\" must be a memory mask made of 1 program memory"},
        {"/A-1 /Ckiv.cfg fw.hex", 55, "/A-1: the value \"-1\" must be a memory mask"},
        {"/V23x /Ckiv.cfg fw.hex", 55, "/V23x: the value \"23x\" must be a memory mask"},
        {"/A4294967319 /Ckiv.cfg fw.hex", 55, "/A4294967319: the value \"4294967319\" must be"},
        {"/A23 /Ckiv.cfg fw.hex /G3", 55, "/G3: /G must be /G, /G1 or /G2"},
        {"/A23 /Ckiv.cfg fw.hex /W2", 55, "/W2: the value \"2\" must be one of 1 on, 0 off"},
        {"/A23 /Ckiv.cfg fw.hex /Sline.ser /S", 55, "/S: /S given twice"},
        {"/A23 /Ckiv.cfg fw.hex /S", 55, "/S: no serialization file named after /S"},
        {"/L23 /Ckiv.cfg -", 55, "-: an option without its letter"},
        {"/N", 254, "/N: the channel must be 1..64"},
        {"/Nabc", 254, "/Nabc: the channel must be 1..64"},
        {"/N65", 254, "/N65: the channel must be 1..64"},
        {"/N99999999999", 254, "/N99999999999: the channel must be 1..64"},
        {"/A23 /Ckiv.cfg fw.hex /N65", 254, "/N65: the channel must be 1..64"},
        {"/A23 /Ckiv.cfg /nonexist/fw.hex", 5, "/nonexist/fw.hex: can't open the HEX file (No such file or directory)"},
        {"/N3 /G7", 55, "/G7: /G must be /G, /G1 or /G2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        ScratchDir dir;
        dir.Write("fw.hex", ":00000001FF\n");
        dir.Write("kiv.cfg", "Com = 0\nDevice = 392\n");
        const auto run = RunCommandLine(SplitArgs(std::string(c.commandLine) + " /D2"), dir.Path(),
                                        {{"KIV_COM1", dir.File("no-such-port")}});
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
        EXPECT_NE(run.err.find(std::string("KivWinComLine: ") + c.named), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("; nothing done\n"), std::string::npos) << run.err;
        const std::string closing = c.exitStatus == 55  ? "Errorcode=55: Invalid function parameters\n"
                                    : c.exitStatus == 5 ? "Errorcode=5: HEX file loading error\n"
                                                        : "Errorcode=-2: Channel number is out of range\n";
        EXPECT_NE(run.err.find(closing + c.named), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // The same setting without the mistake reaches the port, and fails there.
    ScratchDir reached;
    reached.Write("fw.hex", ":00000001FF\n");
    reached.Write("kiv.cfg", "Com = 0\nDevice = 392\n");
    const auto control = RunCommandLine(SplitArgs("/A23 /Ckiv.cfg fw.hex /D2"), reached.Path(),
                                        {{"KIV_COM1", reached.File("no-such-port")}});
    EXPECT_NE(control.exitStatus, 0);
    EXPECT_NE(control.exitStatus, 55);
    EXPECT_NE(control.err.find("no-such-port"), std::string::npos) << control.err;

    // The /D value itself may be what is wrong: then no closing message.
    ScratchDir dir;
    const auto run = RunCommandLine(SplitArgs("/L23 /Ckiv.cfg /D9"), dir.Path());
    EXPECT_EQ(run.exitStatus, 55);
    EXPECT_EQ(run.err,
              "KivWinComLine: /D9: the value \"9\" must be one of 0 none, 1 always, 2 on a failure; nothing done\n");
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
