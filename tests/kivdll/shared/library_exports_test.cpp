// libKivDll.so as the command-line program sees it: its export table against
// its list, the older device menu, the result texts and the version text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "export_list.h"
#include "kiv_api.h"

namespace {

using kivtest::Difference;
using kivtest::NameSet;
using kivtest::ReadExportList;

TEST(KivDllExports, AreExactlyTheNamesOfItsExportList) {
    const NameSet expected = ReadExportList(KIV_DLL_EXPORTS);
    ASSERT_FALSE(expected.empty());
    std::string output;
    int status = 0;
    ASSERT_TRUE(kivtest::RunCommand(kivtest::DefinedSymbolsCommand(KIV_DLL_LIB), output, status));
    ASSERT_EQ(status, 0);
    const NameSet exported = kivtest::ParseDefinedSymbols(output);
    EXPECT_EQ(Difference(expected, exported), "") << "listed but not exported";
    EXPECT_EQ(Difference(exported, expected), "") << "exported but not listed";
}

TEST(KivDllExports, AreASubsetOfKivGuisWithoutTheNewerFamilies) {
    const NameSet dll = ReadExportList(KIV_DLL_EXPORTS);
    const NameSet gui = ReadExportList(std::string(KIV_SOURCE_DIR) + "/core/api/exports_kivgui.txt");
    EXPECT_EQ(dll.size(), 128u);
    EXPECT_EQ(Difference(dll, gui), "");
    // The settings blob, the configuration-data items and the device selection
    // by name belong to the newer build only.
    for (const char* newer : {"KivGetConfig", "KivSetConfig", "KivGetCfgTitle", "KivSpeedOptim",
                              "KivSelectDeviceByName", "KivGetWelcome"})
        EXPECT_EQ(dll.count(newer), 0u) << newer;
    // The reason of a failure, for the command line's closing message.
    EXPECT_EQ(dll.count("KivGetLastMessage"), 1u);
}

TEST(KivDllMenu, Ends1051EntriesWithEntry1050) {
    KivMenuItem item{};
    ASSERT_EQ(KivGetMenuItem(1050, &item), 1);
    const char* name = item.Name;  // the record is packed: no reference to its member
    EXPECT_NE(name, nullptr);
    EXPECT_EQ(KivGetMenuItem(0, &item), 1);
    for (int refused : {1051, 1052, -1}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(KivGetMenuItem(refused, &item), 0);
    }
}

TEST(KivDllResultTexts, GiveTheOlderRowsAndNoRow89) {
    struct Case {
        uint32_t code;
        const char* text;
    };
    for (const Case& c : {Case{0, "Operation OK"}, Case{26, "Firmware version error"},
                          Case{88, "Calibration word 2 corrupted during programming"},
                          Case{89, "Unknown error (89)"}, Case{90, "Unknown error (90)"},
                          Case{0xFFFFFFFFu, "Unknown error (-1)"}}) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(KivGetErrorMessage(c.code), c.text);
    }
}

TEST(KivDllVersion, IsTheOlderVersionText) {
    char text[64] = "";
    EXPECT_EQ(KivReadDllVersion(text), 0);
    EXPECT_STREQ(text, "4.12.1 Aug-13");
}

TEST(KivDllReadAction, WithoutAFileNameGives9AndWritesItToTheResultsFile) {
    char pattern[] = "/tmp/kivdll_shared_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(pattern);
    EXPECT_EQ(KivDoAction(3, 1, 0, 0, 0, 1, ""), 9);
    std::ifstream in("auto01.res");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "9");
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(pattern);
}

}  // namespace
