// The README lists the exports that are not built yet; the list must be the
// stubs that the library really carries.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Readme, ListsExactlyTheExportsThatAreNotBuilt) {
    const std::string source = ReadFile(std::string(KIV_SOURCE_DIR) + "/core/api/unbuilt_exports.cpp");
    const std::string readme = ReadFile(std::string(KIV_SOURCE_DIR) + "/README.md");
    ASSERT_FALSE(source.empty());

    std::set<std::string> stubs;
    // Group 1 takes the name from a definition that starts a line, may open with KIV_UNBUILT, has
    // a return type, and ends in "("; only names with one of these prefixes count.
    const std::regex definition(R"((?:^|\n)(?:KIV_UNBUILT )?[A-Za-z_][A-Za-z0-9_ \*]*[ \*]((?:Kiv|Ruv|Test|Select|isKiv)[A-Za-z0-9_]*)\()");
    for (std::sregex_iterator it(source.begin(), source.end(), definition), end; it != end; ++it)
        stubs.insert((*it)[1]);

    // If either marker is missing, find returns npos and the assertions below stop the test before
    // substr uses it.
    const auto begin = readme.find("<!-- unbuilt-begin -->");
    const auto stop = readme.find("<!-- unbuilt-end -->");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(stop, std::string::npos);
    std::set<std::string> listed;
    // Only the text between the two markers is scanned, so names elsewhere in the README are not
    // counted as listed.
    const std::string list = readme.substr(begin, stop - begin);
    const std::regex name(R"(\b((?:Kiv|Ruv|Test|Select|isKiv)[A-Za-z0-9_]*)\b)");
    for (std::sregex_iterator it(list.begin(), list.end(), name), end; it != end; ++it)
        listed.insert((*it)[1]);

    // Both directions are checked: each stub must be listed, and each listed name must be a stub.
    for (const auto& n : stubs) EXPECT_TRUE(listed.count(n)) << n << " is a stub but the README does not list it";
    for (const auto& n : listed) EXPECT_TRUE(stubs.count(n)) << n << " is listed in the README but is built";
}

}  // namespace
