// The shared library's export table against its export list, and the public
// header against a C compiler: hosts bind by name and include the header from C.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

using NameSet = std::set<std::string>;

// Runs a command and gives its standard output and exit status.
bool RunCommand(const std::string& command, std::string& output, int& status) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[4096];
    size_t n;
    output.clear();
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    status = pclose(pipe);
    return true;
}

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// One name a line; blank lines and lines starting with '#' are skipped.
NameSet ParseExportList(std::istream& in) {
    NameSet names;
    std::string line;
    while (std::getline(in, line)) {
        std::string name = Trim(line);
        if (name.empty() || name[0] == '#') continue;
        names.insert(name);
    }
    return names;
}

// Lines of `nm -D --defined-only`: "address type name" (name may carry @version).
// Every defined symbol counts, so a leaked variable shows up as well; only
// version-node names (type A) are not symbols of the code.
NameSet ParseDefinedSymbols(const std::string& nmOutput) {
    NameSet names;
    std::istringstream in(nmOutput);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        if (type == "A") continue;
        size_t at = name.find('@');
        if (at != std::string::npos) name.erase(at);
        names.insert(name);
    }
    return names;
}

std::string Difference(const NameSet& a, const NameSet& b) {
    std::string list;
    for (const std::string& name : a) {
        if (b.count(name) == 0) list += "  " + name + "\n";
    }
    return list;
}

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
    EXPECT_EQ(ParseDefinedSymbols(nm), (NameSet{"KivA", "KivB", "KivWeak", "leakedData"}));
}

TEST(ExportListParsing, ReportsTheNamesOfOneSetMissingFromTheOther) {
    const NameSet list{"KivA", "KivB", "KivC"};
    const NameSet exported{"KivB", "KivD"};
    EXPECT_EQ(Difference(list, exported), "  KivA\n  KivC\n");
    EXPECT_EQ(Difference(exported, list), "  KivD\n");
}

TEST(SharedLibraryExports, AreExactlyTheNamesOfTheExportList) {
    std::ifstream listFile(KIV_GUI_EXPORTS);
    ASSERT_TRUE(listFile) << "cannot read " << KIV_GUI_EXPORTS;
    const NameSet expected = ParseExportList(listFile);
    ASSERT_FALSE(expected.empty());

    std::string output;
    int status = 0;
    ASSERT_TRUE(RunCommand(std::string("nm -D --defined-only '") + KIV_GUI_LIB + "'", output, status));
    ASSERT_EQ(status, 0) << "nm failed on " << KIV_GUI_LIB;
    const NameSet exported = ParseDefinedSymbols(output);

    const std::string missing = Difference(expected, exported);
    const std::string extra = Difference(exported, expected);
    EXPECT_TRUE(missing.empty()) << "listed but not exported:\n" << missing;
    EXPECT_TRUE(extra.empty()) << "exported but not listed:\n" << extra;
}

TEST(PublicHeader, CompilesAsC11) {
    std::string output;
    int status = 0;
    if (!RunCommand("command -v cc", output, status) || status != 0) {
        GTEST_SKIP() << "no C compiler 'cc' on PATH";
    }
    const std::string command = std::string("printf '#include \"kiv_api.h\"\\n' | cc -std=c11 -Wall -Wextra ") +
                                "-Werror -fsyntax-only -I'" + KIV_SOURCE_DIR + "/core/include' -x c - 2>&1";
    ASSERT_TRUE(RunCommand(command, output, status));
    EXPECT_EQ(status, 0) << output;
}

}  // namespace
