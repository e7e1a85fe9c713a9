// The options into one request, and the run of a request with its clean-up
// by stage, against a recording stand-in for the library.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "channel_query.h"
#include "cmdline_process.h"
#include "command_line_request.h"
#include "error_texts.h"
#include "platform/file_util.h"
#include "request_run.h"
#include "results_file.h"

using namespace kiv;
using kivtest::SplitArgs;

namespace {

// Every parse test goes through here, so each test line is split by SplitArgs before
// ParseCommandLine sees it; tests that need one argument to hold a full scratch path call
// ParseCommandLine with a vector directly instead.
ParsedCommandLine Parse(const std::string& line) { return ParseCommandLine(SplitArgs(line)); }

// An empty line fixes the starting values that every other expectation builds on: action -1 means
// no action chosen, the channel is -1 with channelGiven false, and the progress window is on;
// because memoryMask starts at 23, an action letter without a number must clear it to 0, as the
// "/a" case below shows.
TEST(CommandLineRequestParse, StartsFromTheInitialValues) {
    const ParsedCommandLine p = Parse("");
    const CommandLineRequest& r = p.request;
    EXPECT_EQ(r.action, -1);
    EXPECT_EQ(r.memoryMask, 23);
    EXPECT_FALSE(r.rangeStartGiven);
    EXPECT_FALSE(r.rangeEndGiven);
    EXPECT_EQ(r.progressWindow, 1);
    EXPECT_EQ(r.messageMode, 0);
    EXPECT_EQ(r.resultsMode, 0);
    EXPECT_EQ(p.channel, -1);
    EXPECT_FALSE(p.channelGiven);
    EXPECT_FALSE(p.help);
    EXPECT_STREQ(r.hexPath, "");
    EXPECT_TRUE(p.errors.empty());
}

// One row per action option: the argument line, the action code it must set and the memory mask
// that must follow.
struct ActionCase {
    const char* line;
    int action;
    int mask;
};

TEST(CommandLineRequestParse, ActionLettersSetActionAndMask) {
    // Trace "/A 5x.hex": the space splits it into "/A", which has no number so the mask is 0, and
    // "5x.hex", which becomes the HEX file rather than a mask; "/V023" is read as decimal 23 with
    // its leading zero, "-A7" shows '-' works like '/', and "/a" shows lower case works like
    // upper.
    const ActionCase cases[] = {
        {"/A23", 1, 23}, {"/a", 1, 0},    {"/V1", 2, 1},  {"/R", 3, 0},       {"/R23", 3, 23},
        {"/L4", 4, 4},   {"/I16", 5, 16}, {"-A7", 1, 7},  {"/A 5x.hex", 1, 0}, {"/V023", 2, 23},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.line);
        const ParsedCommandLine p = Parse(c.line);
        EXPECT_EQ(p.request.action, c.action);
        EXPECT_EQ(p.request.memoryMask, c.mask);
        EXPECT_TRUE(p.errors.empty());
    }
}

// The value is everything after the letter with no space between: /F's text lands in actionText,
// and /U fills envPath and also sets both transferEnv and secureEnv, which later send the run down
// the secure transfer (see EnvironmentTransferReplacesTheAction).
TEST(CommandLineRequestParse, TextOptionsTakeTheRestOfTheArgument) {
    const ParsedCommandLine p = Parse("/Cproject.cfg /Sserial.ser /Fout.hex fw.hex");
    EXPECT_STREQ(p.request.cfgPath, "project.cfg");
    EXPECT_STREQ(p.request.serPath, "serial.ser");
    EXPECT_STREQ(p.request.actionText, "out.hex");
    EXPECT_STREQ(p.request.hexPath, "fw.hex");
    const ParsedCommandLine secure = Parse("/Usec.env");
    EXPECT_STREQ(secure.request.envPath, "sec.env");
    EXPECT_EQ(secure.request.transferEnv, 1);
    EXPECT_EQ(secure.request.secureEnv, 1);
}

// Each bound is hexadecimal with an optional 0x prefix and may reach 0xFFFFFFFF; the Given flags,
// not the values, record that a bound was set, which is why "/B0 /E0" differs from giving no range
// at all.
TEST(CommandLineRequestParse, RangesAreHexadecimal) {
    struct {
        const char* line;
        bool startGiven, endGiven;
        uint32_t start, end;
    } cases[] = {
        {"/B100", true, false, 0x100, 0},         {"/B100 /E1ff", true, true, 0x100, 0x1FF},
        {"/E0x20", false, true, 0, 0x20},         {"/BFFFFFFFF /E9D00FFFF", true, true, 0xFFFFFFFF, 0x9D00FFFF},
        {"/B0 /E0", true, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ParsedCommandLine p = Parse(c.line);
        EXPECT_TRUE(p.errors.empty());
        EXPECT_EQ(p.request.rangeStartGiven, c.startGiven);
        EXPECT_EQ(p.request.rangeEndGiven, c.endGiven);
        EXPECT_EQ(p.request.rangeStart, c.start);
        EXPECT_EQ(p.request.rangeEnd, c.end);
    }
}

// A bare /G means results mode 1, and neither letter case nor a '-' sign changes that; the refused
// forms (/G3, /g12, /G given twice) are checked in MistakesAreRefusedAndNamed.
TEST(CommandLineRequestParse, ResultsModeTakesOnlyTheWholeTexts) {
    struct {
        const char* line;
        int mode;
    } cases[] = {{"/G", 1}, {"/g1", 1}, {"/G2", 2}, {"-g2", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Parse(c.line).request.resultsMode, c.mode);
    }
}

// /D0 is recorded apart from messageMode, in noMessageFlag, while /D2 sets messageMode and leaves
// the flag false; /W and /X carry their 1 or 0 straight into progressWindow and sleepOnWait.
TEST(CommandLineRequestParse, MessageChannelWindowAndSleepNumbers) {
    ParsedCommandLine p = Parse("/D2 /N12 /W0 /X1");
    EXPECT_EQ(p.request.messageMode, 2);
    EXPECT_FALSE(p.noMessageFlag);
    EXPECT_EQ(p.channel, 12);
    EXPECT_EQ(p.request.progressWindow, 0);
    EXPECT_EQ(p.request.sleepOnWait, 1);

    EXPECT_TRUE(p.errors.empty());

    // The opposite value of each option, so an option that ignored its value would fail one of the
    // two parses; assigning p again starts from a fresh parse.
    p = Parse("/D0 /N64 /W1 /X0");
    EXPECT_TRUE(p.noMessageFlag);
    EXPECT_EQ(p.channel, 64);
    EXPECT_EQ(p.request.progressWindow, 1);
    EXPECT_EQ(p.request.sleepOnWait, 0);
    EXPECT_TRUE(p.errors.empty());

    // A channel below 1 is no mistake: it asks for no query at all.
    for (const auto& [line, channel] : std::vector<std::pair<const char*, int32_t>>{{"/N0", 0}, {"/N-3", -3}}) {
        SCOPED_TRACE(line);
        p = Parse(line);
        EXPECT_TRUE(p.errors.empty());
        EXPECT_TRUE(p.channelGiven);
        EXPECT_EQ(p.channel, channel);
        // kResultOk rather than the channel mistake -2: "/N0" and "/N-3" pass as numbers, while
        // "/N-" and "/N-3x" are refused in the mistakes table.
        EXPECT_EQ(p.result, kResultOk);
    }
}

// The help flag does not stop the parse: the options after /? still fill the request, while the
// result becomes kResultHelp.
TEST(CommandLineRequestParse, HelpSetsMinus99AndParsingGoesOn) {
    const ParsedCommandLine p = Parse("/? /A23 fw.hex");
    EXPECT_TRUE(p.help);
    EXPECT_EQ(p.result, kResultHelp);
    EXPECT_EQ(p.request.action, 1);
    EXPECT_STREQ(p.request.hexPath, "fw.hex");
}

// Only "-h", "-H" and "--help" in any case ask for help; a longer word or an extra dash is an
// unknown option, which records an error and gives kResultInvalidParameters.
TEST(CommandLineRequestParse, LinuxHelpFormsAskForHelpToo) {
    struct Case {
        const char* line;
        bool help;
    };
    for (const Case& c : {Case{"-h", true}, Case{"-H", true}, Case{"--help", true}, Case{"--HELP", true},
                          Case{"--helpme", false}, Case{"---help", false}}) {
        SCOPED_TRACE(c.line);
        const ParsedCommandLine p = Parse(c.line);
        EXPECT_EQ(p.help, c.help);
        EXPECT_EQ(p.result, c.help ? int{kResultHelp} : int{kResultInvalidParameters});
        EXPECT_EQ(p.errors.empty(), c.help);
    }
}

// Each mistake is named with the argument as typed; the first one gives the
// result: 55 for what the help does not list, -2 for a channel (as the help
// says).
TEST(CommandLineRequestParse, MistakesAreRefusedAndNamed) {
    struct Case {
        const char* line;
        int result;
        const char* text;   // the first error's text
    };
    // Traces worth noting: "/A4294967319" is 2^32 + 23, so it must be refused rather than wrapped
    // round to 23; "/Ttest.env /Usec.env" counts as two actions because /T and /U are actions
    // themselves; "/N65 /Q" gives -2 because the channel mistake comes first, while "/Q /N0" gives
    // 55 since /N0 is no mistake.
    const Case cases[] = {
        {"/Qs.ser /A23 fw.hex", 55, "/Qs.ser: unknown option"},
        {"/A23 /R23 fw.hex", 55, "/R23: a second action (/A23 given first)"},
        {"/A23 /A23 fw.hex", 55, "/A23: a second action (/A23 given first)"},
        {"/Ttest.env /Usec.env", 55, "/Usec.env: a second action (/Ttest.env given first)"},
        {"/A23 fw.hex second.hex", 55, "second.hex: a second HEX file (fw.hex given first)"},
        {"/R23 /Bzz /E100", 55, "/Bzz: \"zz\" is not a hexadecimal address"},
        {"/R23 /B-1 /E100", 55, "/B-1: \"-1\" is not a hexadecimal address"},
        {"/R23 /B100 /E1ffx", 55, "/E1ffx: \"1ffx\" is not a hexadecimal address"},
        {"/R23 /B100000000 /E0", 55, "/B100000000: the address does not fit in 32 bits"},
        {"/R23 /B /E100", 55, "/B: a hexadecimal address is needed"},
        {"/A999 fw.hex", 55, "/A999: the value \"999\" must be a memory mask made of 1 program memory"},
        {"/A-1 fw.hex", 55, "/A-1: the value \"-1\" must be a memory mask"},
        {"/A+1 fw.hex", 55, "/A+1: the value \"+1\" must be"},
        {"/A23x fw.hex", 55, "/A23x: the value \"23x\" must be"},
        {"/A4294967319 fw.hex", 55, "/A4294967319: the value \"4294967319\" must be"},
        {"/L8", 55, "/L8: the value \"8\" must be a memory mask"},
        {"/G3", 55, "/G3: /G must be /G, /G1 or /G2"},
        {"/g12", 55, "/g12: /g must be /g, /g1 or /g2"},
        {"/G2 /G", 55, "/G: /G given twice"},
        {"/D9", 55, "/D9: the value \"9\" must be one of 0 none, 1 always, 2 on a failure"},
        {"/D", 55, "/D: a value is needed: one of 0 none, 1 always, 2 on a failure"},
        {"/W2", 55, "/W2: the value \"2\" must be one of 1 on, 0 off"},
        {"/X1x", 55, "/X1x: the value \"1x\" must be one of 1 on, 0 off"},
        {"/Ca.cfg /Cb.cfg", 55, "/Cb.cfg: /C given twice"},
        {"/A23 fw.hex /S", 55, "/S: no serialization file named after /S"},
        {"/R23 /F", 55, "/F: no file for the read named after /F"},
        {"/T", 55, "/T: no environment file named after /T"},
        {"/A23 fw.hex -", 55, "-: an option without its letter"},
        {"--helpme", 55, "--helpme: unknown option"},
        {"/N+1", -2, "/N+1: the channel must be 1..64"},
        {"/Nabc", -2, "/Nabc: the channel must be 1..64"},
        {"/N-", -2, "/N-: the channel must be 1..64"},
        {"/N-3x", -2, "/N-3x: the channel must be 1..64"},
        {"/N65", -2, "/N65: the channel must be 1..64"},
        {"/N3x", -2, "/N3x: the channel must be 1..64"},
        {"/N4294967299", -2, "/N4294967299: the channel must be 1..64"},
        {"/N", -2, "/N: the channel must be 1..64"},
        {"/N65 /Q", -2, "/N65: the channel must be 1..64"},   // the first mistake decides
        {"/Q /N0", 55, "/Q: unknown option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ParsedCommandLine p = Parse(c.line);
        ASSERT_FALSE(p.errors.empty());
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.errors.front().result, c.result);
        // rfind(text, 0) == 0 is a prefix test, so a table text may be only the start of a longer
        // message, such as the memory mask wording for "/A999".
        EXPECT_EQ(p.errors.front().text.rfind(c.text, 0), 0u) << p.errors.front().text;
        // No line in the table asks for help, so help must stay false; the check after the loop
        // shows that /? still wins the result over any number of mistakes.
        EXPECT_FALSE(p.help);
    }
    // The help, once asked for, is shown whatever else is wrong.
    EXPECT_EQ(Parse("/Q /A23 /R23 /?").result, kResultHelp);
}

TEST(CommandLineRequestParse, ExistingFilesAndAbsolutePathsAreHexFiles) {
    kivtest::ScratchDir dir;
    // A name starting with '-' is written too: because that file exists, it must be taken as the
    // HEX file rather than as an option.
    dir.Write("fw.hex", ":00000001FF\n");
    dir.Write("-dash.hex", ":00000001FF\n");
    // An absolute path of a file that exists, and one under an existing
    // directory that does not exist (yet): both are the HEX file.
    ParsedCommandLine p = ParseCommandLine({"/A", dir.File("fw.hex")});
    EXPECT_EQ(p.request.action, 1);
    EXPECT_EQ(p.request.hexPath, dir.File("fw.hex"));
    p = ParseCommandLine({dir.File("missing.hex"), "/V"});
    EXPECT_EQ(p.request.hexPath, dir.File("missing.hex"));
    EXPECT_FALSE(p.help);
    // Neither /T nor /U was given, so transferEnv stays 0 even though a path argument was parsed.
    EXPECT_EQ(p.request.transferEnv, 0);

    const auto cwd = std::filesystem::current_path();
    // The relative names are looked up from the working directory, so the two parses run inside
    // the scratch directory, and the old directory is put back before the checks.
    std::filesystem::current_path(dir.Path());
    p = ParseCommandLine({"-dash.hex", "/A", "/Cfile.cfg"});
    // The value of /C may itself be an absolute path that does not exist; it is kept as typed and
    // raises no error.
    const ParsedCommandLine noDir = ParseCommandLine({"/C/no/such/dir.cfg"});
    std::filesystem::current_path(cwd);
    EXPECT_STREQ(p.request.hexPath, "-dash.hex");
    EXPECT_STREQ(p.request.cfgPath, "file.cfg");
    EXPECT_STREQ(noDir.request.cfgPath, "/no/such/dir.cfg");
}

// An absolute path under a folder that does not exist reads like an option
// ("/nonexist/x.hex" as /N with "onexist/x.hex"); only the options that take
// a path have a '/' in their value, so any other is the missing HEX file.
TEST(CommandLineRequestParse, AnAbsolutePathThatDoesNotExistIsAMissingHexFile) {
    struct Case {
        const char* line;
        const char* text;   // the first error's text; empty for none
    };
    // "/Anonexist/x.hex" starts with an action letter, but its value holds a '/', and /A takes no
    // path, so it is reported as a missing HEX file; /C, /F and /T take paths, so their values
    // containing '/' parse cleanly.
    const Case cases[] = {
        {"/A23 /nonexist/x.hex", "/nonexist/x.hex: can't open the HEX file (No such file or directory)"},
        {"/Anonexist/x.hex /L23", "/Anonexist/x.hex: can't open the HEX file (No such file or directory)"},
        {"/zz/yy/fw.hex /V23", "/zz/yy/fw.hex: can't open the HEX file (No such file or directory)"},
        {"/A23 fw.hex /Cno/such/dir.cfg", ""},
        {"/R23 /Fout/dir/x.hex", ""},
        {"/Tno/such.env", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ParsedCommandLine p = Parse(c.line);
        // An empty expected text marks a line that must parse with no errors at all.
        if (*c.text == '\0') {
            EXPECT_TRUE(p.errors.empty()) << p.errors.front().text;
            continue;
        }
        ASSERT_FALSE(p.errors.empty());
        // Each of these missing paths gives kResultHexFileError, not the 55 of an unknown option.
        EXPECT_EQ(p.result, kResultHexFileError);
        EXPECT_EQ(p.errors.front().text, c.text);
    }
}

TEST(CommandLineRequestParse, TooLongTextsAreNamedNotCut) {
    // 256 characters is one past the 255 limit: each over-long text gives exactly one error, with
    // kResultInvalidParameters, and names the option or the HEX file, while exactly 255 characters
    // is kept whole, as the strlen of cfgPath shows.
    const std::string longText(256, 'x');
    for (const auto& [line, what] : std::vector<std::pair<std::string, std::string>>{
             {"/C" + longText, "/C"}, {"/S" + longText, "/S"}, {"/F" + longText, "/F"},
             {"/U" + longText, "/U"}, {longText, "the HEX file"}}) {
        SCOPED_TRACE(what);
        const ParsedCommandLine p = Parse(line);
        ASSERT_EQ(p.errors.size(), 1u);
        EXPECT_EQ(p.result, kResultInvalidParameters);
        EXPECT_NE(p.errors[0].text.find("the text of " + what + " is longer than 255 characters"), std::string::npos)
            << p.errors[0].text;
    }
    const ParsedCommandLine fits = Parse("/C" + std::string(255, 'x'));
    EXPECT_TRUE(fits.errors.empty());
    EXPECT_EQ(std::strlen(fits.request.cfgPath), 255u);
}

// Both parsers must use the whole text: a sign, a leading space or a trailing character fails it,
// and on failure the output keeps its 0xDEAD marker, so a refused text never changes the value;
// decimal stops at 2147483647 although the output is uint32_t, hex reaches FFFFFFFF, and
// "100000000" is valid only as decimal, since as hex it would need 33 bits.
TEST(CommandLineNumbers, OptionNumbersAreTheWholeTextAndFit32Bits) {
    struct Case {
        const char* text;
        bool decimalOk;
        uint32_t decimal;
        bool hexOk;
        uint32_t hex;
    };
    const Case cases[] = {
        {"0", true, 0, true, 0},
        {"23", true, 23, true, 0x23},
        {"2147483647", true, 2147483647u, false, 0},
        {"2147483648", false, 0, false, 0},
        {"1aF", false, 0, true, 0x1AF},
        {"0x20", false, 0, true, 0x20},
        {"FFFFFFFF", false, 0, true, 0xFFFFFFFF},
        {"100000000", true, 100000000, false, 0},
        {"", false, 0, false, 0},
        {"0x", false, 0, false, 0},
        {"-1", false, 0, false, 0},
        {"+1", false, 0, false, 0},
        {" 1", false, 0, false, 0},
        {"12 ", false, 0, false, 0},
        {"g", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t v = 0xDEAD;
        EXPECT_EQ(ParseOptionDecimal(c.text, &v), c.decimalOk);
        EXPECT_EQ(v, c.decimalOk ? c.decimal : 0xDEAD);
        v = 0xDEAD;
        EXPECT_EQ(ParseOptionHex(c.text, &v), c.hexOk);
        EXPECT_EQ(v, c.hexOk ? c.hex : 0xDEAD);
    }
    // The lines of auto01.res are read as %d reads them.
    int32_t v = 5;
    // Unlike the option parsers, ScanDecimalInt skips leading spaces and stops at the first
    // character that is not a digit; an empty line fails and leaves v at 5, and a value too large
    // for 32 bits clamps to INT32_MIN.
    EXPECT_FALSE(ScanDecimalInt("", &v));
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(ScanDecimalInt(" 42=", &v));
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(ScanDecimalInt("-99999999999", &v));
    EXPECT_EQ(v, INT32_MIN);
}

// The keyword may be in any case, spaces or tabs may surround the number and the '=', the channel
// may be negative, and a trailing newline is allowed; a shortened keyword, a missing '=' or value,
// a missing channel and a '+' sign are all refused.
TEST(ChannelLine, MatchesTheLibrarysLinesAndNothingElse) {
    struct {
        const char* line;
        bool ok;
        int channel, result;
    } cases[] = {
        {"Channel3=7\n", true, 3, 7},     {"  CHANNEL 3 = -2\n", true, 3, -2},
        {"\tchannel\t12\t=\t0", true, 12, 0}, {"0\n", false, 0, 0},
        {"Chan3=1", false, 0, 0},         {"Channel3 7", false, 0, 0},
        {"Channel=7", false, 0, 0},       {"Channel+3=7", false, 0, 0},
        {"Channel3=", false, 0, 0},       {"Channel-3=4", true, -3, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        int32_t channel = 0, result = 0;
        EXPECT_EQ(ParseChannelLine(c.line, &channel, &result), c.ok);
        if (c.ok) {
            EXPECT_EQ(channel, c.channel);
            EXPECT_EQ(result, c.result);
        }
    }
}

// Codes with an entry map to their own text, negative codes included; codes with no entry (54, 74,
// 76, 87, 88) and codes far outside the table all share the not-found text.
TEST(ErrorTexts, LibraryRowsThenFrontEndRowsThenNotFound) {
    struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "Operation OK"},
        {5, "HEX file loading error"},
        {26, "Firmware version error"},
        {58, "Security buffer properties error: incorrect start address"},
        {66, "Security buffer properties error: length must be modulo 3"},
        {86, "Conflict between PC-driven and standalone modes. Use KivDllSelectProg() or correct kiv01.cfg"},
        {-1, "No record for specified channel in file auto01.res"},
        {-4, "Can't open file ch_i.res"},
        {54, "Error message not found"},
        {74, "Error message not found"},
        {76, "Error message not found"},
        {87, "Error message not found"},
        {88, "Error message not found"},
        {-99, "Error message not found"},
        {-10000, "Error message not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(GetErrorText(c.code), c.text);
    }
}

// A stand-in for the library that records the calls of a run.
struct FakeLibrary {
    // Each library call appends its name here, so a test can compare the exact order of calls in a
    // run.
    std::vector<std::string> calls;
    // The return value for each stage; a test sets one of them to a nonzero value to make that
    // stage fail.
    int startResult = 0, initResult = 0, loadResult = 0, actionResult = 0;
    // Arguments of the action call.
    int action = -9, useRange = -9, resultsMode = -9;
    uint32_t mask = 0xDEAD, start = 0, end = 0;
    std::string text, loadedHex, loadedSer, cfg, env;
    std::string message;   // the library's last-error text
    // Its action writes "auto01.res" as the library's does (the result line
    // for a results mode; none for a refused range), or why it could not.
    bool writesResultsFile = true;

    LibraryCalls Calls() {
        LibraryCalls c;
        c.startApplication = [this](const char* p) { calls.push_back("start"); cfg = p; return startResult; };
        c.initCom = [this](int a, int b, int s) {
            // The three integers are joined with no separator, so init(0, 0, 0) is logged as "init
            // 000".
            calls.push_back("init " + std::to_string(a) + std::to_string(b) + std::to_string(s));
            return initResult;
        };
        c.loadHexAndSerFile = [this](const char* h, const char* s) {
            calls.push_back("load");
            loadedHex = h;
            loadedSer = s;
            return loadResult;
        };
        c.enableProgressWindow = [this](int e) { calls.push_back("window " + std::to_string(e)); };
        c.setSleepOnWaitingRS232 = [this](int f) { calls.push_back("sleep " + std::to_string(f)); return 0; };
        c.doAction = [this](int a, uint32_t m, int u, uint32_t s, uint32_t e, int g, const char* t) {
            calls.push_back("action");
            action = a, mask = m, useRange = u, start = s, end = e, resultsMode = g, text = t;
            // Writes auto01.res only for a results mode and never for 41, the refused range; if
            // the write fails, the last-error text is built from errno, which RunRequest then
            // takes as the detail.
            if (writesResultsFile && g != 0 && actionResult != 41 &&
                WriteFileAtomically("auto01.res", std::to_string(actionResult) + "\n") != WriteOutcome::Written)
                message = std::string("Can't open file auto01.res:\n") + std::strerror(errno);
            return actionResult;
        };
        // The transfers return fixed results, 40 and 33, so a test can tell from the result alone
        // which transfer ran.
        c.transferEnvironmentToKiv = [this](const char* p) { calls.push_back("transfer"); env = p; return 40; };
        c.secTransferSecEnv = [this](const char* p) { calls.push_back("secure transfer"); env = p; return 33; };
        c.releaseCom = [this] {
            calls.push_back("release");
            message = "released";  // what a later take would read
            return 0;
        };
        c.endApplication = [this] { calls.push_back("end"); return 0; };
        // Returns a pointer into message, valid only until message is next assigned, for example
        // by releaseCom.
        c.lastMessage = [this] { return message.c_str(); };
        return c;
    }
};

// Runs in a scratch directory, where the run may write "auto01.res".
class RequestRun : public ::testing::Test {
protected:
    // RunRequest and the FakeLibrary both write auto01.res relative to the working directory, so
    // each test runs inside its own scratch directory, and TearDown restores the previous one.
    void SetUp() override {
        cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.Path());
    }
    void TearDown() override { std::filesystem::current_path(cwd_); }
    // Parses the line and runs its request against fake_, returning the run's result.
    int Run(const std::string& line) { return RunRequest(Parse(line).request, fake_.Calls()); }

    kivtest::ScratchDir dir_;
    std::filesystem::path cwd_;
    FakeLibrary fake_;
};

TEST_F(RequestRun, PassesTheRequestToTheLibraryInOrder) {
    fake_.actionResult = 7;
    // /F is given beside /V, yet its text still reaches the action; the order of calls expected
    // below is the whole path of a run that gets through every stage.
    EXPECT_EQ(Run("/V23 fw.hex /Ckiv.cfg /Sser.ser /B10 /E1f /G2 /W0 /X1 /Fignored.hex"), 7);
    const std::vector<std::string> expected{"start", "init 000", "load", "window 0", "sleep 1",
                                            "action", "release", "end"};
    EXPECT_EQ(fake_.calls, expected);
    EXPECT_EQ(fake_.cfg, "kiv.cfg");
    EXPECT_EQ(fake_.loadedHex, "fw.hex");
    EXPECT_EQ(fake_.loadedSer, "ser.ser");
    EXPECT_EQ(fake_.action, 2);
    EXPECT_EQ(fake_.mask, 23u);
    EXPECT_EQ(fake_.useRange, 1);
    EXPECT_EQ(fake_.start, 0x10u);
    EXPECT_EQ(fake_.end, 0x1Fu);
    EXPECT_EQ(fake_.resultsMode, 2);
    EXPECT_EQ(fake_.text, "ignored.hex");
}

// Each case makes one stage fail through a pointer to a member of FakeLibrary; the detail must be
// the library's text as it stood at the failure, flattened to one line, not the "released" text
// that releaseCom writes during clean-up; a success and an empty text both overwrite "stale" with
// an empty detail.
TEST_F(RequestRun, AFailuresDetailIsTheLibrarysReasonTakenBeforeTheCleanUp) {
    struct Case {
        const char* name;
        int FakeLibrary::*result;   // the call that fails
        int code;
        const char* message;
        const char* detail;
    };
    const Case cases[] = {
        {"port", &FakeLibrary::initResult, 16, "Can't open port:\n/dev/ttyUSB0 (COM1) is in use by another program",
         "Can't open port: /dev/ttyUSB0 (COM1) is in use by another program"},
        {"HEX file", &FakeLibrary::loadResult, 5, "Invalid Intel Hex File:\nfw.hex, line 3\n",
         "Invalid Intel Hex File: fw.hex, line 3"},
        {"verify", &FakeLibrary::actionResult, 7, "Verification error (2 errors):\nPM-2\r\nfirst of 2 mismatches: x",
         "Verification error (2 errors): PM-2; first of 2 mismatches: x"},
        {"no reason given", &FakeLibrary::actionResult, 2, "", ""},
        {"success", &FakeLibrary::actionResult, 0, "Success", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibrary fake;
        fake.*c.result = c.code;
        fake.message = c.message;
        std::string detail = "stale";
        EXPECT_EQ(RunRequest(Parse("/V23 fw.hex").request, fake.Calls(), &detail), c.code);
        EXPECT_EQ(detail, c.detail);
        // Whichever stage fails, the clean-up still closes the run with the end call.
        EXPECT_EQ(fake.calls.back(), "end");
    }
}

// Null and empty texts give ""; blank lines at either end are dropped, a line ending in ':' joins
// the next with a space, other lines join with "; ", and "\r\n" counts as a single break.
TEST(OneLineDetail, JoinsTheLinesOfTheLibrarysText) {
    const struct {
        const char* text;
        const char* line;
    } cases[] = {{nullptr, ""}, {"", ""}, {"plain", "plain"}, {"head:\ndetail", "head: detail"},
                 {"one\ntwo\nthree", "one; two; three"}, {"\n\nlead", "lead"}, {"trail\n\n", "trail"},
                 {"a:\r\nb", "a: b"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(OneLineDetail(c.text), c.line);
    }
}

// /R with no number passes mask 0 and loads an empty HEX path, and the /F name becomes the action
// text.
TEST_F(RequestRun, ReadWithoutNumberPassesMaskZeroAndTheOutputFile) {
    EXPECT_EQ(Run("/R /Fout.hex"), 0);
    EXPECT_EQ(fake_.action, 3);
    EXPECT_EQ(fake_.mask, 0u);
    EXPECT_EQ(fake_.text, "out.hex");
    EXPECT_EQ(fake_.loadedHex, "");
    Run("/R23 /Fout.hex");
    EXPECT_EQ(fake_.mask, 23u);
}

// useRange is 1 only when both /B and /E were given, even when both are 0; a single bound is
// dropped from the action call.
TEST_F(RequestRun, RangeIsUsedOnlyWhenBothEndsAreGiven) {
    struct {
        const char* line;
        int useRange;
    } cases[] = {{"/R23 /B100", 0}, {"/R23 /E100", 0}, {"/R23 /B0 /E0", 1}, {"/R23 /B100 /EFFFFFFFF", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Run(c.line);
        EXPECT_EQ(fake_.useRange, c.useRange);
    }
}

// The clean-up mirrors what was opened: a failed start calls nothing more, a failed init ends
// without releasing, and a failed load releases and then ends; each case uses a fresh FakeLibrary
// so the logs do not mix.
TEST_F(RequestRun, CleanUpFollowsTheStageReached) {
    struct {
        int failAt;   // 1 start, 2 init, 3 load
        int result;
        std::vector<std::string> calls;
    } cases[] = {
        {1, 14, {"start"}},
        {2, 2, {"start", "init 000", "end"}},
        {3, 5, {"start", "init 000", "load", "release", "end"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failAt);
        FakeLibrary fake;
        fake.startResult = c.failAt == 1 ? c.result : 0;
        fake.initResult = c.failAt == 2 ? c.result : 0;
        fake.loadResult = c.failAt == 3 ? c.result : 0;
        EXPECT_EQ(RunRequest(Parse("/A23 fw.hex /G1").request, fake.Calls()), c.result);
        EXPECT_EQ(fake.calls, c.calls);
        // The results file says what happened, not what an earlier run left.
        std::FILE* f = std::fopen("auto01.res", "r");
        ASSERT_NE(f, nullptr);
        int written = -1;
        // The first number in the file must be the failing stage's result, because the action,
        // which is the only writer in the FakeLibrary, never ran.
        EXPECT_EQ(std::fscanf(f, "%d", &written), 1);
        std::fclose(f);
        EXPECT_EQ(written, c.result);
    }
}

// A disk that fills while the results file is written: the writes are
// checked, the run that passed the part fails with -3 and the reason, and no
// part of the file is left behind. A file size limit stands in for the full
// disk (the same error path: a write that cannot be made whole).
TEST_F(RequestRun, AResultsFileTheDiskCannotHoldFailsTheRunAndLeavesNoPartOfIt) {
    // Saves the file size limit, ignores SIGXFSZ so that an oversized write fails with EFBIG
    // instead of killing the test process, and lowers the limit to one byte; the destructor
    // restores both.
    struct Limit {
        rlimit before{};
        void (*handler)(int) = nullptr;
        Limit() {
            getrlimit(RLIMIT_FSIZE, &before);
            handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit one = before;
            one.rlim_cur = 1;
            setrlimit(RLIMIT_FSIZE, &one);
        }
        ~Limit() {
            setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, handler);
        }
    };
    std::string detail;
    int result = 0;
    {
        // The limit covers only the run: leaving the block lifts it before the checks, so the
        // checks and gtest's own output are not cut short.
        Limit limit;
        result = RunRequest(Parse("/A23 fw.hex /G1").request, fake_.Calls(), &detail);
    }
    // The action itself ended 0, but the FakeLibrary's write of auto01.res failed, so the run
    // becomes kResultResultsFileNotOpened, and the detail joins the library's flattened errno text
    // with the action's own result.
    EXPECT_EQ(result, kResultResultsFileNotOpened);
    EXPECT_EQ(detail, std::string("Can't open file auto01.res: ") + std::strerror(EFBIG) +
                          "; the run itself ended 0: Operation OK");
    // Any entry left in the scratch directory, such as a partly written or temporary file, fails
    // the test.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) ADD_FAILURE() << entry.path();
}

// Without /G no results file is wanted, so a file left by an earlier run is removed rather than
// left to be misread as this run's result.
TEST_F(RequestRun, EarlyFailureWithoutResultsModeRemovesAStaleResultsFile) {
    dir_.Write("auto01.res", "0\n");
    fake_.initResult = 2;
    EXPECT_EQ(Run("/L23"), 2);
    EXPECT_FALSE(dir_.Exists("auto01.res"));
}

TEST_F(RequestRun, SettlesTheResultsFileWhereTheLibraryWroteNoneOrAnother) {
    struct Case {
        const char* line;
        const char* libraryWrites;   // by the fake action, nullptr for nothing
        int actionResult;
        const char* expected;        // afterwards, nullptr for no file
    };
    const Case cases[] = {
        // The library refuses a range (41) without writing the file.
        {"/R23 /Fo.hex /B100 /E50 /G1", nullptr, 41, "41\n"},
        // What the library wrote for this result stays, channel lines too.
        {"/I23 /G2", "0\nChannel1=0\nChannel3=7\n", 0, "0\nChannel1=0\nChannel3=7\n"},
        // A result that differs from the file's first line replaces that line only.
        {"/I23 /G2", "0\nChannel1=0\n", 55, "55\nChannel1=0\n"},
        // An environment transfer (the fake gives 40) writes no file itself.
        {"/Tplain.env /G1", nullptr, 0, "40\n"},
        // Without /G nothing is left behind.
        {"/L23", "0\n", 0, nullptr},
        {"/Tplain.env", nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Removed first so no case sees the file the previous case left.
        std::filesystem::remove("auto01.res");
        FakeLibrary fake;
        fake.actionResult = c.actionResult;
        // The FakeLibrary writes nothing itself; the wrapper below writes the case's contents just
        // before the action, so RunRequest finds exactly what the case says the library left.
        fake.writesResultsFile = false;  // the case writes in its place
        LibraryCalls calls = fake.Calls();
        // Copied by value because calls.doAction is replaced on the next line, and the wrapper
        // must still call the original.
        const auto doAction = calls.doAction;
        calls.doAction = [&](int a, uint32_t m, int u, uint32_t st, uint32_t e, int g, const char* t) {
            if (c.libraryWrites) dir_.Write("auto01.res", c.libraryWrites);
            return doAction(a, m, u, st, e, g, t);
        };
        RunRequest(Parse(c.line).request, calls);
        if (c.expected) {
            EXPECT_EQ(dir_.Read("auto01.res"), c.expected);
        } else {
            EXPECT_FALSE(dir_.Exists("auto01.res"));
        }
    }
}

// Only the library knows the lines of its results file (a gang's channels):
// where it wrote none for its action, the result line alone would pass for
// the whole file. The run fails with -3, the library's reason and its own
// result, and leaves no file.
TEST_F(RequestRun, AResultsFileTheLibraryCouldNotWriteIsNotStoodInFor) {
    struct Case {
        const char* line;
        int actionResult;
        const char* message;   // the library's last-error text
        const char* detail;
    };
    const Case cases[] = {
        {"/I23 /G2", 7, "Can't open file auto01.res:\nFile too large\nVerification error (1 errors):\nPM-1",
         "Can't open file auto01.res: File too large; Verification error (1 errors): PM-1; "
         "the run itself ended 7: Verification error"},
        {"/I23 /G2", 0, "Can't open file auto01.res:\nNo space left on device",
         "Can't open file auto01.res: No space left on device; the run itself ended 0: Operation OK"},
        {"/A23 fw.hex /G1", 0, "",
         "Can't open file auto01.res: the library could not write it; the run itself ended 0: Operation OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " " + c.message);
        FakeLibrary fake;
        fake.writesResultsFile = false;
        fake.actionResult = c.actionResult;
        fake.message = c.message;
        std::string detail;
        // Whether the action ended 7 or 0, the run's result becomes kResultResultsFileNotOpened,
        // and the action's result survives only in the "the run itself ended" part of the detail;
        // an empty library text gives the fixed wording "the library could not write it".
        EXPECT_EQ(RunRequest(Parse(c.line).request, fake.Calls(), &detail), kResultResultsFileNotOpened);
        EXPECT_EQ(detail, c.detail);
        EXPECT_FALSE(dir_.Exists("auto01.res"));
    }
}

// Only /G, /G1 or /G2, in any case and with '/' or '-', claim the file; a word without an option
// sign, a lone "/", an empty line, and lines holding /N3 or -n1 are not claimed.
TEST(ResultsFileClaim, TakesTheResultsOptionsAsTheParserDoesAndNeverAQuery) {
    struct {
        const char* line;
        bool claimed;
    } cases[] = {
        {"/A23 fw.hex /G", true}, {"/G1", true}, {"-g2 /R23", true}, {"/A23 /g1", true},
        {"/A23 fw.hex", false}, {"/A23 /G3", false}, {"/A23 /G12", false}, {"/A23 /GX", false},
        {"G1", false}, {"/", false}, {"", false},
        // /N may make the run a channel query, which reads the file: the
        // parsed command line decides.
        {"/N3 /G", false}, {"/A23 /G1 -n1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> words = SplitArgs(c.line);
        // argv[0] holds a program name as a real argv does, the list ends with nullptr, and the
        // count passed leaves that nullptr out.
        std::vector<const char*> argv{"KivWinComLine"};
        for (const std::string& w : words) argv.push_back(w.c_str());
        argv.push_back(nullptr);
        EXPECT_EQ(ArgumentsAskForResultsFile(static_cast<int>(argv.size() - 1), argv.data()), c.claimed);
    }
}

TEST_F(RequestRun, ProgramOrVerifyWithoutHexFileNeverStartsTheLibrary) {
    for (const char* line : {"/A23", "/V", "/A23 /Sser.ser"}) {
        SCOPED_TRACE(line);
        FakeLibrary fake;
        // /A and /V need a HEX file: without one the run returns 5, the HEX file loading error,
        // before start, so the library sees no call at all.
        EXPECT_EQ(RunRequest(Parse(line).request, fake.Calls()), 5);
        EXPECT_TRUE(fake.calls.empty());
    }
    // Reading, blank checking and standalone programming need no HEX file.
    for (const char* line : {"/R23 /Fo.hex", "/L23", "/I23"}) {
        SCOPED_TRACE(line);
        FakeLibrary fake;
        EXPECT_EQ(RunRequest(Parse(line).request, fake.Calls()), 0);
        // start, init, load, window, sleep, action, release and end: all eight calls, with no HEX
        // file needed.
        EXPECT_EQ(fake.calls.size(), 8u);
    }
}

TEST_F(RequestRun, ReadIntoANamedPipeNeedsItsReaderBeforeTheLibraryStarts) {
    ASSERT_EQ(mkfifo("out.fifo", 0600), 0);
    ASSERT_EQ(symlink("out.fifo", "link.fifo"), 0);
    for (const char* name : {"out.fifo", "link.fifo"}) {
        SCOPED_TRACE(name);
        FakeLibrary fake;
        std::string detail;
        // With no reader on the FIFO, or on the symlink to it, the run stops with 9 before the
        // library starts, and still writes 9 to auto01.res because /G1 was given; ENXIO is what
        // POSIX gives a non-blocking open for writing of a FIFO that has no reader.
        EXPECT_EQ(RunRequest(Parse(std::string("/R23 /G1 /F") + name).request, fake.Calls(), &detail), 9);
        EXPECT_TRUE(fake.calls.empty());
        EXPECT_EQ(detail, std::string("No process reads the named pipe: \"") + name + "\" (" + std::strerror(ENXIO) + ")");
        EXPECT_EQ(dir_.Read("auto01.res"), "9\n");
    }
    // With a reader the run goes on, and lets the pipe go when it ends: the
    // reader then sees the end of the data.
    const int reader = open("out.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    FakeLibrary fake;
    EXPECT_EQ(RunRequest(Parse("/R23 /Flink.fifo").request, fake.Calls()), 0);
    EXPECT_EQ(fake.calls.size(), 8u);
    EXPECT_EQ(fake.text, "link.fifo");
    char byte = 0;
    // read returning 0 means end of data: the run's own handle on the pipe was closed, and the
    // FakeLibrary wrote nothing into it.
    EXPECT_EQ(read(reader, &byte, 1), 0);
    close(reader);
}

TEST_F(RequestRun, EnvironmentTransferReplacesTheAction) {
    // The parser refuses an action beside it; a request that holds both
    // still sends the environment only.
    CommandLineRequest both = Parse("/Tplain.env").request;
    // Adds the action the parser would refuse beside /T, to show that the transfer takes its
    // place.
    both.action = 1;
    EXPECT_EQ(RunRequest(both, fake_.Calls()), 40);
    EXPECT_EQ(fake_.env, "plain.env");
    // -9 is the FakeLibrary's unset value, so no action call was made.
    EXPECT_EQ(fake_.action, -9);
    FakeLibrary secure;
    EXPECT_EQ(RunRequest(Parse("/Usecure.env").request, secure.Calls()), 33);
    EXPECT_EQ(secure.env, "secure.env");
    EXPECT_EQ(secure.calls.back(), "end");
    // The secure transfer comes just before release and end, the last three calls of the run.
    EXPECT_EQ(secure.calls[secure.calls.size() - 3], "secure transfer");
}

}  // namespace
