// The closing message's texts for every result code: the program's copy of
// the library's rows (golden file), its own channel-query rows, and
// "Error message not found" for everything else.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <string>

#include "error_texts.h"

namespace kiv {
namespace {

std::map<int, std::string> ReadGolden(const std::string& name) {
    std::map<int, std::string> rows;
    std::ifstream in(std::string(KIV_TEST_DATA) + "/" + name, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        rows[std::stoi(line.substr(0, tab))] = line.substr(tab + 1);
    }
    return rows;
}

TEST(GetErrorText, GivesEveryCodeTheGoldenRowTheFrontEndRowOrNotFound) {
    std::map<int, std::string> library = ReadGolden("result_table_cmdline.txt");
    ASSERT_EQ(library.count(-1), 1u) << "golden file missing or without its end row";
    library.erase(-1);  // the end row is no result: -1 is the channel query's
    const std::map<int, std::string> frontEnd = {
        {-1, "No record for specified channel in file auto01.res"},
        {-2, "Channel number is out of range"},
        {-3, "Can't open file auto01.res"},
        {-4, "Can't open file ch_i.res"},
    };
    auto expected = [&](int code) -> std::string {
        if (auto it = library.find(code); it != library.end()) return it->second;
        if (auto it = frontEnd.find(code); it != frontEnd.end()) return it->second;
        return "Error message not found";
    };
    for (int code = -10001; code <= 1001; ++code) ASSERT_EQ(GetErrorText(code), expected(code)) << "code " << code;
    for (int code : {INT_MIN, INT_MAX, 65535, -65536}) EXPECT_EQ(GetErrorText(code), expected(code)) << code;
}

}  // namespace
}  // namespace kiv
