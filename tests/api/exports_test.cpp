// The shared library's export table against its export list, and the public
// header against a C compiler: hosts bind by name and include the header from C.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "export_list.h"

namespace {

using kivtest::Difference;
using kivtest::NameSet;
using kivtest::ParseDefinedSymbols;
using kivtest::ParseExportList;
using kivtest::RunCommand;

// Each line is trimmed of spaces and the trailing carriage return, and lines that are blank or
// start with '#' are skipped; the result is a set, so the second KivA collapses into the first and
// "#KivC" never enters.
TEST(ExportListParsing, SkipsCommentsAndBlankLinesAndTrimsNames) {
    std::istringstream in("# header\nKivA\n\n  KivB \r\n#KivC\nKivA\n");
    EXPECT_EQ(ParseExportList(in), (NameSet{"KivA", "KivB"}));
}

TEST(ExportListParsing, TakesEveryDefinedSymbolButVersionNodesAndDropsVersionSuffixes) {
    const std::string nm =
        "0000000000001000 T KivA\n"
        "0000000000002000 T KivB@@KIV_1\n"
        "0000000000003000 B leakedData\n"
        "0000000000000000 A KIV_1\n"
        "0000000000005000 W KivWeak\n"
        "malformed\n";
    // Only the version node KIV_1 (type A) is left out; data (B) and weak (W) symbols count as
    // exports, "@@KIV_1" is cut from KivB, and the one-field "malformed" line adds nothing.
    EXPECT_EQ(ParseDefinedSymbols(nm), (NameSet{"KivA", "KivB", "KivWeak", "leakedData"}));
}

TEST(ExportListParsing, ReportsTheNamesOfOneSetMissingFromTheOther) {
    const NameSet list{"KivA", "KivB", "KivC"};
    const NameSet exported{"KivB", "KivD"};
    // Difference gives each name of the first set that the second lacks, as two spaces, the name
    // and a newline.
    EXPECT_EQ(Difference(list, exported), "  KivA\n  KivC\n");
    EXPECT_EQ(Difference(exported, list), "  KivD\n");
}

TEST(SharedLibraryExports, AreExactlyTheNamesOfTheExportList) {
    std::ifstream listFile(KIV_GUI_EXPORTS);
    ASSERT_TRUE(listFile) << "cannot read " << KIV_GUI_EXPORTS;
    const NameSet expected = ParseExportList(listFile);
    // An empty list would let an empty export table pass both checks below, so it is refused
    // first.
    ASSERT_FALSE(expected.empty());

    std::string output;
    int status = 0;
    ASSERT_TRUE(RunCommand(kivtest::DefinedSymbolsCommand(KIV_GUI_LIB), output, status));
    ASSERT_EQ(status, 0) << "nm failed on " << KIV_GUI_LIB;
    const NameSet exported = ParseDefinedSymbols(output);

    // Both directions matter: missing catches a listed name the library dropped, extra catches a
    // symbol that leaked into the table, as leakedData would in the parsing test.
    const std::string missing = Difference(expected, exported);
    const std::string extra = Difference(exported, expected);
    EXPECT_TRUE(missing.empty()) << "listed but not exported:\n" << missing;
    EXPECT_TRUE(extra.empty()) << "exported but not listed:\n" << extra;
}

TEST(PublicHeader, CompilesAsC11) {
    std::string output;
    int status = 0;
    // A nonzero status from "command -v" means no cc on PATH, so the test is skipped rather than
    // failed.
    if (!RunCommand("command -v cc", output, status) || status != 0) {
        GTEST_SKIP() << "no C compiler 'cc' on PATH";
    }
    // The header alone is piped in through stdin as a one-line C unit; with -Werror any C11
    // warning fails it, and 2>&1 puts the compiler's diagnostics into output for the failure
    // message.
    const std::string command = std::string("printf '#include \"kiv_api.h\"\\n' | cc -std=c11 -Wall -Wextra ") +
                                "-Werror -fsyntax-only -I'" + KIV_SOURCE_DIR + "/core/include' -x c - 2>&1";
    ASSERT_TRUE(RunCommand(command, output, status));
    EXPECT_EQ(status, 0) << output;
}

}  // namespace
