// A test folder holding a copy of the plug-in and of the library it is to
// bind, a registry file of its own, and the IDE stand-in driving them.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "ide_standin.h"
#include "stub_state.h"
#include "test_folder.h"

namespace kivtest {

inline constexpr uint32_t kSingle = 0, kGang = 1;
inline const char* const kProgIds[] = {"KIVMFC.KIV2Programmer", "KIVMFC.KIV2GANGProgrammer"};

class PluginTest : public FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        // A folder name of its own even when the test is repeated: a module
        // left loaded by a run before is found again by its path.
        static int runs = 0;
        bin_ = dir_ / ("bin" + std::to_string(++runs));
        std::filesystem::create_directories(bin_);
        setenv("KIV_REGISTRY", (dir_ / "registry").c_str(), 1);
        // A copy of its own: a module already loaded from another folder
        // would look for its library there.
        std::filesystem::copy_file(KIV_PLUGIN_LIB, PluginPath());
        ide_ = std::make_unique<kivide::StandIn>();
    }
    void TearDown() override {
        ide_.reset();
        if (stubHandle_ != nullptr) dlclose(stubHandle_);
        unsetenv("KIV_REGISTRY");
        FolderTest::TearDown();
    }

    std::string PluginPath() const { return (bin_ / "libKivWinPlugin.so").string(); }
    std::string LibraryPath() const { return (bin_ / "libKivGui.so").string(); }

    // The library the plug-in will find beside it.
    void PutLibrary(const std::string& from) { std::filesystem::copy_file(from, LibraryPath()); }

    // The stand-in library, loaded by the test too so that its state can be
    // set before the plug-in binds it and read after.
    StubState& UseStub() {
        PutLibrary(KIV_STUB_LIB);
        stubHandle_ = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(stubHandle_, nullptr) << dlerror();
        auto state = reinterpret_cast<StubState* (*)()>(dlsym(stubHandle_, "KivStubState"));
        return *state();
    }

    bool LibraryLoaded() const {
        void* handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) return false;
        dlclose(handle);
        return true;
    }

    // Loads and registers the plug-in and makes the tool (single or gang).
    void MakeTool(uint32_t which) {
        std::string error;
        ASSERT_TRUE(ide_->LoadPlugin(PluginPath(), &error)) << error;
        ASSERT_EQ(ide_->RegisterServer(), kivcom::S_OK);
        ASSERT_EQ(ide_->CreateTool(kProgIds[which]), kivcom::S_OK);
    }
    void StartNew(uint32_t which) {
        MakeTool(which);
        ASSERT_EQ(ide_->InitNew(), kivcom::S_OK);
        ide_->BuildMenu();
    }

    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool HasOutput(const std::string& text, int32_t colour = -1) const {
        for (const kivide::OutputRecord& o : ide_->Output())
            if (o.text == text && o.colour == colour) return true;
        return false;
    }
    bool HasBox(const std::string& text) const {
        for (const kivide::MessageBoxRecord& b : ide_->MessageBoxes())
            if (b.text == text) return true;
        return false;
    }

    std::filesystem::path bin_;
    std::unique_ptr<kivide::StandIn> ide_;
    void* stubHandle_ = nullptr;
};

// Runs kivide with `arguments` (after `environment`, assignments for its
// shell line, or nothing): its output, stdout and stderr together, then a
// line "exit N" with its exit status.
inline std::string RunKivide(const std::string& environment, const std::string& arguments) {
    FILE* pipe = popen((environment + " " KIV_IDE_EXE " " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    const int status = pclose(pipe);
    return out + "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n";
}

// Whether kivide's run (RunKivide) ended with exit status 0.
inline bool ExitedWithZero(const std::string& out) {
    const std::string last = "exit 0\n";
    return out.size() >= last.size() && out.compare(out.size() - last.size(), last.size(), last) == 0;
}

}  // namespace kivtest
