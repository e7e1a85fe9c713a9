/*
 * Checks the library's result-code text tables against golden text files and checks the lookup and
 * formatting built on them. ReadGolden turns a "code<TAB>text" file into rows. The tests compare
 * those rows with ResultTextTable (the table this program links) and with ResultTextRows for each
 * of the three builds. They also check that the ResultCode enum lists exactly the golden codes,
 * and they probe KivGetErrorMessage, ResultText and FindResultText on known codes, unknown codes,
 * the end row and tables without an end row. The unknown-code texts are formatted into buffers
 * that later calls overwrite, so the tests check which pointer each call returns.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "platform/result_codes.h"
#include "platform/result_table.h"
#include "kiv_api.h"

namespace kiv {
namespace {

// One parsed golden line: the code before the tab and the raw bytes after it.
struct GoldenRow {
    int32_t code;
    std::string text;
};

// One golden file per table: "code<TAB>text" lines, the end row last.
std::vector<GoldenRow> ReadGolden(const std::string& name = "result_table.txt") {
    std::vector<GoldenRow> rows;
    // Binary mode keeps a carriage return before the newline in the text, so the byte-for-byte
    // comparisons catch it. A file that can't be opened yields no rows, which each caller turns
    // into an assertion failure.
    std::ifstream in(std::string(KIV_TEST_DATA) + "/" + name, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        // A line without a tab, such as a blank one, is skipped rather than counted as a row.
        if (tab == std::string::npos) continue;
        // std::stol throws on a code that is not a number, which fails the calling test; the long
        // is narrowed to int32_t, so "-1" stays -1.
        const auto code = static_cast<int32_t>(std::stol(line.substr(0, tab)));
        rows.push_back({code, line.substr(tab + 1)});
    }
    return rows;
}

TEST(ResultTable, HoldsEveryRowOfTheGoldenFileByteForByteInOrder) {
    const std::vector<GoldenRow> golden = ReadGolden();
    ASSERT_FALSE(golden.empty()) << "golden file missing or empty";
    // The sizes are asserted first so the loop below never indexes past the end of the library's
    // table.
    ASSERT_EQ(ResultTextTableRows(), golden.size());
    const ResultTextRow* rows = ResultTextTable();
    for (size_t i = 0; i < golden.size(); ++i) {
        EXPECT_EQ(rows[i].code, golden[i].code) << "row " << i;
        EXPECT_EQ(std::string(rows[i].text), golden[i].text) << "row " << i;
    }
}

TEST(ResultTable, IsInAscendingCodeOrderAndEndsWithTheEndRow) {
    const ResultTextRow* rows = ResultTextTable();
    const size_t count = ResultTextTableRows();
    ASSERT_GE(count, 2u);
    // The loop stops one row short of the end: the end row's -1 is below every code and would
    // break the ascending check.
    for (size_t i = 1; i + 1 < count; ++i) EXPECT_LT(rows[i - 1].code, rows[i].code) << "row " << i;
    EXPECT_EQ(rows[count - 1].code, -1);
    EXPECT_STREQ(rows[count - 1].text, "End of error list");
}

// Every table the shared source makes, against its own golden file: the
// builds' differences (row 26, row 89, the command line's missing rows) are
// pinned here whichever build this program links.
TEST(ResultTextRows, EachTableHoldsEveryRowOfItsGoldenFileByteForByteInOrder) {
    // Each build is paired with the golden file that pins its rows.
    const struct {
        ResultTextBuild build;
        const char* golden;
    } tables[] = {
        {ResultTextBuild::KivGui, "result_table.txt"},
        {ResultTextBuild::KivDll, "result_table_kivdll.txt"},
        {ResultTextBuild::CommandLine, "result_table_cmdline.txt"},
    };
    for (const auto& t : tables) {
        // SCOPED_TRACE tags every failure inside the loop with the golden file's name.
        SCOPED_TRACE(t.golden);
        const std::vector<GoldenRow> golden = ReadGolden(t.golden);
        ASSERT_FALSE(golden.empty()) << "golden file missing or empty";
        const std::span<const ResultTextRow> rows = ResultTextRows(t.build);
        ASSERT_EQ(rows.size(), golden.size());
        for (size_t i = 0; i < golden.size(); ++i) {
            EXPECT_EQ(rows[i].code, golden[i].code) << "row " << i;
            EXPECT_EQ(std::string(rows[i].text), golden[i].text) << "row " << i;
        }
    }
}

TEST(ResultTextRows, EveryTableIsAscendingAndEndsWithTheEndRow) {
    for (ResultTextBuild build : {ResultTextBuild::KivGui, ResultTextBuild::KivDll, ResultTextBuild::CommandLine}) {
        SCOPED_TRACE(static_cast<int>(build));
        const std::span<const ResultTextRow> rows = ResultTextRows(build);
        ASSERT_GE(rows.size(), 2u);
        for (size_t i = 1; i + 1 < rows.size(); ++i) EXPECT_LT(rows[i - 1].code, rows[i].code) << "row " << i;
        EXPECT_EQ(rows.back().code, -1);
        EXPECT_STREQ(rows.back().text, "End of error list");
    }
}

TEST(ResultTextRows, TheLibraryTableIsTheTableOfThisBuild) {
    // Comparing pointers proves the library's table is the very array ResultTextRows gives for
    // this build, not a copy with equal contents.
    const std::span<const ResultTextRow> rows = ResultTextRows(KIV_DLL_BUILD ? ResultTextBuild::KivDll : ResultTextBuild::KivGui);
    EXPECT_EQ(ResultTextTable(), rows.data());
    EXPECT_EQ(ResultTextTableRows(), rows.size());
}

TEST(ResultCodes, EveryCodeHasItsRowInTheGoldenFileAndEveryRowIsACode) {
    const std::vector<GoldenRow> golden = ReadGolden();
    ASSERT_FALSE(golden.empty()) << "golden file missing or empty";
    // The golden codes minus the end row, in file order, must equal the enum's list, so a code
    // added to only one side fails here.
    std::vector<int32_t> rowCodes;
    for (const GoldenRow& row : golden)
        if (row.code != kResultTableEndCode) rowCodes.push_back(row.code);
    std::vector<int32_t> enumCodes;
    for (ResultCode code : kAllResultCodes) enumCodes.push_back(code);
    EXPECT_EQ(enumCodes, rowCodes);  // both ascending, one per code
    for (ResultCode code : kAllResultCodes) {
        SCOPED_TRACE(code);
        // Every enum code must also be found by the lookup that the library's own table is
        // searched with.
        EXPECT_NE(FindResultText(ResultTextTable(), ResultTextTableRows(), code), nullptr);
    }
}

TEST(ResultCodes, NameTheValuesTheTextsBelongTo) {
    const struct {
        ResultCode code;
        const char* text;
    } cases[] = {
        {kResultOk, "Operation OK"},
        {kResultCommunicationError, "Communication error"},
        {kResultVerificationError, "Verification error"},
        {kResultUserCancel, "User cancel"},
        {kResultOperationInProgress, "Operation in progress"},
        {kResultInvalidParameters, "Invalid function parameters"},
        {kResultModeConflict,
         "Conflict between PC-driven and standalone modes. Use KivDllSelectProg() or correct kiv01.cfg"},
    };
    for (const auto& c : cases) EXPECT_STREQ(ResultText(c.code), c.text) << c.code;
}

TEST(KivGetErrorMessage, ReturnsTheTextOfEveryRowOfTheGoldenFile) {
    for (const GoldenRow& row : ReadGolden()) {
        if (row.code == -1) continue;  // the end row is never returned
        EXPECT_EQ(std::string(KivGetErrorMessage(static_cast<uint32_t>(row.code))), row.text)
            << "code " << row.code;
    }
}

// A code with no row is printed as a signed 32-bit value: 0xFFFFFFFF prints as -1 and 0x80000000
// as -2147483648, so the end row's text is never returned for -1.
TEST(KivGetErrorMessage, FormatsCodesWithoutARowAsUnknownPrintedSigned) {
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {76, "Unknown error (76)"},
        {12, "Unknown error (12)"},
        {90, "Unknown error (90)"},
        {0xFFFFFFFFu, "Unknown error (-1)"},  // the end row's code is not a result
        {0xFFFFFFFEu, "Unknown error (-2)"},
        {0x80000000u, "Unknown error (-2147483648)"},
        {1024, "Unknown error (1024)"},
    };
    for (const auto& c : cases) EXPECT_STREQ(KivGetErrorMessage(c.code), c.text) << c.code;
}

TEST(KivGetErrorMessage, GivesTheFirstAndLastCodesTheirTexts) {
    EXPECT_STREQ(KivGetErrorMessage(0), "Operation OK");
    EXPECT_STREQ(KivGetErrorMessage(89), "Specified environment number is out of range");
}

TEST(KivGetErrorMessage, ReusesOneBufferThatHoldsTheLatestUnknownCode) {
    const char* first = KivGetErrorMessage(76);
    const char* second = KivGetErrorMessage(99);
    // Both calls return the same pointer, so the text the first call returned now reads 99.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "Unknown error (99)");
}

TEST(ResultText, DoesNotOverwriteTheTextTheExportReturned) {
    const char* hostText = KivGetErrorMessage(76);
    // ResultText formats unknown codes in a buffer of its own: formatting 12 here must leave the
    // export's text for 76 unchanged.
    EXPECT_STREQ(ResultText(12), "Unknown error (12)");
    EXPECT_STREQ(ResultText(19), "User cancel");
    EXPECT_STREQ(hostText, "Unknown error (76)");
}

TEST(FindResultText, StopsAtTheEndRowAndNeverMatchesIt) {
    const ResultTextRow rows[] = {{0, "zero"}, {-1, "end"}, {5, "after the end"}};
    EXPECT_STREQ(FindResultText(rows, 3, 0), "zero");
    // Code 5 sits after the end row and is never reached, though it is in the array.
    EXPECT_EQ(FindResultText(rows, 3, 5), nullptr);
    EXPECT_EQ(FindResultText(rows, 3, -1), nullptr);
    // A null table yields nullptr whatever count is given.
    EXPECT_EQ(FindResultText(nullptr, 3, 0), nullptr);
}

TEST(FindResultText, ScansNoMoreThanAThousandRowsOfATableWithoutEndRow) {
    std::vector<ResultTextRow> rows;
    // 1200 ascending rows and no end row.
    for (int32_t code = 0; code < 1200; ++code) rows.push_back({code, "row"});
    EXPECT_NE(FindResultText(rows.data(), rows.size(), 999), nullptr);
    // Code 999 is the thousandth row and is found; code 1000 is in the array but past the
    // thousand-row limit.
    EXPECT_EQ(FindResultText(rows.data(), rows.size(), 1000), nullptr);
    // A short table without end row is read only as far as it goes.
    EXPECT_EQ(FindResultText(rows.data(), 10, 10), nullptr);
}

}  // namespace
}  // namespace kiv
