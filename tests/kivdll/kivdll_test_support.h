// Shared set-up of the KivDll tests: the library attached once per process, a
// scratch folder as the working directory (where "auto01.res" goes), and a
// host message-box callback that records every box and gives a set answer.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kiv_api.h"
#include "platform/clock.h"

namespace kivdll_test {

struct Box {
    std::string text;
    std::string caption;
    uint32_t style;
};

inline std::vector<Box>& Boxes() {
    static std::vector<Box> boxes;
    return boxes;
}

inline int32_t& BoxAnswer() {
    static int32_t answer = 7;  // No
    return answer;
}

inline int32_t KIV_CALL RecordBox(const char* text, const char* caption, uint32_t style) {
    Boxes().push_back({text ? text : "", caption ? caption : "", style});
    return BoxAnswer();
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Each test runs in a fresh scratch folder with the box callback installed,
// on a clock that moves only when the library waits.
class ScratchFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        scopedClock_ = std::make_unique<kiv::ScopedClock>(clock_);
        char pattern[] = "/tmp/kivdll_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
        // No real serial port is ever opened by accident.
        setenv("KIV_COM1", (folder_ + "/no_such_port").c_str(), 1);
        Boxes().clear();
        BoxAnswer() = 7;
        KivInstallCBMessageBox(RecordBox);
    }

    void TearDown() override {
        KivInstallCBMessageBox(nullptr);
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        scopedClock_.reset();
    }

    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

    // A configuration file for the device with the given extra lines.
    std::string WriteConfig(const std::string& lines) const {
        const std::string path = Path("kiv01.cfg");
        WriteText(path, "Device = 392\nCom = 0\n" + lines);
        return path;
    }

    std::string folder_;
    std::filesystem::path previous_;
    kiv::ManualClock clock_;
    std::unique_ptr<kiv::ScopedClock> scopedClock_;
};

}  // namespace kivdll_test
