// kivide as a person runs it from a shell: its help, HEX imports, and what
// it says about the plug-in's registration.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "plugin_fixture.h"

namespace kivtest {
namespace {

class KivideScriptTest : public PluginTest {
protected:
    // kivide's output (stdout and stderr) and its exit status, under the
    // test's registry.
    std::string Kivide(const std::string& arguments) { return RunKivide("", arguments); }
    std::string Script(const std::string& name, const std::string& text) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(KivideScriptTest, HelpListsEveryScriptLine) {
    const std::string out = Kivide("--help");
    EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
    EXPECT_EQ(out.find("cannot read"), std::string::npos) << out;
    for (const char* verb : {"plugin PATH", "unregister", "device NAME", "regions PMWORDS EEBYTES", "region KIND START",
                             "word KIND ADDRESS VALUE", "hex FILE", "seed FOLDER PORT", "tool PROGID", "new",
                             "open FOLDER", "save FOLDER", "check", "detach", "menu ID|NAME", "toolbar ID|NAME",
                             "file PATH", "dump KIND", "fail-memory KIND read|write AT", "expect-output TEXT",
                             "wait-limit SECONDS",
                             "kivide register|unregister", "--gui"})
        EXPECT_NE(out.find(verb), std::string::npos) << verb << "\n" << out;
}

TEST_F(KivideScriptTest, ASecondImportLeavesTheMemoriesHoldingTheSecondFileAlone) {
    // The first build: program words 0x2805 0x3001 0x2802, ID word 1, the
    // configuration word 0x3F32, EEPROM bytes 0x4B 0xA5. The second: two
    // program words and nothing else.
    const std::string first = Script("first.hex",
                                     ":0600000005280130022872\n:024000000100BD\n:02400E00323F3F\n"
                                     ":044200004B00A500CA\n:00000001FF\n");
    const std::string second = Script("second.hex", ":04000000FF30003499\n:00000001FF\n");
    const std::string out = Kivide(Script("import.txt", "regions 8192 256\nhex " + first + "\ndump 1 3\nhex " + second +
                                                            "\ndump 1 3\ndump 64 1\ndump 32 1\ndump 8 2\n"));
    EXPECT_NE(out.find("  memory 1: 0x2805 0x3001 0x2802\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  memory 1: 0x30FF 0x3400 0x3FFF\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  memory 64: 0x3FFF\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  memory 32: 0x3FFF\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  memory 8: 0xFF 0xFF\n"), std::string::npos) << out;
    EXPECT_NE(out.find("0 failure(s)"), std::string::npos) << out;
}

TEST_F(KivideScriptTest, WhatKivideSaysAboutThePlugInsRegistration) {
    // No registration yet: the tool line says how to make one.
    std::string out = Kivide(Script("tool.txt", "tool KIVMFC.KIV2Programmer\n"));
    EXPECT_NE(out.find("Class not registered"), std::string::npos) << out;
    EXPECT_NE(out.find("run \"kivide register [PLUGIN]\" once"), std::string::npos) << out;

    // A registration of another copy of the plug-in, replaced by a plugin line.
    const std::filesystem::path other = dir_ / "other" / "libKivWinPlugin.so";
    std::filesystem::create_directories(other.parent_path());
    std::filesystem::copy_file(KIV_PLUGIN_LIB, other);
    out = Kivide("register " + other.string());
    ASSERT_NE(out.find("registered " + other.string()), std::string::npos) << out;
    out = Kivide(Script("plugin.txt", "plugin " + PluginPath() + "\n"));
    EXPECT_NE(out.find("registered " + PluginPath() + " in place of " + other.string()), std::string::npos) << out;
    // The same module again replaces nothing.
    out = Kivide(Script("plugin.txt", "plugin " + PluginPath() + "\n"));
    EXPECT_EQ(out.find("in place of"), std::string::npos) << out;
    out = Kivide("register " + other.string());
    EXPECT_NE(out.find("in place of " + PluginPath()), std::string::npos) << out;

    // A registered module that is gone: the tool line says which and why.
    std::filesystem::remove(other);
    out = Kivide(Script("tool.txt", "tool KIVMFC.KIV2Programmer\n"));
    EXPECT_NE(out.find("the registered module \"" + other.string() + "\" did not load: "), std::string::npos) << out;
}

}  // namespace
}  // namespace kivtest
